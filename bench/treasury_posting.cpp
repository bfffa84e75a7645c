// 1,000 approved collections of two lines each (each line paying a stamped
// invoice with one IVA 16 % position), posted by TProcessTreasury.Execute_Bulk
// with CreateSatPayment20 on: journals, applications and Pagos 2.0 records.
// The baseline is the journal generator alone for the same documents, in the
// same run. Needs the local server (eval "$(scripts/db-env.sh)"); without one
// it says so and exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "ledger/journal_generator.h"
#include "support/scratch_database.h"
#include "treasury/process_treasury.h"

using namespace brulon;

namespace {

constexpr int kCollections = 1000;
constexpr auto C = TSchemaDatabase::Company;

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

// Collections `<prefix>c<n>` in `status`, each paying two invoices of 1160 by half.
void Seed(test::ScratchDatabases& db, const std::string& prefix, int status) {
  const std::string n = std::to_string(kCollections);
  db.Exec(C, "INSERT INTO purchases_sales_master (Id, Company, Type_Code, Status, Total_Amount, Currency_Id) "
             "SELECT CONCAT('" + prefix + "i', seq), 'co1', 'SI', 70, 1160, 'cmxn' FROM seq_1_to_" +
             std::to_string(2 * kCollections));
  db.Exec(C, "INSERT INTO electronic_invoice (Id, Company, Source_Id, Currency_Id, Total_Amount, Status) "
             "SELECT CONCAT('" + prefix + "e', seq), 'co1', CONCAT('" + prefix + "i', seq), 'MXN', 1160, 70 "
             "FROM seq_1_to_" + std::to_string(2 * kCollections));
  db.Exec(C, "INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id, Company, Line, "
             "Impuestos_Traslado1_Clave, Impuestos_Traslado1_Porcentaje, Impuestos_Traslado1_TipoFactor, "
             "Impuestos_Traslado1_Base, Impuestos_Traslado1_Importe) SELECT CONCAT('" + prefix + "d', seq), "
             "CONCAT('" + prefix + "e', seq), 'co1', 1, '002', 0.16, 'Tasa', 1000, 160 FROM seq_1_to_" +
             std::to_string(2 * kCollections));
  db.Exec(C, "INSERT INTO treasury_master (Id, Company, Type_Code, Number, Status, DateTime, Currency_Id, "
             "Currency_Exchange, Treasury_Amount) SELECT CONCAT('" + prefix + "c', seq), 'co1', 'TrCo', seq, " +
             std::to_string(status) + ", '2024-05-20 10:00:00', 'cmxn', 1, 1160 FROM seq_1_to_" + n);
  db.Exec(C, "INSERT INTO treasury_detail (Id, Treasury_Id, Company, Line, Purchases_Sales_Id, Amount, "
             "Percent_Partial_Payment) SELECT CONCAT('" + prefix + "l', seq), CONCAT('" + prefix + "c', (seq + 1) DIV 2), "
             "'co1', 2 - seq % 2, CONCAT('" + prefix + "i', seq), 580, 0.5 FROM seq_1_to_" +
             std::to_string(2 * kCollections));
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_treasury_posting: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  db->Exec(C, "INSERT INTO currencies (Id, Company, Code, SAT_Moneda_Id, Local_Currency) VALUES "
              "('cmxn', 'co1', 'MXN', 'MXN', 1)");
  db->Exec(C, "INSERT INTO next_numbers (Id, Company, Sat_Payments, GL_Journal) VALUES ('n1', 'co1', 0, 0)");
  db->Exec(C, "INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1', 'co1', '102'), ('a2', 'co1', '105')");
  db->Exec(C, "INSERT INTO legal_entities (Id, Name, Config_File) VALUES ('co1', 'Bench', "
              "'[processTreasury]\\nCreateSatPayment20=true\\n')");
  TZRKServerController controller;
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(C), "co1", "Bench", "ent1");
  if (session.InsertRow("journals_config", {{"id", "j1"}, {"Type_Code", "TreasuryCollects"}, {"Company", "co1"},
                                            {"Config", kScript}}) != "OK") {
    std::fprintf(stderr, "bench_treasury_posting: cannot store the journal script\n");
    return 1;
  }

  // The baseline: the generator alone, for collections that are never posted.
  // The two take turns batch by batch, so that a change in the load of the
  // machine weighs on both alike.
  Seed(*db, "g", 0);
  Seed(*db, "p", 10);
  TProcessGLCreateJournals journals;
  journals.SetZRKUserSession(&session);
  journals.JournalScriptCode = "TreasuryCollects";
  TProcessTreasury treasury;
  treasury.SetZRKUserSession(&session);
  double baseline = 0, posting = 0;
  for (int batch = 0; batch < kCollections / 100; ++batch) {
    auto start = std::chrono::steady_clock::now();
    for (int n = batch * 100 + 1; n <= (batch + 1) * 100; ++n) {
      const std::string answer = journals.Create_Journals("gc" + std::to_string(n), "co1", false, "", false, 0);
      if (answer.substr(0, 2) != "OK") {
        std::fprintf(stderr, "Create_Journals: %s\n", answer.c_str());
        return 1;
      }
    }
    baseline += Seconds(start);
    start = std::chrono::steady_clock::now();
    treasury.Execute_Bulk();
    posting += Seconds(start);
  }

  const std::string posted =
      db->Scalar(C, "SELECT COUNT(*) FROM treasury_master WHERE Id LIKE 'p%' AND Status = 70").value_or("?");
  const std::string records = db->Scalar(C, "SELECT COUNT(*) FROM sat_payments_master").value_or("?");
  std::printf("%d collections of 2 lines: Execute_Bulk %.0f documents/s (%.2f ms each), Create_Journals alone "
              "%.0f documents/s (%.2f ms each), ratio %.2f (aim: 3.00 or less); posted %s, Pagos 2.0 records %s\n",
              kCollections, kCollections / posting, posting * 1e3 / kCollections, kCollections / baseline,
              baseline * 1e3 / kCollections, posting / baseline, posted.c_str(), records.c_str());
  return 0;
}
