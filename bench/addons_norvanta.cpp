// The norvanta add-on's import against one multi-row INSERT of the same rows,
// in the same run: a 5,000-row workbook of paid supplier invoices, checked as
// a whole and imported as 5,000 purchase invoices with one line each (10,000
// rows), against one INSERT statement of those 10,000 rows. Aim: within 5
// times. Needs the local server (eval "$(scripts/db-env.sh)"); without one it
// says so and exits 0.
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "addons/norvanta/addon_norvanta_processFiles.h"
#include "base/value.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "office/zip_helpers.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

// Sizes the seeded electronic invoices, the workbook and the INSERT alike, so both sides handle
// the same invoices. The label passed to PrintRatio in main spells out 5,000 and has to be changed
// along with it.
constexpr int kRows = 5000;

// Everything the two benchmarks share. main builds it on its stack and hands the session the
// controller's address and the add-on the session's. Members are destroyed in reverse order, so
// the add-on goes before the session and the session before the controller; keep that order when
// adding members.
struct Bench {
  brulon::bench::TBenchServer server;
  std::string company_db, temp_dir, zip, insert_sql;
  TZRKServerController controller;
  TZRKUserSession session;
  Taddon_norvanta_processFiles norvanta;
  // Numbers the queue rows q1, q2 and so on. Clear leaves process and attachments alone, so a
  // repeated number would meet a row from an earlier pass.
  int queued = 0;
};

// Benchmark functions receive only the state, so they reach the shared objects here. It is null
// until main has finished the setup, and the functions use it without a check.
Bench* g_bench = nullptr;

// Binary mode keeps the bytes of the xlsx as they are on disk. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pads the number to eight digits, so 7 gives 00000007-0000-4000-8000-000000000000: 36 characters,
// which fit the buffer with the closing zero. The seed, the workbook and the INSERT all take their
// UUIDs from here, which is what makes row i agree in all three.
std::string Uuid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08d-0000-4000-8000-000000000000", i);
  return text;
}

// Writes the sheet to the given path, reads the finished file back and returns it packed as a zip
// in memory. The folder must exist already.
std::string Workbook(const std::string& file) {
  // Cells are placed by position, so this list and the cells below must keep the same order and
  // length.
  const std::vector<std::string> headings = {
      "Contacto", "UUID", "Producto", "U.Negocio", "Proyecto", "Cuenta", "Cuenta_por_pagar", "Cuenta_de_banco",
      "Fecha_Póliza", "Referencia", "Descripción", "Subtotal", "IVA", "Total", "Tipo_pago", "Referencia_Pago",
      "Fecha_pago", "Monto_pago"};
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Hoja1");
  for (size_t c = 0; c < headings.size(); ++c)
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headings[c].c_str(), nullptr);
  // Sheet rows count from 0 and the headings take row 0, so data row i lands on sheet row i.
  for (int i = 1; i <= kRows; ++i) {
    // The codes point at rows seeded in main: contact c1, item i1, accounts 6000-01 and 2100-01,
    // bank account 0123. Amounts are texts with a thousands comma and add up: 1,000.00 plus 160.00
    // is 1,160.00, which is also the amount paid.
    const std::vector<std::string> cells = {"c1", Uuid(i), "i1", "bu1", "pr1", "6000-01", "2100-01", "0123",
                                            "15/02/2024", "F-" + std::to_string(i), "Servicio", "1,000.00", "160.00",
                                            "1,160.00", "03", "TR-" + std::to_string(i), "16/02/2024", "1,160.00"};
    for (size_t c = 0; c < cells.size(); ++c)
      worksheet_write_string(sheet, static_cast<lxw_row_t>(i), static_cast<lxw_col_t>(c), cells[c].c_str(), nullptr);
  }
  // Closing is what writes the file and frees the workbook, so the bytes can be read only after it
  // and neither pointer may be used again.
  workbook_close(workbook);
  return WriteZipEntries({{"facturas.xlsx", ReadBytes(file)}});
}

