-- Demo company database of one entity. The caller sets @entity_id,
-- @company_id and @company_name before it sources this file.
-- Database parameters: processing of the entity switched on.
INSERT INTO database_config (Id, Config_File, DB_Version)
VALUES (@entity_id, CONCAT('[Process]', CHAR(13), CHAR(10), 'BrulonBackEnd=on', CHAR(13), CHAR(10)), 1);

INSERT INTO legal_entities (Id, Company, Name, Trade_Name, Tax_Id, Country, Config_File)
VALUES (@company_id, @company_id, @company_name, @company_name, 'XAXX010101000', 'MEX', '');

-- Pending documents: a sales order and a sales invoice waiting to be posted
-- (Status 10), for the processes of the sales documents.
INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Name, Description, Currency_Id,
                                    Total_Amount, Status, Last_Status)
VALUES (CONCAT(LEFT(@company_id, 6), 'so01'), @company_id, 'SO', 1, NOW(), 'Publico en general',
        'Demo sales order', 'MXN', 1160.00, 10, ''),
       (CONCAT(LEFT(@company_id, 6), 'si01'), @company_id, 'SI', 1, NOW(), 'Publico en general',
        'Demo sales invoice', 'MXN', 580.00, 10, '');
