// The payment-complement queue: Execute_Bulk over 100 released Pagos 2.0
// records of 10 paid invoices each (every record built into its CFDI INI
// text and stored as a draft), against the same statements run bare through
// the gateway in the same run: the batch read, each record's reads, one read
// per paid invoice, the draft look-up and insert, the status update. Needs
// the local server (eval "$(scripts/db-env.sh)"); without one it says so and
// exits 0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/dataset.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"
#include "treasury/sat_payments.h"

using namespace brulon;

namespace {

// BestSeconds keeps the fastest of these runs, so a higher count steadies the figure and lengthens
// the bench.
constexpr int kRepeats = 3;
// Baseline's batch read spells out LIMIT 100. Change both together: with 150 here the bare cycle
// would still handle 100 records while the printed rates divide by 150.
constexpr int kPayments = 100;
constexpr int kLines = 10;

// Fills both databases with the least that one record needs: currency, payment form, issuer with
// certificate, customer and paid invoices. The ids are fixed ('co1', 'cust1', 'ent1') because
// Baseline and main name them literally.
void Seed(test::ScratchDatabases& db) {
  const auto C = TSchemaDatabase::Company, G = TSchemaDatabase::Global;
  db.Exec(G, "INSERT INTO sat_moneda (Id, Decimales) VALUES ('MXN', 2)");
  db.Exec(G, "INSERT INTO sat_formapago (Id, c_FormaPago) VALUES ('03', '03')");
  db.Exec(G, "INSERT INTO entities (Id) VALUES ('ent1')");
  db.Exec(C, "INSERT INTO database_config (Id) VALUES ('ent1')");
  db.Exec(C, "INSERT INTO certificates (Id, Company, Number, ValidFrom, ValidTo) VALUES ('cert1', 'co1', "
             "'30001000000400002434', '2023-01-01', '2030-01-01')");
  db.Exec(C, "INSERT INTO legal_entities (Id, Company, Tax_Id, Name, Zip_Code, SAT_RegimenFiscal_Id, Certificate_Id) "
             "VALUES ('co1', 'co1', 'EKU9003173C9', 'Bench', '64000', '601', 'cert1')");
  db.Exec(C, "INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name, Zip_Code, SAT_RegimenFiscal_Id) "
             "VALUES ('cust1', 'co1', 'XIA190128J61', 'Cliente', '26015', '601')");
  // The seq_1_to_N tables come from MariaDB's sequence engine and yield the numbers 1 to N. Just
  // ten invoices exist, 'ei1' to 'ei10', and every payment pays all of them.
  db.Exec(C, "INSERT INTO electronic_invoice (Id, Company, UUID, Serie, Number, Currency_Id, MetodoPago, Status) "
             "SELECT CONCAT('ei', seq), 'co1', UUID(), 'A', seq, 'MXN', 'PPD', 70 FROM seq_1_to_" +
             std::to_string(kLines));
  // The totals fit ten lines: 10 x 1160 = 11600, of which 10 x 1000 is base and 10 x 160 is tax.
  // Another kLines needs other totals here. Status 10 is what Baseline's batch read selects.
  db.Exec(C, "INSERT INTO sat_payments_master (Id, Company, Version, Serie, Numero, FechaEmision, FechaPago, "
             "Customer_Supplier_Contact_Legal_Entity_Id, FormaDePagoP, MonedaP, Monto, MontoTotalPagos, "
             "TotalTrasladosBaseIVA16, TotalTrasladosImpuestoIVA16, TrasladoBaseP1, TrasladoImpuestoP1, "
             "TrasladoTipoFactorP1, TrasladoTasaOCuotaP1, TrasladoImporteP1, Status) "
             "SELECT CONCAT('p', seq), 'co1', '2.0', 'PA', seq, NOW(), NOW(), 'cust1', '03', 'MXN', 11600, 11600, "
             "10000, 1600, 10000, '002', 'Tasa', 0.16, 1600, 10 FROM seq_1_to_" + std::to_string(kPayments));
  // The cross join of the two sequences gives 100 x 10 = 1,000 lines with ids such as 'p7-3'. Each
  // pays its invoice in full: 1160 before, 1160 paid, 0 left.
  db.Exec(C, "INSERT INTO sat_payments_detail (Id, Company, sat_payment_id, Linea, electronic_invoice_id, "
             "EquivalenciaDR, NumParcialidad, ImpSaldoAnt, ImpPagado, ImpSaldoInsoluto, ObjetoImpDR, TrasladoBaseDR1, "
             "TrasladoImpuestoDR1, TrasladoTipoFactorDR1, TrasladoTasaOCuotaDR1, TrasladoImporteDR1) "
             "SELECT CONCAT('p', p.seq, '-', l.seq), 'co1', CONCAT('p', p.seq), l.seq, CONCAT('ei', l.seq), 1, 1, "
             "1160, 1160, 0, '02', 1000, '002', 'Tasa', 0.16, 160 FROM seq_1_to_" + std::to_string(kPayments) +
             " p, seq_1_to_" + std::to_string(kLines) + " l");
}

// Makes every repetition start from the same state, whichever side ran before.
void Reset(test::ScratchDatabases& db) {
  // Both sides move records to another status, so without this a second repetition would find an
  // empty queue.
  db.Exec(TSchemaDatabase::Company, "UPDATE sat_payments_master SET Status = 10, Last_Status = NULL");
  // Drafts carry Source_Type 'PAIn1' and the seeded invoices are inserted without one, so the paid
  // invoices stay. With the old drafts gone, the look-up by Unique_Id finds nothing again and each
  // cycle has to insert.
  db.Exec(TSchemaDatabase::Company, "DELETE FROM electronic_invoice WHERE Source_Type = 'PAIn1'");
}

// Accepts any answer that begins with "OK", so text after it does no harm. Anything else goes to
// stderr and ends the program with 1, because a time that includes a failed statement means
// nothing.
void Check(const std::string& result) {
  if (!result.starts_with("OK")) {
    std::fprintf(stderr, "%s\n", result.c_str());
    std::exit(1);
  }
}

// The statements of one cycle, bare, with a draft text of the real one's size.
void Baseline(TZRKUserSession& session, const std::string& text) {
  // The batch keeps its own TQuery: the loop is still walking it while `q` is reopened for one
  // read after another.
  TQuery batch("batch");
  Check(session.OpenDataset(batch, "SELECT Id FROM *database*.sat_payments_master WHERE Status = 10 ORDER BY Numero "
                                   "LIMIT 100", "", "", "baseline"));
  for (batch.First(); !batch.Eof(); batch.Next()) {
    const std::string id = batch.AsString("Id");
    TQuery q("q");
    // The fourth argument is the id that takes the place of '*currentid*' in the statement.
    Check(session.OpenDataset(q, "SELECT Id, Status, Version FROM *database*.sat_payments_master WHERE Id = "
                                 "'*currentid*'", "", id, "baseline"));
    Check(session.OpenDataset(q, "SELECT * FROM *database*.sat_payments_master WHERE Id = '*currentid*'", "", id,
                              "baseline"));
    TQuery lines("lines");
    Check(session.OpenDataset(lines, "SELECT * FROM *database*.sat_payments_detail WHERE sat_payment_id = "
                                     "'*currentid*' ORDER BY Linea, Id", "", id, "baseline"));
    Check(session.OpenDataset(q, "SELECT le.*, c.Number AS Certificate_Number, c.ValidFrom, c.ValidTo FROM "
                                 "*database*.legal_entities le LEFT JOIN *database*.certificates c ON c.Id = "
                                 "le.Certificate_Id WHERE le.Id = '*currentid*'", "", "co1", "baseline"));
    Check(session.OpenDataset(q, "SELECT * FROM *database*.contacts_legal_entities WHERE Id = '*currentid*'", "",
                              "cust1", "baseline"));
    Check(session.OpenDataset(q, "SELECT Sat_Pac_Cfdi, Id FROM *globaldatabase*.entities WHERE Id = (SELECT Id FROM "
                                 "*database*.database_config LIMIT 1)", "", "", "baseline"));
    Check(session.OpenDataset(q, "SELECT Decimales FROM *globaldatabase*.sat_moneda WHERE Id = '*currentid*'", "",
                              "MXN", "baseline"));
    Check(session.OpenDataset(q, "SELECT c_FormaPago FROM *globaldatabase*.sat_formapago WHERE Id = '*currentid*'",
                              "", "03", "baseline"));
    // This is the bulk of the reads: ten for each record, 1,000 for the batch. `lines` has to stay
    // open meanwhile, so the invoices are read into `q`.
    for (lines.First(); !lines.Eof(); lines.Next())
      Check(session.OpenDataset(q, "SELECT UUID, Serie, Number, Currency_Id, Currency_Exchange, MetodoPago FROM "
                                   "*database*.electronic_invoice WHERE Id = '*currentid*'", "",
                                lines.AsString("electronic_invoice_id"), "baseline"));
    // Drops the leading 'p' of the seeded id: 'p7' becomes 'PA7'.
    const std::string unique = "PA" + id.substr(1);
    Check(session.OpenDataset(q, "SELECT Id, Status FROM *database*.electronic_invoice WHERE Company = 'co1' AND "
                                 "Unique_Id = '*currentid*'", "", unique, "baseline"));
    // Source_Type has to be 'PAIn1', or Reset would leave these drafts behind for the next
    // repetition.
    Check(session.InsertRow("electronic_invoice",
                            {{"Id", Value(session.NewId10())}, {"Company", Value("co1")}, {"Unique_Id", Value(unique)},
                             {"Type_Code", Value("ECfdi40Pa")}, {"Source_Text", Value(text)},
                             {"Source_Type", Value("PAIn1")}, {"Last_Status", Value("OK")},
                             {"Source_Id", Value(id)}, {"Status", Value(10)}}));
    Check(session.UpdateRow("sat_payments_master", id,
                            {{"Status", Value(70)}, {"Last_Status", Value("Create E Invoice:OK")}}));
  }
}

// Returns the shortest time in seconds of kRepeats runs. The start value of 1e30 is above any real
// time, so the first run always replaces it.
template <typename F>
double BestSeconds(test::ScratchDatabases& db, F&& run) {
  double best = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    // Stands before the clock starts, so restoring the rows isn't part of the time.
    Reset(db);
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_payment_complements: no database configured (eval \"$(scripts/db-env.sh)\"); nothing "
                "measured\n");
    return 0;
  }
  // The order matters: the rows are seeded first, then the session is connected, given its
  // controller and logged in to the company, and only then handed to the process.
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  Seed(*db);
  TZRKServerController controller;
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(TSchemaDatabase::Company), "co1", "Bench", "ent1");
  TprocessSatPayments process;
  process.SetZRKUserSession(&session);

  // The queue runs before the baseline because the baseline needs the text of a draft written
  // here. Reset runs at the start of a repetition, so the last one's drafts are still there
  // afterwards.
  const double queue = BestSeconds(*db, [&] { Check(process.Execute_Bulk()); });
  // Has to be read before the baseline runs, whose Reset deletes these drafts and whose inserts
  // carry the same Source_Type.
  const std::string drafts =
      db->Scalar(TSchemaDatabase::Company, "SELECT COUNT(*) FROM electronic_invoice WHERE Source_Type = 'PAIn1'")
          .value_or("?");
  const std::string text =
      db->Scalar(TSchemaDatabase::Company, "SELECT Source_Text FROM electronic_invoice WHERE Source_Type = 'PAIn1' "
                                           "LIMIT 1").value_or("");
  const double baseline = BestSeconds(*db, [&] { Baseline(session, text); });
  // A queue time of 0.150 s against 0.100 s prints 667 and 1000 payments/s and a ratio of 1.50,
  // just within the aim.
  std::printf("Execute_Bulk: %d payments of %d lines in %.1f ms (%.0f payments/s); bare statements %.1f ms "
              "(%.0f payments/s); ratio %.2f (aim: 1.50 or less); drafts written: %s\n",
              kPayments, kLines, queue * 1e3, kPayments / queue, baseline * 1e3, kPayments / baseline,
              queue / baseline, drafts.c_str());
  return 0;
}