// The same 10,000 rows the import writes, as one statement.
std::string InsertStatement(TZRKServerController& ids) {
  // The values are appended by position in the loop below; a column added here needs its value at
  // the same place there.
  std::string masters =
      "INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Our_Reference, Your_Reference, "
      "Description, Customer_Supplier_Contact_Legal_Entity_Id, Currency_Id, Currency_Exchange, Total_Subtotal, "
      "Total_Tax_Sales, Total_Tax_Retentions, Total_Amount, Treasury_Paid, Treasury_Type, Treasury_Check_Number, "
      "Treasury_Source_Bank_Id, Treasury_Source_Bank_Account, Treasury_Source_Our_Account_Id, Treasury_Date, "
      "Treasury_Amount, Treasury_Beneficiary, Treasury_Beneficiary_Tax_Id, GL_Account_Receivable_Payable_Id, Status) "
      "VALUES ";
  std::string lines =
      "INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Item_Id, Description, Measure_Id, "
      "Quantity, BaseItem_Currency_Id, BaseItem_Currency_Exchange, BaseItem_Unit_Cost_Price, Document_Unit_Cost_Price, "
      "Document_Subtotal, Local_Unit_Cost_Price, Document_Discount_Amount, Document_Total_Amount, "
      "Document_Tax_Sales1_Id, Document_Tax_Sales1_Amount, Document_Tax_Sales_Total, Auxiliary_Account_Id, "
      "Auxiliary_Business_Unit_Id, Auxiliary_Project_Id, Auxiliary_Contact_Id, SAT_Cfdi_UUID, SAT_Cfdi_TaxId, "
      "SAT_Cfdi_Id) VALUES ";
  for (int i = 1; i <= kRows; ++i) {
    // Drawn before either row is built, because the header uses it as its Id and the line as its
    // Purchases_Sales_Id.
    const std::string master = ids.NewId10();
    masters += std::string(i > 1 ? "," : "") + "('" + master + "','co1','PI'," + std::to_string(i) +
               ",'2024-02-15','F-" + std::to_string(i) + "','F-" + std::to_string(i) +
               "','Servicio','c1','cur1',1,1000,160,0,1160,1,'03','TR-" + std::to_string(i) +
               "','b1','0123','oa1','2024-02-16',1160,'Proveedor','SUP010101AAA','a2',10)";
    lines += std::string(i > 1 ? "," : "") + "('" + ids.NewId10() + "','co1','" + master +
             "',1,'i1','Servicio','pza',1,'cur1',1,1000,1000,1000,1000,0,1160,'t16',160,160,'a1','bu1','pr1','c1','" +
             Uuid(i) + "','SUP010101AAA','e" + std::to_string(i) + "')";
  }
  // Headers and lines travel in one string, so a timed pass is a single Run call.
  return masters + "; " + lines;
}

// Empties both target tables and sets the invoice counter back to 0, so each pass starts alike.
// The insert text carries fixed ids, and a second pass without this would meet its own rows. The
// seeded master data stays.
bool Clear() {
  return g_bench->server.Run("USE `" + g_bench->company_db +
                             "`; DELETE FROM purchases_sales_master; DELETE FROM purchases_sales_detail; "
                             "UPDATE next_numbers SET Purchase_Invoice = 0");
}

// The baseline. Clearing happens with the clock stopped, and the text was built in main, so only
// sending and executing it is timed.
void BM_MultiRowInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!Clear()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    if (!g_bench->server.Run(g_bench->insert_sql)) return state.SkipWithError(g_bench->server.problem.c_str());
  }
  // Two rows per invoice, one header and one line: 5,000 invoices count as 10,000 items a pass.
  state.SetItemsProcessed(state.iterations() * kRows * 2);
}

void BM_CreatePIs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!Clear()) return state.SkipWithError(g_bench->server.problem.c_str());
    const std::string id = "q" + std::to_string(++g_bench->queued);
    // The queue row and its attachment are written while the clock is stopped. CreatePIs is given
    // only the id; the workbook hangs on it through the attachment's Link_Id.
    g_bench->session.InsertRow("process", {{"Id", Value(id)}, {"Company", Value("co1")},
                                           {"Process_Type", Value("Addons")}, {"Parameters_0", Value("CreatePIs")},
                                           {"Status", Value(10)}});
    g_bench->session.InsertRow("attachments", {{"Id", Value("a" + id)}, {"Link_Id", Value(id)},
                                               {"Company", Value("co1")}, {"File", Value::Blob(g_bench->zip)}});
    state.ResumeTiming();
    const std::string answer = g_bench->norvanta.CreatePIs(id);
    // Any answer other than OK ends the benchmark with that answer as its message, so a failed
    // import does not pass for a fast one.
    if (answer != "OK") return state.SkipWithError(answer.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kRows * 2);
}

}  // namespace

