// Approved collections of two lines each (each line paying half of a stamped
// invoice with one IVA 16 % position), posted by TProcessTreasury.Execute_Bulk
// with CreateSatPayment20 on: journals, status, paid amounts of the invoices
// and Pagos 2.0 records, a collection a unit. Measured against its floor: the
// same rows written by hand, the reference data and the batch's documents read
// once a batch of 100, and each collection's statements (counters by the same
// statement, ids from the same generator) sent in one round trip. Needs the
// local server (eval "$(scripts/db-env.sh)"); without one it says so and
// exits 0. `--size N` runs N collections only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/value.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "floor_bench.h"
#include "support/scratch_database.h"
#include "treasury/process_treasury.h"

using namespace brulon;

namespace {

constexpr int kCollections = 1000;
// Used to work out how many Execute_Bulk calls empty the queue. The floor's batch query carries
// the same number as its LIMIT 100, so the two have to change together.
constexpr int kBatch = 100;
constexpr auto C = TSchemaDatabase::Company;

// The journal the path generates from each collection: a heading "Cobranza" with the number, the
// amount as a debit to account 102 and the same amount to account 105. Floor writes this result by
// hand, with 105 as the credit, so a change of text, account or side here needs the same change
// there.
constexpr const char* kScript =
    "[Poliza1]\n"
    "Asiento.Query1=SELECT [Id], [Type_Code] AS [Type_code], [DateTime] AS [DocDateTime], [Number], "
    "[Treasury_Amount] FROM *database*.[treasury_master] WHERE [Id]='*currentid*'\n"
    "Asiento.1.Master.Description=Cobranza dataset(ds01, Number)\n"
    "Asiento.2.Detail.Account=102\n"
    "Asiento.2.Detail.Type=Debit\n"
    "Asiento.2.Detail.Amount=dataset(ds01, Treasury_Amount)\n"
    "Asiento.3.Detail.Account=105\n"
    "Asiento.3.Detail.Amount=dataset(ds01, Treasury_Amount)\n";

// The tables the posting writes, snapshotted and put back before every run.
const std::vector<std::string> kWrittenTables = {
    "treasury_master",    "purchases_sales_master", "next_numbers",        "gl_batches",
    "gl_journals_master", "gl_journals_detail",     "sat_payments_master", "sat_payments_detail"};
// Compared without record ids, the ids that point to them and clock times.
const std::vector<bench::TWrittenTable> kCompared = {
    {"treasury_master", {}},
    {"purchases_sales_master", {}},
    {"next_numbers", {}},
    {"gl_batches", {}},
    {"gl_journals_master", {"Id", "DateTime_Posting", "Last_Edit_Date"}},
    {"gl_journals_detail", {"Id", "Id_Journal"}},
    {"sat_payments_master", {"Id", "FechaEmision"}},
    {"sat_payments_detail", {"Id", "sat_payment_id"}}};

// `collections` collections in 10, each paying two invoices of 1160 by half.
void Seed(test::ScratchDatabases& db, int collections) {
  // Two lines a collection and one invoice a line, so 1000 collections need 2000 invoices. The
  // seq_1_to_N tables below are MariaDB's Sequence engine, which yields the numbers 1 to N without
  // a stored table.
  const std::string lines = std::to_string(2 * collections);
  db.Exec(C, "INSERT INTO purchases_sales_master (Id, Company, Type_Code, Status, Total_Amount, Currency_Id) "
             "SELECT CONCAT('i', seq), 'co1', 'SI', 70, 1160, 'cmxn' FROM seq_1_to_" + lines);
  db.Exec(C, "INSERT INTO electronic_invoice (Id, Company, Source_Id, Currency_Id, Total_Amount, Status) "
             "SELECT CONCAT('e', seq), 'co1', CONCAT('i', seq), 'MXN', 1160, 70 FROM seq_1_to_" + lines);
  // One tax position an invoice: a base of 1000 at 0.16 gives 160, which together make the
  // invoice's total of 1160.
  db.Exec(C, "INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id, Company, Line, "
             "Impuestos_Traslado1_Clave, Impuestos_Traslado1_Porcentaje, Impuestos_Traslado1_TipoFactor, "
             "Impuestos_Traslado1_Base, Impuestos_Traslado1_Importe) SELECT CONCAT('d', seq), CONCAT('e', seq), "
             "'co1', 1, '002', 0.16, 'Tasa', 1000, 160 FROM seq_1_to_" + lines);
  // Status 10 puts the collection in the queue, and Number, equal to its sequence, gives the order
  // in which the floor's batches take it. The amount of 1160 is the sum of its two lines of 580.
  db.Exec(C, "INSERT INTO treasury_master (Id, Company, Type_Code, Number, Status, DateTime, Currency_Id, "
             "Currency_Exchange, Treasury_Amount) SELECT CONCAT('c', seq), 'co1', 'TrCo', seq, 10, "
             "'2024-05-20 10:00:00', 'cmxn', 1, 1160 FROM seq_1_to_" + std::to_string(collections));
  // Lines are paired by integer division: 1 and 2 go to c1, 3 and 4 to c2. The line number is 1
  // for an odd sequence and 2 for an even one. Line n pays invoice n, so no invoice is paid by two
  // collections, which Floor relies on.
  db.Exec(C, "INSERT INTO treasury_detail (Id, Treasury_Id, Company, Line, Purchases_Sales_Id, Amount, "
             "Percent_Partial_Payment) SELECT CONCAT('l', seq), CONCAT('c', (seq + 1) DIV 2), 'co1', 2 - seq % 2, "
             "CONCAT('i', seq), 580, 0.5 FROM seq_1_to_" + lines);
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Quotes and backslashes are doubled, as the server by default reads a backslash in a literal
    // as an escape: O'Neil becomes 'O''Neil'.
    if (c == '\'' || c == '\\') quoted += c;
    quoted += c;
  }
  return quoted + "'";
}

