-- Demo global database: two entities served by process server 1.
-- Loaded by scripts/demo-setup.sh after the generated DDL.
INSERT INTO entities (Id, Entity, Alias, Database_Connection, ProcessServer_Number, ProcessServer_InActive,
                      FrontEnd_InActive, ProcessServer_LastStatus)
VALUES ('demo000001', 'Demo Comercial del Norte', 'NORTE', 'brulon_demo_company_a', 1, 0, 0, 0),
       ('demo000002', 'Demo Servicios del Sur', 'SUR', 'brulon_demo_company_b', 1, 0, 0, 0);

-- SAT grouping codes (c_CodAgrup) of the demo charts of accounts.
INSERT INTO sat_cuentas_codigos_agrupadores (Id, Codigo_agrupador, Descripcion)
VALUES ('ca102.01', '102.01', 'Bancos nacionales'),
       ('ca401.01', '401.01', 'Ventas y/o servicios gravados a la tasa general'),
       ('ca171.01', '171.01', 'Depreciacion acumulada de edificios'),
       ('ca613.01', '613.01', 'Depreciacion de edificios'),
       ('ca201.01', '201.01', 'Proveedores nacionales'),
       ('ca216.01', '216.01', 'Impuestos retenidos de ISR por sueldos y salarios'),
       ('ca601.01', '601.01', 'Sueldos y salarios');

-- SAT currencies and the payment form of the demo payment complement.
INSERT INTO sat_moneda (Id, c_Moneda, Descripcion, Decimales)
VALUES ('MXN', 'MXN', 'Peso Mexicano', 2), ('USD', 'USD', 'Dolar americano', 2);
INSERT INTO sat_formapago (Id, c_FormaPago, Descripcion) VALUES ('03', '03', 'Transferencia electrónica de fondos');
