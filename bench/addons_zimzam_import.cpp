// The Zimzam add-on's sales-order import against one multi-row INSERT of
// the same orders and lines, in the same run: a 2,000-line invoicing report
// of statement lines of one known customer, with the API server stand-in
// answering every recalculation at once, against one INSERT statement of
// those 4,000 rows. Prints lines per minute and the ratio; aim: within 10
// times. Needs the local server (eval "$(scripts/db-env.sh)"); without one
// it says so and exits 0.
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

#include "addons/zimzam/addon_Zimzam_processUtilities.h"
#include "api_standin/api_standin.h"
#include "base/value.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "net/rest_client.h"
#include "office/zip_helpers.h"
#include "run_times.h"

#include "bench_server.h"

using namespace brulon;

namespace {

// Each report line becomes one order with one line, so both sides store 4,000 rows. The label
// given to PrintRatio in main names 2,000 and has to follow a change here.
constexpr int kLines = 2000;

// State shared by main and the benchmarks. The add-on is given the session's address and the
// session the controller's, so the add-on stays last and the controller ahead of the session:
// destruction runs from the bottom up.
struct Bench {
  brulon::bench::TBenchServer server;
  std::string company_db, temp_dir, zip, insert_sql;
  TZRKServerController controller;
  TZRKUserSession session;
  TApiStandin standin;
  Taddon_Zimzam_processUtilities zimzam;
  // Source of the queue ids q1, q2 and so on; Clear does not delete queue rows, so numbers must
  // not come back within a run.
  int queued = 0;
};

// Filled in at the end of the setup in main and used unchecked by Clear and both benchmarks.
Bench* g_bench = nullptr;

// Returns the file byte for byte, or an empty string when it cannot be opened.
std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Leaves the xlsx in the folder and returns a zip of it. The zip is made once and attached anew
// for each pass.
std::string Workbook(const std::string& file) {
  // Must stay in step with the cells below: the position in this list decides the column of both.
  const std::vector<std::string> headings = {
      "Invoice Application No.", "Statement No.", "Currency", "Payment Terms", "Tax Type-Tax Rate(1)",
      "Invoice Recipient Email", "Account Tax No1", "Adv Tax No1", "Adv Email", "Postal Code", "Printing Note",
      "Invoice Scenario", "Customer Name on Invoice", "Account Id", "Invoiced Amount"};
  lxw_workbook* workbook = workbook_new(file.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Report");
  for (size_t c = 0; c < headings.size(); ++c)
    worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headings[c].c_str(), nullptr);
  for (int i = 1; i <= kLines; ++i) {
    // Tax id, postal code and name are those of the seeded customer c1. Statement and application
    // numbers differ on each line. The amount includes the tax: 116.00 at 16 percent is 100 plus
    // 16, the figures InsertStatement writes.
    const std::vector<std::string> cells = {"INV-" + std::to_string(i), "ST-" + std::to_string(i), "MXN",
                                            "Payment due in 30 days from the invoice date.", "VAT-16%",
                                            "pay@client.mx", "CLI010101AAA", "", "", "06600", "Nota",
                                            "Statement Invoicing", "Cliente", "", "116.00"};
    for (size_t c = 0; c < cells.size(); ++c)
      worksheet_write_string(sheet, static_cast<lxw_row_t>(i), static_cast<lxw_col_t>(c), cells[c].c_str(), nullptr);
  }
  // The file is complete only after this call, which also frees the workbook, so reading it back
  // comes second.
  workbook_close(workbook);
  return WriteZipEntries({{"reporte.xlsx", ReadBytes(file)}});
}

// The same orders and lines the import writes, as one statement.
std::string InsertStatement(TZRKServerController& ids) {
  // Column order is the contract with the values appended in the loop; a new column needs its
  // value at the same position.
  std::string orders =
      "INSERT INTO purchases_sales_master (Id, Company, Type_Code, Number, DateTime, Serie_Id, Our_Reference, "
      "Your_Reference, xx_Account_Id, Total_Amount, Total_Subtotal, Total_Tax_Sales, Currency_Id, Currency_Exchange, "
      "Customer_Supplier_Contact_Legal_Entity_Id, SAT_MetodoPago_Id, SAT_FormaPago_Id, SAT_UsoCFDI_Id, "
      "GL_Account_Receivable_Payable_Id, Notes, email, Business_Unit_Id, Payment_Conditions, User_Field10, "
      "xx_Create_SI, Status) VALUES ";
  std::string lines =
      "INSERT INTO purchases_sales_detail (Id, Company, Purchases_Sales_Id, Line, Item_Id, Quantity, "
      "BaseItem_Currency_Id, BaseItem_Currency_Exchange, BaseItem_Unit_Cost_Price, Document_Unit_Cost_Price, "
      "Document_Subtotal, Document_Total_Amount, Local_Unit_Cost_Price, Document_Tax_Sales1_Id, "
      "Document_Tax_Sales1_Percentage, Document_Tax_Sales1_Amount, Document_Tax_Sales1_Base, "
      "Document_Tax_Sales1_Impuestos, Document_Tax_Sales1_TipoFactor, Document_Tax_Sales_Total, Auxiliary_Account_Id, "
      "Auxiliary_Business_Unit_Id, Auxiliary_Contact_Id, SAT_ClaveProdServ, SAT_ClaveUnidad) VALUES ";
  for (int i = 1; i <= kLines; ++i) {
    // Made first because both rows need it: the order as its Id, the line as Purchases_Sales_Id.
    const std::string order = ids.NewId10();
    const std::string n = std::to_string(i);
    // NOW() is left for the server to evaluate. The ids s1, mxn, c1 and bu1 and the account gl-rec
    // are those set up in main, by the seed or by the add-on's parameters.
    orders += std::string(i > 1 ? "," : "") + "('" + order + "','co1','SO'," + n + ",NOW(),'s1','INV-" + n +
              "','ST-" + n + "','',116,100,16,'mxn',1,'c1','PPD','99','G01','gl-rec','Nota','pay@client.mx','bu1',"
              "'30 Días | ','',10,10)";
    // The tax fields hold together: base 100 at 0.16 gives 16, and 100 plus 16 is the line total
    // of 116.
    lines += std::string(i > 1 ? "," : "") + "('" + ids.NewId10() + "','co1','" + order +
             "',1,'i1',1,'mxn',1,100,100,100,116,100,'t16',0.16,16,100,'002','Tasa',16,'gl-line','bu1','c1',"
             "'80141600','E48')";
  }
  return orders + "; " + lines;
}

// Brings both tables and the order counter back to the start before a pass. The prepared INSERT
// has fixed ids, so its earlier rows must be gone before it runs again.
bool Clear() {
  return g_bench->server.Run("USE `" + g_bench->company_db +
                             "`; DELETE FROM purchases_sales_master; DELETE FROM purchases_sales_detail; "
                             "UPDATE next_numbers SET Sales_Order = 0");
}

// Only the prepared text is timed. It was composed in main, and the clearing runs with the clock
// stopped.
void BM_MultiRowInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!Clear()) return state.SkipWithError(g_bench->server.problem.c_str());
    state.ResumeTiming();
    if (!g_bench->server.Run(g_bench->insert_sql)) return state.SkipWithError(g_bench->server.problem.c_str());
  }
  // Counts report lines, not stored rows: 2,000 a pass, though each line means an order and an
  // order line.
  state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_CreateSO(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (!Clear()) return state.SkipWithError(g_bench->server.problem.c_str());
    // The same text serves as queue id and, with an a in front, as attachment id: q1 and aq1.
    const std::string id = "q" + std::to_string(++g_bench->queued);
    g_bench->session.InsertRow("process", {{"Id", Value(id)}, {"Company", Value("co1")},
                                           {"Process_Type", Value("Addons")}, {"Parameters_0", Value("CreateSO")},
                                           {"Status", Value(10)}});
    // Link_Id points at the queue row written just before. Both inserts are outside the measured
    // time, so sending the zip is not counted.
    g_bench->session.InsertRow("attachments", {{"Id", Value("a" + id)}, {"Link_Id", Value(id)},
                                               {"Company", Value("co1")}, {"File_Name", Value("reporte.zip")},
                                               {"File", Value::Blob(g_bench->zip)}});
    state.ResumeTiming();
    // The one timed call; it gets the queue id and returns a text, where anything but OK stops the
    // benchmark.
    const std::string answer = g_bench->zimzam.CreateSI(id);
    // Every line repeats no statement number of the sheet, so each order is clean.
    if (answer != "OK") return state.SkipWithError(answer.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench bench;
  brulon::bench::TBenchServer& server = bench.server;
  if (!server.Connect()) {
    std::printf("addons_zimzam_import: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  const std::string prefix = "brbzimzam_" + std::to_string(getpid());
  const std::string global_db = prefix + "_global";
  bench.company_db = prefix + "_company";
  server.Create(global_db, SchemaDdl(TSchemaDatabase::Global));
  server.Create(bench.company_db, SchemaDdl(TSchemaDatabase::Company));
  std::string temp_template = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  // A failed Create is noticed here through server.problem, and then mkdtemp is not called.
  // Otherwise mkdtemp writes the real name over the X characters.
  if (!server.problem.empty() || !mkdtemp(temp_template.data())) {
    std::printf("addons_zimzam_import: setup failed: %s\n", server.problem.c_str());
    return 1;
  }
  bench.temp_dir = temp_template;
  // The ids are short and fixed because InsertStatement and the parameters below repeat them. The
  // customer has the tax id, name and postal code that the report carries, and the tax row the
  // same 16 percent.
  server.Run("USE `" + bench.company_db + "`; INSERT INTO legal_entities (Id, Company) VALUES ('co1', 'co1');"
             "INSERT INTO contacts_legal_entities (Id, Company, Tax_Id, Name, Zip_Code, SAT_MetodoPago_Id, "
             "SAT_FormaPago_Id, SAT_UsoCFDI_Id) VALUES ('c1', 'co1', 'CLI010101AAA', 'Cliente', '06600', 'PPD', '99', "
             "'G01');"
             "INSERT INTO currencies (Id, Company, Code, Local_Currency) VALUES ('mxn', 'co1', 'MXN', 1);"
             "INSERT INTO taxes (Id, Company, Tax_Type, Percentage, SAT_Impuesto_Id, SAT_TipoFactor, "
             "SAT_TasaOCuota_ValorMaximo) VALUES ('t16', 'co1', 'IVA', 16, '002', 'Tasa', 0.16);"
             "INSERT INTO series (Id, Company, Serie) VALUES ('s1', 'co1', 'CFDI');"
             "INSERT INTO items (Id, Company, Measurement_Id, SAT_ClaveProdServ_Id) VALUES ('i1', 'co1', 'm1', "
             "'80141600');"
             "INSERT INTO measurements (Id, Company, SAT_ClaveUnidad_Id) VALUES ('m1', 'co1', 'E48');"
             "INSERT INTO next_numbers (Id, Company, Sales_Order) VALUES ('n1', 'co1', 0)");
  if (!server.problem.empty()) {
    std::printf("addons_zimzam_import: seed failed: %s\n", server.problem.c_str());
    return 1;
  }
  bench.zip = Workbook(bench.temp_dir + "/reporte.xlsx");
  bench.insert_sql = "USE `" + bench.company_db + "`; " + InsertStatement(bench.controller);

  // Started before its address is read by Host() further down.
  bench.standin.Start();
  bench.standin.SetMasterPin("bench-pin");
  {
    std::ofstream ini(bench.temp_dir + "/server.ini");
    ini << "[BrulonBackEnd]\nAPIRestServer_MasterPIN=bench-pin\n";
  }
  bench.controller.SetConfigDirectory(bench.temp_dir + "/");
  bench.controller.SetTempDirectory(bench.temp_dir + "/");
  TZRKDBConnectionProperties& properties = bench.session.ZRKDatabase().DBConnectionProperties();
  // Fills in the server's details; GlobalDatabase is set separately, and both must come before
  // DBConnect.
  server.ApplyTo(properties);
  properties.GlobalDatabase = global_db;
  bench.session.ZRKDatabase().DBConnect();
  bench.session.SetZRKServerController(&bench.controller);
  bench.session.LoginEntity(bench.company_db, "co1", "Bench", "ent1");
  // The same account, business unit and item ids stand in InsertStatement, so the baseline stores
  // the values the import is configured with.
  bench.session.ParametersDatabaseSet(
      "[ZIMZAM]\nContactGroupToComplete=COMPLETAR\nStatementReceivableAccountId=gl-rec\nBusinessUnitId=bu1\n"
      "InvoicedItemId=i1\nLineAccountId=gl-line\n");
  bench.session.RestClient().SetHost(bench.standin.Host());
  bench.zimzam.SetZRKUserSession(&bench.session);
  g_bench = &bench;

  // Two passes each. That number shows up in the reported names, which the Time and PrintRatio
  // calls below repeat letter for letter.
  benchmark::RegisterBenchmark("BM_MultiRowInsert", BM_MultiRowInsert)->Iterations(2)->UseRealTime();
  benchmark::RegisterBenchmark("BM_CreateSO", BM_CreateSO)->Iterations(2)->UseRealTime();
  brulon::bench::TRunTimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double per_run = reporter.Time("BM_CreateSO/iterations:2/real_time");
  // The time is taken as nanoseconds, of which a minute has 60e9: a pass of 4 seconds gives 2000 *
  // 60e9 / 4e9, or 30,000 lines per minute. The check above keeps a zero time out of the division.
  if (per_run > 0) std::printf("CreateSO: %.0f lines per minute\n", kLines * 60e9 / per_run);
  reporter.PrintRatio("CreateSO of a 2,000-line report", "BM_CreateSO/iterations:2/real_time",
                      "BM_MultiRowInsert/iterations:2/real_time", "lines");
  std::printf("(aim: within 10 times)\n");
  benchmark::Shutdown();
  // Cleared after the last benchmark and before bench is destroyed at the end of main.
  g_bench = nullptr;
  // Takes the error instead of an exception, so leftovers in the folder do not change the exit
  // code.
  std::error_code ignored;
  std::filesystem::remove_all(bench.temp_dir, ignored);
  return 0;
}