// Returns 0 when no server answers, so a machine without one does not count as a failure, and 1
// when the databases, the folder or the seed fail.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  brulon::bench::TBenchServer& server = bench.server;
  if (!server.Connect()) {
    std::printf("addons_norvanta: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  // The process id keeps the databases and folder of two simultaneous runs apart.
  const std::string prefix = "brbnorvanta_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  // Errors of both Create calls collect in server.problem and are tested first, so no folder is
  // made when a database failed. mkdtemp replaces the X characters in place, which is why the
  // string is not const.
  if (!server.problem.empty() || !mkdtemp(temp_template.data())) {
    std::printf("addons_norvanta: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  bench.temp_dir = temp_template;
  // One electronic invoice for each workbook row, e1 to e5000, with the tax id that contact c1
  // also has.
  std::string cfdis = "INSERT INTO electronic_invoice (Id, Company, UUID, Sender_TaxId, Currency_Id) VALUES ";
  for (int i = 1; i <= kRows; ++i)
    cfdis += std::string(i > 1 ? "," : "") + "('e" + std::to_string(i) + "','co1','" + Uuid(i) + "','SUP010101AAA','MXN')";
  // InsertStatement holds the ids these rows resolve to: account 6000-01 is a1, 2100-01 is a2, and
  // bank account 0123 is oa1 at bank b1. Change a code or id here and the workbook and that
  // statement must follow.
  server.Run("USE `" + bench.company_db + "`; " + cfdis +
             "; INSERT INTO legal_entities (Id, Company) VALUES ('co1', 'co1');"
             "INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name) VALUES ('c1', 'co1', 'SUP010101AAA', "
             "'Proveedor'); INSERT INTO currencies (Id, Company, Code, Local_Currency) VALUES ('cur1', 'co1', 'MXN', 1);"
             "INSERT INTO items (Id, Company, Measurement_Id) VALUES ('i1', 'co1', 'pza');"
             "INSERT INTO business_units (Id, Company) VALUES ('bu1', 'co1');"
             "INSERT INTO projects (Id, Company) VALUES ('pr1', 'co1');"
             "INSERT INTO gl_accounts (Id, Company, Account) VALUES ('a1', 'co1', '6000-01'), ('a2', 'co1', '2100-01');"
             "INSERT INTO treasury_our_account (Id, Company, Account_Number, Bank_Id) VALUES ('oa1', 'co1', '0123', 'b1');"
             "INSERT INTO taxes (Id, Company, Tax_Type, Percentage) VALUES ('t16', 'co1', 'IVA', 16);"
             "INSERT INTO next_numbers (Id, Company, Purchase_Invoice) VALUES ('n1', 'co1', 0)");
  if (!server.problem.empty()) {
    std::printf("addons_norvanta: seed failed: %s\n", server.problem.c_str());
    return 1;
  }
  bench.zip = Workbook(bench.temp_dir + "/facturas.xlsx");
  // Built once, ahead of the runs, so that composing the long text costs no measured time.
  bench.insert_sql = "USE `" + bench.company_db + "`; " + InsertStatement(bench.controller);

  bench.controller.SetTempDirectory(bench.temp_dir + "/");
  // A reference into the session's own settings: what is set through it must be in place before
  // DBConnect below.
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  bench.norvanta.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // The fixed iteration count and the real-time option become part of the reported name, as in
  // BM_CreatePIs/iterations:2/real_time. The names given to PrintRatio must change with them.
  benchmark::RegisterBenchmark("BM_MultiRowInsert", BM_MultiRowInsert)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("BM_CreatePIs", BM_CreatePIs)->Iterations(2)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("CreatePIs of a 5,000-row workbook", "BM_CreatePIs/iterations:2/real_time",
                      "BM_MultiRowInsert/iterations:2/real_time", "rows");
  std::printf("(aim: within 5 times)\n");
  benchmark::Shutdown();
  g_bench = nullptr;
  // With an error code remove_all does not throw on a file system error, so a folder that cannot
  // be deleted does not turn a finished run into a failure.
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