std::string Decimal(double value) {
  char text[64];
  // Fixed notation with six decimals keeps exponents out of the SQL: 580 is written as 580.000000.
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::string Text(const TDataset& row, std::string_view field) { return row.AsString(field); }
double Number(const TDataset& row, std::string_view field) { return NoNullNumber(row.FieldByName(field)).AsFloat(); }

void Check(const std::string& answer, const char* what) {
  // An answer passes if it begins with OK, whatever follows. Anything else ends the whole program
  // with status 1, so that no ratio comes from a step that failed.
  if (answer.substr(0, 2) == "OK") return;
  std::fprintf(stderr, "bench_treasury_posting: %s: %s\n", what, answer.c_str());
  std::exit(1);
}

// The batch of the path's own queue: the next 100 collections in 10 by
// Number, each line with the invoice it pays, the invoice's electronic
// invoice and its tax, and what posted collections paid of it before.
constexpr std::string_view kFloorBatch =
    "SELECT tm.[Id], tm.[Number], tm.[DateTime], tm.[Treasury_Amount], tm.[Company], cur.[SAT_Moneda_Id], "
    "td.[Line], td.[Purchases_Sales_Id], td.[Amount], p.[Total_Amount] AS Document_Total, "
    "p.[Treasury_Paid_Off_User_Overwrite], ei.[Id] AS Invoice_Id, ei.[Total_Amount] AS Invoice_Total, "
    "d.[Impuestos_Traslado1_Clave] AS Clave, d.[Impuestos_Traslado1_Porcentaje] AS Porcentaje, "
    "d.[Impuestos_Traslado1_TipoFactor] AS TipoFactor, d.[Impuestos_Traslado1_Base] AS Base, "
    "(SELECT COALESCE(SUM(x.[Amount]), 0) FROM *database*.[treasury_detail] x JOIN *database*.[treasury_master] y "
    "ON y.[Id] = x.[Treasury_Id] AND y.[Status] > 10 AND y.[Status] < 75 WHERE x.[Purchases_Sales_Id] = p.[Id]) "
    "AS Paid_Before, "
    "(SELECT COUNT(*) FROM *database*.[treasury_detail] x JOIN *database*.[treasury_master] y "
    "ON y.[Id] = x.[Treasury_Id] AND y.[Status] > 10 AND y.[Status] < 75 WHERE x.[Purchases_Sales_Id] = p.[Id]) "
    "AS Payments_Before "
    "FROM (SELECT [Id] FROM *database*.[treasury_master] WHERE [Type_Code] = 'TrCo' AND [Status] = 10 "
    "ORDER BY [Number] LIMIT 100) b JOIN *database*.[treasury_master] tm ON tm.[Id] = b.[Id] "
    "JOIN *database*.[currencies] cur ON cur.[Id] = tm.[Currency_Id] "
    "JOIN *database*.[treasury_detail] td ON td.[Treasury_Id] = tm.[Id] "
    "JOIN *database*.[purchases_sales_master] p ON p.[Id] = td.[Purchases_Sales_Id] "
    "JOIN *database*.[electronic_invoice] ei ON ei.[Source_Id] = p.[Id] "
    "JOIN *database*.[electronic_invoice_detail] d ON d.[Electronic_Invoice_Id] = ei.[Id] "
    "ORDER BY tm.[Number], td.[Line]";

// The floor's reference data, read once a batch.
struct TReference {
  std::string debit_account, credit_account, ledger, user;
  // Whether gl_batches already has the month's row. Floor sets it once it has written the insert,
  // so later collections of the same batch do not repeat it.
  bool batch_exists = false;
};

// The answers for the company, script, period and exchange rate are checked but their rows are not
// kept: they are read because the reference data belong to the floor's cost. One dataset serves
// all the queries, so the values needed are copied out before the next one opens.
TReference ReadReference(TZRKUserSession& session) {
  TReference reference;
  TQuery rows{"floor"};
  Check(session.OpenDataset(rows, "SELECT [Config_File], [GL_Reporting_Currency_Id] FROM *database*.[legal_entities] "
                                  "WHERE [Id] = 'co1'", "", "", "floor"), "company");
  Check(session.OpenDataset(rows, "SELECT [Config] FROM *database*.[journals_config] WHERE "
                                  "[Type_Code] = 'TreasuryCollects' AND [Company] = 'co1'", "", "", "floor"), "script");
  Check(session.OpenDataset(rows, "SELECT [Account], [Id] FROM *database*.[gl_accounts] WHERE [Company] = 'co1'", "",
                            "", "floor"), "accounts");
  // The conditional picks which string is assigned: account 102 fills the debit side and any other
  // account the credit side. This works because main seeds just 102 and 105 for the company.
  for (rows.First(); !rows.Eof(); rows.Next())
    (Text(rows, "Account") == "102" ? reference.debit_account : reference.credit_account) = Text(rows, "Id");
  Check(session.OpenDataset(rows, "SELECT [Id] FROM *database*.[gl_ledgers] WHERE [Company] = 'co1'", "", "", "floor"),
        "ledgers");
  reference.ledger = rows.IsEmpty() ? "" : Text(rows, "Id");
  Check(session.OpenDataset(rows, "SELECT [Closed] FROM *database*.[gl_open_periods] WHERE [Company] = 'co1' AND "
                                  "[Year] = '2024' AND [Month] = '05'", "", "", "floor"), "period");
  // The id is made up of the year and month of the seeded collections, 2024-05-20, and their type
  // code. Another seed date would need this id, the period query above and the literals in Floor
  // changed too.
  Check(session.OpenDataset(rows, "SELECT [Id] FROM *database*.[gl_batches] WHERE [Company] = 'co1' AND "
                                  "[Id] = '202405TrCo'", "", "", "floor"), "batch");
  reference.batch_exists = !rows.IsEmpty();
  Check(session.OpenDataset(rows, "SELECT [Exchange] FROM *database*.[currencies_exchanges] WHERE [Company] = 'co1'",
                            "", "", "floor"), "rates");
  reference.user = session.UserId();
  return reference;
}

// The least work: per collection one round trip of its unit.
void Floor(test::ScratchDatabases& db, TZRKUserSession& session) {
  // Each pass takes up to 100 collections still in status 10. The units move them to 70, so the
  // next query no longer finds them; without that update the loop would not end. For 250
  // collections the passes take 100, 100 and 50, and a fourth finds nothing and returns.
  for (;;) {
    TQuery batch{"floor"};
    Check(session.OpenDataset(batch, kFloorBatch, "", "", "floor"), "batch");
    if (batch.IsEmpty()) return;
    TReference reference = ReadReference(session);
    batch.First();
    // There is no Next here: the inner loop over the lines moves the cursor on to the next
    // collection. The query's order by Number and Line keeps the lines of one collection together.
    while (!batch.Eof()) {
      // Copied before the inner loop, which leaves the cursor on another collection's row or at
      // the end.
      const std::string id = Text(batch, "Id"), company = Text(batch, "Company"), number = Text(batch, "Number");
      const std::string date = Text(batch, "DateTime"), amount = Text(batch, "Treasury_Amount");
      const std::string moneda = Text(batch, "SAT_Moneda_Id");
      // The ids are made on the client, so the detail rows can name their journal or payment
      // record within the same string, without asking the server for an id first.
      const std::string journal = session.NewId10(), record = session.NewId10();
      // From here to COMMIT everything is appended to one string, which makes the collection a
      // single transaction sent in a single round trip.
      std::string sql = "START TRANSACTION;";
      if (!reference.batch_exists) {
        sql += "INSERT INTO gl_batches (Id, Company, Month, Year, Description, Status) VALUES ('202405TrCo', " +
               Quoted(company) + ", '05', '2024', '202405TrCo', 10);";
        reference.batch_exists = true;
      }
      // LAST_INSERT_ID with an argument stores the new counter for this connection, and the
      // journal insert reads it back without another round trip. A Null counter counts as 0, so
      // the first number is 1. The insert has to come before the payment counter's update further
      // down, which replaces the stored value.
      sql += "UPDATE next_numbers SET GL_Journal = LAST_INSERT_ID(COALESCE(GL_Journal, 0) + 1) WHERE Company = " +
             Quoted(company) + ";";
      // Every column as the generator writes it: the script leaves the texts empty, not Null.
      sql += "INSERT INTO gl_journals_master (Number, Date, DateTime_Posting, Description, Id_Batch, Status, Type_Doc, "
             "Reference, Ledger, User_Field1, User_Field2, User_Field3, User_Field4, User_Field5, User_Field6, "
             "User_Group_Code1, User_Group_Code2, User_Group_Code3, User_Group_Code4, User_Group_Code5, "
             "User_Group_Code6, Treasury_Type, Treasury_Check_Number, Treasury_Source_Bank_Id, "
             "Treasury_Source_Bank_Account, Treasury_Beneficiary, Treasury_Beneficiary_Tax_Id, "
             "Treasury_Beneficiary_Bank_Id, Treasury_Beneficiary_Bank_Account, Check_Contact, Check_Number, "
             "Check_Description, Check_Amount, Last_Edit_User, Last_Edit_Date, Flag_1, Flag_2, Flag_3, Company, Id) "
             "VALUES (LAST_INSERT_ID(), " + Quoted(date) + ", NOW(), " + Quoted("Cobranza " + number) +
             ", '202405TrCo', 10, '', '', " + Quoted(reference.ledger) +
             ", '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', 0, " +
             Quoted(reference.user) + ", NOW(), 1, 1, 1, " + Quoted(company) + ", " + Quoted(journal) + ");";
      sql += "INSERT INTO gl_journals_detail (Line, Account, Description, Debit, Credit, Source_Debit, Source_Credit, "
             "Reporting_Currency_Exchange, Company, Business_Unit, Contact, Item, Project, Cost_Center, Document, "
             "Net_Days, User_Field1, Auxiliary1, Auxiliary2, Auxiliary3, Units, Units2, Warehouse, Inventory, Flag_1, "
             "Flag_2, Flag_3, Id_Journal, Id, SAT_Cfdi_UUID, SAT_Cfdi_TaxId, SAT_Cfdi_Id, Source_Currency_Id, "
             "Source_Currency_Exchange, Source_Amount, Tax1_Percentage, Tax1_Amount, Tax2_Percentage, Tax2_Amount, "
             "Tax3_Percentage, Tax3_Amount) VALUES ";
      for (int line = 1; line <= 2; ++line)
        sql += std::string(line == 1 ? "" : ",") + "(" + std::to_string(line) + ", " +
               Quoted(line == 1 ? reference.debit_account : reference.credit_account) + ", '', " +
               (line == 1 ? amount : "0") + ", " + (line == 1 ? "0" : amount) + ", 0, 0, 0, " + Quoted(company) +
               ", '', '#', '#', '#', '#', '', 0, '', '', '', '', 0, 0, '', 0, 1, 1, 1, " + Quoted(journal) + ", " +
               Quoted(session.NewId10()) + ", '', '', '', '', 0, 0, 0, 0, 0, 0, 0, 0)";
      // Posts the collection and at the same time takes it out of the queue that the batch query
      // reads.
      sql += ";UPDATE treasury_master SET Status = 70, Last_Status = 'OK' WHERE Id = " + Quoted(id) + ";";
      // The detail rows are gathered apart because the payment's master row, which goes in before
      // them, needs the tax sums of all the lines.
      std::string details;
      double base_p = 0, importe_p = 0;
      std::string clave, factor, rate;
      for (; !batch.Eof() && Text(batch, "Id") == id; batch.Next()) {
        // Paid_Before was read with the batch and counts collections above status 10 and below 75,
        // so this one is not in it. It would miss an earlier payment of the same invoice within
        // the batch, which the seed rules out.
        const double paid = Number(batch, "Paid_Before") + Number(batch, "Amount");
        // An invoice counts as paid off when at most one currency unit is missing, or when the
        // user's overwrite is 1. Here 580 + 1 is less than 1160, so it stays open; 1159 paid would
        // close it.
        const bool paid_off = paid + 1 >= Number(batch, "Document_Total") ||
                              NoNullNumber(batch.FieldByName("Treasury_Paid_Off_User_Overwrite")).AsInteger() == 1;
        sql += "UPDATE purchases_sales_master SET Treasury_Paid_Payments = " + Decimal(paid) +
               ", Treasury_Paid_Off = " + (paid_off ? "1" : "0") + " WHERE Id = " +
               Quoted(Text(batch, "Purchases_Sales_Id")) + ";";
        const double total = Number(batch, "Invoice_Total"), pays = Number(batch, "Amount");
        // The balance before this payment: 1160 - 0 = 1160. After paying 580, the row below
        // records 580 as outstanding.
        const double before = total - Number(batch, "Paid_Before");
        // The tax base is shared out by the part of the invoice paid: 1000 * 580 / 1160 = 500, and
        // 500 * 0.16 = 80 of tax. Over the two lines the sums reach 1000 and 160.
        const double base = Number(batch, "Base") * pays / total, importe = base * Number(batch, "Porcentaje");
        base_p += base;
        importe_p += importe;
        // The last line's tax key, factor and rate stand for the whole payment, which is right as
        // long as the lines share one tax, as the seeded ones do.
        clave = Text(batch, "Clave");
        factor = Text(batch, "TipoFactor");
        rate = Text(batch, "Porcentaje");
        // The number of the instalment is one more than the payments counted before, so 1 for
        // these invoices.
        details += std::string(details.empty() ? "" : ",") + "(" + Quoted(session.NewId10()) + ", " +
                   Text(batch, "Line") + ", " + Quoted(Text(batch, "Invoice_Id")) + ", 1, " +
                   std::to_string(static_cast<int>(Number(batch, "Payments_Before")) + 1) + ", " + Decimal(before) +
                   ", " + Decimal(pays) + ", " + Decimal(before - pays) + ", " + Quoted(record) + ", " +
                   Quoted(company) + ", " + Decimal(base) + ", " + Quoted(clave) + ", " + Quoted(factor) + ", " +
                   rate + ", " + Decimal(importe) + ", '02')";
      }
      // From here LAST_INSERT_ID() gives the payment's number instead of the journal's, whose row
      // is already written by this point in the string.
      sql += "UPDATE next_numbers SET Sat_Payments = LAST_INSERT_ID(COALESCE(Sat_Payments, 0) + 1) WHERE Company = " +
             Quoted(company) + ";";
      // The sums appear twice, as the payment's transferred tax and as the totals for IVA at 16 %:
      // with a single rate both are the same, 1000 and 160.
      sql += "INSERT INTO sat_payments_master (Id, Version, Serie, Numero, FechaEmision, FechaPago, Tercero, MonedaP, "
             "Monto, RfcEmisorCtaBen, RfcEmisorCtaOrd, CtaOrdenante, CtaBeneficiario, NumOperacion, Status, "
             "Treasury_Id, Company, FormaDePagoP, MontoTotalPagos, NomBancoOrdExt, TipoCadPago, CertPago, CadPago, "
             "SelloPago, email, TrasladoBaseP1, TrasladoImpuestoP1, TrasladoTipoFactorP1, TrasladoTasaOCuotaP1, "
             "TrasladoImporteP1, TotalTrasladosBaseIVA16, TotalTrasladosImpuestoIVA16) VALUES (" + Quoted(record) +
             ", '2.0', 'PA', LAST_INSERT_ID(), NOW(), " + Quoted(date) + ", 0, " + Quoted(moneda) + ", " + amount +
             ", '', '', '', '', '', 10, " + Quoted(id) + ", " + Quoted(company) + ", '03', " + amount +
             ", '', '', '', '', '', '', " + Decimal(base_p) + ", " + Quoted(clave) + ", " + Quoted(factor) + ", " +
             rate + ", " + Decimal(importe_p) + ", " + Decimal(base_p) + ", " + Decimal(importe_p) + ");";
      sql += "INSERT INTO sat_payments_detail (Id, Linea, electronic_invoice_id, EquivalenciaDR, NumParcialidad, "
             "ImpSaldoAnt, ImpPagado, ImpSaldoInsoluto, sat_payment_id, Company, TrasladoBaseDR1, TrasladoImpuestoDR1, "
             "TrasladoTipoFactorDR1, TrasladoTasaOCuotaDR1, TrasladoImporteDR1, ObjetoImpDR) VALUES " + details +
             ";COMMIT";
      // The unit goes through the scratch database's own connection, while the session serves the
      // batch and reference reads and the new ids.
      db.Exec(C, sql);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_treasury_posting: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  // Each size gets its own scratch database, seeded from nothing, so one size leaves no rows
  // behind for the next.
  for (int collections : bench::BenchSizes(argc, argv, kCollections)) {
    std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
    db->Exec(C, "INSERT INTO currencies (Id, Company, Code, SAT_Moneda_Id, Local_Currency) VALUES "
                "('cmxn', 'co1', 'MXN', 'MXN', 1)");
    db->Exec(C, "INSERT INTO next_numbers (Id, Company, Sat_Payments, GL_Journal) VALUES ('n1', 'co1', 0, 0)");
    db->Exec(C, "INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1', 'co1', '102'), ('a2', 'co1', '105')");
    // This setting turns on the Pagos 2.0 records on the path's side; Floor writes them without
    // looking at it. The doubled backslash reaches the server as an escape, which stores a line
    // break.
    db->Exec(C, "INSERT INTO legal_entities (Id, Name, Config_File) VALUES ('co1', 'Bench', "
                "'[processTreasury]\\nCreateSatPayment20=true\\n')");
    TZRKServerController controller;
    TZRKUserSession session;
    // The script is registered under TreasuryCollects for co1, the same pair that ReadReference
    // looks up.
    Check(bench::LoginWithScript(*db, session, controller, "co1", "TreasuryCollects", kScript), "the journal script");
    Seed(*db, collections);
    // Taken after the seed and before anything is posted, so that a restore puts the collections
    // back in status 10 and the counters at 0. Taken later, it would leave a run with nothing to
    // post.
    bench::TTableSnapshot snapshot(*db, C, kWrittenTables);
    TProcessTreasury treasury;
    treasury.SetZRKUserSession(&session);

    // A named string, because run.what is given a pointer into it that has to stay valid while the
    // bench runs.
    const std::string what = std::to_string(collections) + " collections of 2 lines with their Pagos 2.0 records";
    bench::TFloorBench run;
    run.what = what.c_str();
    run.reset = [&] { snapshot.Restore(); };
    // Statements a collection, from the server's count (this bench is its only client).
    auto statements = [&] { return std::atof(db->Scalar(C, "SELECT VARIABLE_VALUE FROM information_schema."
                                                           "GLOBAL_STATUS WHERE VARIABLE_NAME = 'QUESTIONS'")
                                                  .value_or("0")
                                                  .c_str()); };
    // The statement and round trip figures are overwritten by each run, so the report shows those
    // of the last one; the CPU times are collected and reported as medians.
    double path_statements = 0, floor_statements = 0, path_round_trips = 0;
    std::vector<double> path_cpu, floor_cpu;
    run.path = [&] {
      const double before = statements();
      const uint64_t trips = session.ZRKDatabase().RoundTrips();
      // Read after the server's counter and taken again before it, so the counter's own queries
      // stay out of the CPU time.
      const double cpu = bench::ThreadSeconds();
      // Rounds up, so a last partial batch is posted too: 1000 collections take 10 calls, 250 take
      // (250 + 99) / 100 = 3. The answers are not looked at here; the count of unposted
      // collections at the end shows whether anything was left.
      for (int batch = 0; batch < (collections + kBatch - 1) / kBatch; ++batch) treasury.Execute_Bulk();
      path_cpu.push_back(bench::ThreadSeconds() - cpu);
      path_statements = (statements() - before - 2) / collections;
      // Taken from the session's own counter, apart from the server's count of statements, because
      // one round trip can carry several statements.
      path_round_trips = static_cast<double>(session.ZRKDatabase().RoundTrips() - trips) / collections;
    };
    run.floor = [&] {
      const double before = statements();
      const double cpu = bench::ThreadSeconds();
      Floor(*db, session);
      floor_cpu.push_back(bench::ThreadSeconds() - cpu);
      // The statements include the batch and reference reads, spread over the collections. Round
      // trips are not counted on this side: the 1 in the report is the single Exec of each unit.
      floor_statements = (statements() - before - 2) / collections;
    };
    // Apart from the columns that kCompared leaves out, Floor has to write the same values as the
    // path, down to the empty texts and Last_Status, for the two digests to agree.
    run.digest = [&] { return bench::DigestRows(*db, C, kCompared); };
    const double ratio = bench::RunAgainstFloor(run);
    // Should be 0 whichever side ran last, since both set status 70; a question mark means that
    // the query gave no value.
    const std::string left =
        db->Scalar(C, "SELECT COUNT(*) FROM treasury_master WHERE Status <> 70").value_or("?");
    // The aim of 1.50 is reported and nothing more: a ratio above it prints "not met" and the
    // program still exits with 0.
    std::printf("  a collection: path %.1f statements in %.1f round trips, %.3f ms of client CPU; floor %.1f in 1, "
                "%.3f ms of client CPU (medians); aim: 1.50 or less (%s); collections not posted after the last run: %s\n",
                path_statements, path_round_trips, bench::Median(path_cpu) * 1e3 / collections, floor_statements,
                bench::Median(floor_cpu) * 1e3 / collections, ratio <= 1.5 ? "met" : "not met", left.c_str());
  }
  return 0;
}
