// The Pagos 2.0 record of a collection of 20 and of 200 lines (each paid
// invoice with two tax positions) by CreateSatPayment20, against bare SQL
// in the same run that writes the same rows and runs each grouped read once:
// the counter, the master row, one grouped tax read per invoice, the lines in
// one INSERT, the payment's grouped read and its update. Needs the local
// server (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "treasury/process_treasury.h"
#include "support/scratch_database.h"

using namespace brulon;

namespace {

constexpr int kRepeats = 5;

// A peso collection `tc<n>` paying half of each of `lines` invoices of 1160
// (IVA 16 % and IEPS 8 % on one line each).
void Seed(test::ScratchDatabases& db, int lines) {
  // Both sizes are seeded into the same database, so the line count is part of every id: invoice 7
  // of the small collection is 'b20-7', its electronic invoice 'eb20-7', its tax line 'db20-7' and
  // its treasury line 'tb20-7'.
  const auto C = TSchemaDatabase::Company;
  const std::string n = std::to_string(lines), prefix = "b" + n + "-";
  db.Exec(C, "INSERT INTO purchases_sales_master (Id, Company, Type_Code, Status, Total_Amount) "
             "SELECT CONCAT('" + prefix + "', seq), 'co1', 'SI', 70, 1160 FROM seq_1_to_" + n);
  db.Exec(C, "INSERT INTO electronic_invoice (Id, Company, Source_Id, Currency_Id, Total_Amount, Status) "
             "SELECT CONCAT('e" + prefix + "', seq), 'co1', CONCAT('" + prefix + "', seq), 'MXN', 1160, 70 "
             "FROM seq_1_to_" + n);
  // Both taxes sit on one detail line, in the first and second tax positions, so each grouped read
  // needs a UNION of two halves to see them.
  db.Exec(C, "INSERT INTO electronic_invoice_detail (Id, Electronic_Invoice_Id, Company, Line, "
             "Impuestos_Traslado1_Clave, Impuestos_Traslado1_Porcentaje, Impuestos_Traslado1_TipoFactor, "
             "Impuestos_Traslado1_Base, Impuestos_Traslado1_Importe, Impuestos_Traslado2_Clave, "
             "Impuestos_Traslado2_Porcentaje, Impuestos_Traslado2_TipoFactor, Impuestos_Traslado2_Base, "
             "Impuestos_Traslado2_Importe) SELECT CONCAT('d" + prefix + "', seq), CONCAT('e" + prefix + "', seq), "
             "'co1', 1, '002', 0.16, 'Tasa', 1000, 160, '003', 0.08, 'Tasa', 1000, 80 FROM seq_1_to_" + n);
  // The collection's amount is the sum of its lines: 580 x 20 = 11600 for 'tc20'.
  db.Exec(C, "INSERT INTO treasury_master (Id, Company, Type_Code, Status, Currency_Id, Treasury_Amount, "
             "Currency_Exchange) VALUES ('tc" + n + "', 'co1', 'TrCo', 70, 'cmxn', " + std::to_string(580 * lines) +
             ", 1)");
  db.Exec(C, "INSERT INTO treasury_detail (Id, Treasury_Id, Company, Line, Purchases_Sales_Id, Amount) "
             "SELECT CONCAT('t" + prefix + "', seq), 'tc" + n + "', 'co1', seq, CONCAT('" + prefix + "', seq), 580 "
             "FROM seq_1_to_" + n);
}

// For gateway answers, which begin with "OK" on success. CreateSatPayment20 reports success
// differently and is tested in main.
void Check(const std::string& result) {
  if (!result.starts_with("OK")) {
    std::fprintf(stderr, "%s\n", result.c_str());
    std::exit(1);
  }
}

// The same rows by bare statements: each grouped read once, the lines in one INSERT.
void Baseline(TZRKUserSession& session, int lines, int run) {
  const std::string n = std::to_string(lines), prefix = "b" + n + "-";
  // The run number keeps the ids of repeated runs apart ('m20-0', 'm20-1'), since nothing is
  // deleted between them.
  const std::string master = "m" + n + "-" + std::to_string(run);
  // Counter, master, lines and final update share one transaction, so the disk pays for one commit
  // a record rather than one a statement.
  Check(session.ExecuteQuery("START TRANSACTION"));
  // Taken for its cost alone: the new value isn't read back, and the record's number below is the
  // run index.
  Check(session.ExecuteQuery(
      "UPDATE *database*.next_numbers SET Sat_Payments = Sat_Payments + 1 WHERE Company = 'co1'"));
  Check(session.ExecuteQuery("INSERT INTO *database*.sat_payments_master (Id, Version, Serie, Numero, MonedaP, Monto, "
                             "MontoTotalPagos, Status, Treasury_Id, Company) VALUES ('" + master + "', '2.0', 'PA', " +
                             std::to_string(run) + ", 'MXN', 580, 580, 10, 'tc" + n + "', 'co1')"));
  // Grows by one value list a line and is sent once after the loop, so 200 lines still cost a
  // single INSERT.
  std::string insert =
      "INSERT INTO *database*.sat_payments_detail (Id, Linea, electronic_invoice_id, EquivalenciaDR, NumParcialidad, "
      "ImpSaldoAnt, ImpPagado, ImpSaldoInsoluto, sat_payment_id, Company, ObjetoImpDR, TrasladoBaseDR1, "
      "TrasladoImpuestoDR1, TrasladoTipoFactorDR1, TrasladoTasaOCuotaDR1, TrasladoImporteDR1, TrasladoBaseDR2, "
      "TrasladoImpuestoDR2, TrasladoTipoFactorDR2, TrasladoTasaOCuotaDR2, TrasladoImporteDR2) VALUES ";
  for (int line = 1; line <= lines; ++line) {
    const std::string l = std::to_string(line);
    // The rows read here aren't used. The read is what is being timed, and the figures below are
    // literals that fit the seeded invoices.
    TQuery taxes{"taxes"};
    Check(session.OpenDataset(taxes,
                              "SELECT Impuestos_Traslado1_Clave, Impuestos_Traslado1_Porcentaje, "
                              "Impuestos_Traslado1_TipoFactor, SUM(Impuestos_Traslado1_Base), "
                              "SUM(Impuestos_Traslado1_Importe) FROM *database*.electronic_invoice_detail "
                              "WHERE Electronic_Invoice_Id = '*currentid*' GROUP BY 1, 2, 3 UNION ALL "
                              "SELECT Impuestos_Traslado2_Clave, Impuestos_Traslado2_Porcentaje, "
                              "Impuestos_Traslado2_TipoFactor, SUM(Impuestos_Traslado2_Base), "
                              "SUM(Impuestos_Traslado2_Importe) FROM *database*.electronic_invoice_detail "
                              "WHERE Electronic_Invoice_Id = '*currentid*' GROUP BY 1, 2, 3",
                              "", "e" + prefix + l, "baseline"));
    // Half of 1160 is paid, so 580 remains and half of each tax position is carried: base 500 with
    // 80 at 16 % and 40 at 8 %. The comma goes before every list but the first.
    insert += std::string(line > 1 ? "," : "") + "('" + master + "-" + l + "', " + l + ", 'e" + prefix + l +
              "', 1, 1, 1160, 580, 580, '" + master + "', 'co1', '02', 500, '002', 'Tasa', 0.16, 80, 500, '003', "
              "'Tasa', 0.08, 40)";
  }
  Check(session.ExecuteQuery(insert));
  TQuery figures{"figures"};
  // All lines share the same rates, so 20 lines come back as two rows: 20 x 80 = 1600 on a base of
  // 10000 for the first tax, and 20 x 40 = 800 on 10000 for the second.
  Check(session.OpenDataset(figures,
                            "SELECT EquivalenciaDR, TrasladoImpuestoDR1, TrasladoTasaOCuotaDR1, TrasladoTipoFactorDR1, "
                            "SUM(TrasladoImporteDR1), SUM(TrasladoBaseDR1) FROM *database*.sat_payments_detail "
                            "WHERE sat_payment_id = '*currentid*' GROUP BY 1, 2, 3, 4 UNION ALL "
                            "SELECT EquivalenciaDR, TrasladoImpuestoDR2, TrasladoTasaOCuotaDR2, TrasladoTipoFactorDR2, "
                            "SUM(TrasladoImporteDR2), SUM(TrasladoBaseDR2) FROM *database*.sat_payments_detail "
                            "WHERE sat_payment_id = '*currentid*' GROUP BY 1, 2, 3, 4",
                            "", master, "baseline"));
  Check(session.ExecuteQuery("UPDATE *database*.sat_payments_master SET TrasladoBaseP1 = 500, TrasladoImpuestoP1 = "
                             "'002', TotalTrasladosBaseIVA16 = 500, TotalTrasladosImpuestoIVA16 = 80 WHERE Id = '" +
                             master + "'"));
  Check(session.ExecuteQuery("COMMIT"));
}

// Returns the shortest of kRepeats runs in seconds. Nothing is reset between them: each run adds
// its records to the tables, and it gets its index so that it can make ids of its own.
template <typename F>
double BestSeconds(F&& run) {
  double best = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run(i);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_payment_records: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  const auto C = TSchemaDatabase::Company;
  // The seeded collections point to this currency by its id 'cmxn'.
  db->Exec(C, "INSERT INTO currencies (Id, Company, Code, SAT_Moneda_Id) VALUES ('cmxn', 'co1', 'MXN', 'MXN')");
  // The baseline raises the counter with a plain UPDATE, which changes nothing unless the
  // company's row is already there.
  db->Exec(C, "INSERT INTO next_numbers (Id, Company, Sat_Payments) VALUES ('n1', 'co1', 0)");
  TZRKServerController controller;
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(C), "co1", "Bench", "ent1");
  TProcessTreasury treasury;
  treasury.SetZRKUserSession(&session);

