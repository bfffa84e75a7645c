-- Grows a demo company database's history by ended rows in the months
-- before the demo's: documents, their lines and stamped CFDIs, journals and
-- their lines, imported journal lines, queue rows, kardex lines, payments,
-- bank statement lines and paychecks, each in the
-- state its process leaves it (an imported line whose reference gives no
-- link as the link statements found it: not linked). The pending rows of
-- the demo are left alone. The caller sets @company (the company id) and
-- @n (invoices; the other tables are sized from it).
SET @n = COALESCE(@n, 20000);
SET @lines = @n * 5;
SET @imported = @n;
SET @queue = @n DIV 2;
SET @kardex = @n * 3 DIV 2;
-- Rows are spread over the twelve months before 2024-01.
SET @first = '2023-01-01';

INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Status, xx_Create_SI, Total_Amount)
SELECT CONCAT('hd', LPAD(seq, 8, '0')), @company, IF(seq % 2, 'SO', 'SI'), 900000 + seq,
       @first + INTERVAL (seq % 365) DAY, 70, IF(seq % 2, 70, NULL), 1160
FROM seq_1_to_10000000 WHERE seq <= @n;

INSERT INTO electronic_invoice (Id, Company, Type_Code, DateTime, Serie, Number, UUID, Sender_TaxId, Receptor_TaxId,
                                Total_Amount, Currency_Id, Currency_Exchange, Status, Last_Status, Sources_Flags,
                                Source_Type, Source_Id)
SELECT CONCAT('he', LPAD(seq, 8, '0')), @company, IF(seq % 10 = 0, 'ECfdi40Eg', 'ECfdi40In'),
       @first + INTERVAL (seq % 365) DAY, 'H', 900000 + seq, UPPER(UUID()), 'XAXX010101000', 'XEXX010101000', 1160,
       'MXN', 1, IF(seq % 50 = 0, 9, 70), 'Create E Invoice:OK', '', 'SI', CONCAT('hd', LPAD(seq, 8, '0'))
FROM seq_1_to_10000000 WHERE seq <= @n;

INSERT INTO gl_journals_master (Id, Company, Year, Month, Number, Date, Status)
SELECT CONCAT('hj', LPAD(seq, 8, '0')), @company, 2023, 1 + (seq % 12), 900000 + seq,
       @first + INTERVAL (seq % 365) DAY, 70
FROM seq_1_to_10000000 WHERE seq <= @lines DIV 5;

INSERT INTO gl_journals_detail (Id, Company, Id_Journal, Line, Account, Debit, Credit, Date, Year, Month, Status)
SELECT CONCAT('hl', LPAD(seq, 8, '0')), @company, CONCAT('hj', LPAD(1 + (seq - 1) DIV 5, 8, '0')), 1 + (seq - 1) % 5,
       'H0001', IF(seq % 2, 100, 0), IF(seq % 2, 0, 100), @first + INTERVAL (((seq - 1) DIV 5) % 365) DAY, 2023,
       1 + (((seq - 1) DIV 5) % 12), 70
FROM seq_1_to_10000000 WHERE seq <= @lines;

-- Four of five references give no link (shorter than a UUID): the empty one
-- that an earlier cycle's linking left them, as on any line it has seen.
INSERT INTO gl_journals_import_detail (Id, Company, Tipo_Poliza, NumUnidenPol, Anio, Mes, Fecha_Poliza, Numcta,
                                       Posting_Key, Debe, Haber, Importe_MXN, Referencia, Link_UUID, Status)
SELECT CONCAT('hi', LPAD(seq, 8, '0')), @company, 'DR', CONCAT('H', 1 + (seq - 1) DIV 4), '2023',
       LPAD(1 + (seq % 12), 2, '0'), @first + INTERVAL (seq % 365) DAY, '1100-000', IF(seq % 2, '40', '50'),
       IF(seq % 2, 250, 0), IF(seq % 2, 0, 250), 250,
       IF(seq % 5 = 0, @uuid := UPPER(UUID()), CONCAT('REF-', seq)), IF(seq % 5 = 0, @uuid, ''), 70
FROM seq_1_to_10000000 WHERE seq <= @imported;

INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0, Request_DateTime, Delivery_DateTime,
                     Last_Status_Info)
SELECT CONCAT('hq', LPAD(seq, 8, '0')), @company, ELT(1 + seq % 6, 'Utils', 'Addons', 'SO', 'PA', 'CFDI_Down', 'Layout_GLJ'),
       IF(seq % 20 = 0, 9, 70), '', @first + INTERVAL (seq % 365) DAY, @first + INTERVAL (seq % 365) DAY, 'OK'
FROM seq_1_to_10000000 WHERE seq <= @queue;

INSERT INTO inventory_kardex_detail (Id, Company, Inventory_Kardex_Id, Line, DateTime, Source_Document, Source_Line,
                                     Type_Code, Quantity, Value, Cleared, Status)
SELECT CONCAT('hk', LPAD(seq, 8, '0')), @company, 'hkardex001', seq, @first + INTERVAL (seq % 365) DAY,
       CONCAT('hd', LPAD(1 + seq % @n, 8, '0')), 1, IF(seq % 2, 'IN', 'OUT'), 1, 10, 1, 70
FROM seq_1_to_10000000 WHERE seq <= @kardex;

-- The documents' lines, their payments and the bank's statement lines.
INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Quantity)
SELECT CONCAT('hp', LPAD(seq, 8, '0')), @company, CONCAT('hd', LPAD(1 + (seq - 1) DIV 2, 8, '0')), 1 + (seq - 1) % 2, 1
FROM seq_1_to_10000000 WHERE seq <= @n * 2;

INSERT INTO treasury_master (Id, Company, Type_Code, Number, DateTime, Status)
SELECT CONCAT('ht', LPAD(seq, 8, '0')), @company, IF(seq % 2, 'TrCo', 'TrPa'), 900000 + seq,
       @first + INTERVAL (seq % 365) DAY, 70
FROM seq_1_to_10000000 WHERE seq <= @n DIV 2;

INSERT INTO treasury_detail (Id, Company, Treasury_Id, Line, Purchases_Sales_Id, Amount, Status)
SELECT CONCAT('hu', LPAD(seq, 8, '0')), @company, CONCAT('ht', LPAD(1 + (seq - 1) DIV 2, 8, '0')), 1 + (seq - 1) % 2,
       CONCAT('hd', LPAD(seq, 8, '0')), 1160, 70
FROM seq_1_to_10000000 WHERE seq <= @n;

INSERT INTO treasury_bank_statement (Id, Company, Bank_Account_Id, DateTime, Deposit, Withdrawal, Unique_Id, Status)
SELECT CONCAT('hb', LPAD(seq, 8, '0')), @company, 'hbank00001', @first + INTERVAL (seq % 365) DAY,
       IF(seq % 2, 1160, 0), IF(seq % 2, 0, 1160), CONCAT('history ', seq), 70
FROM seq_1_to_10000000 WHERE seq <= @n;

INSERT INTO payroll_paychecks_master (Id, Company, Number, DateTime, Status)
SELECT CONCAT('hy', LPAD(seq, 8, '0')), @company, 900000 + seq, @first + INTERVAL (seq * 14 % 365) DAY, 70
FROM seq_1_to_10000000 WHERE seq <= @n DIV 20;

ANALYZE TABLE purchases_sales_master, electronic_invoice, gl_journals_master, gl_journals_detail,
  gl_journals_import_detail, process, inventory_kardex_detail, purchases_sales_detail, treasury_master,
  treasury_detail, treasury_bank_statement, payroll_paychecks_master;
