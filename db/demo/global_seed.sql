-- Demo global database: two entities served by process server 1.
-- Loaded by scripts/demo-setup.sh after the generated DDL.
INSERT INTO entities (Id, Entity, Alias, Database_Connection, ProcessServer_Number, ProcessServer_InActive,
                      FrontEnd_InActive, ProcessServer_LastStatus)
VALUES ('demo000001', 'Demo Comercial del Norte', 'NORTE', 'brulon_demo_company_a', 1, 0, 0, 0),
       ('demo000002', 'Demo Servicios del Sur', 'SUR', 'brulon_demo_company_b', 1, 0, 0, 0);