  // Seeding comes before both timed calls, so its cost is in neither. The rows of the 20-line
  // collection are still in the tables when the 200-line one runs.
  for (int lines : {20, 200}) {
    Seed(*db, lines);
    const std::string collection = "tc" + std::to_string(lines);
    // The run index is ignored: each repetition asks for the record of the same collection again.
    const double records = BestSeconds([&](int) {
      const std::string result = treasury.CreateSatPayment20(collection);
      // Here an empty string means success and any text is the error, the reverse of what Check
      // expects.
      if (!result.empty()) {
        std::fprintf(stderr, "%s\n", result.c_str());
        std::exit(1);
      }
    });
    const double baseline = BestSeconds([&](int run) { Baseline(session, lines, run); });
    // The figures per line show how the cost grows: 10 ms at 20 lines and 100 ms at 200 are both
    // 0.5 ms a line, while a fixed cost would make the larger size cheaper per line.
    std::printf("%3d lines: CreateSatPayment20 %.2f ms (%.3f ms per line), bare SQL %.2f ms (%.3f ms per line), "
                "ratio %.2f (aim: 4.00 or less at 200 lines)\n",
                lines, records * 1e3, records * 1e3 / lines, baseline * 1e3, baseline * 1e3 / lines,
                records / baseline);
  }
  // Counts the baseline's records too, since they also carry Version '2.0': five runs of two sizes
  // give ten from that side alone.
  std::printf("records written: %s\n",
              db->Scalar(C, "SELECT COUNT(*) FROM sat_payments_master WHERE Version = '2.0'").value_or("?").c_str());
  return 0;
}
