// The falbrook add-on's journal export of one month of imported journals of
// ten lines (every fifth line with a CFDI document row, every tenth with a
// foreign invoice, every eighth with a check), against its floor: the least
// work that writes the same rows in the same units. The staged export
// (FLB_GLTit2's master stage, then FLB_GLTit4's set-based stage) against the
// bare statements that write its batch, masters and links 500 journals a
// unit and then the month's lines, documents, payments, marks, release and
// row end in one; the single step (the FLB_GLTit row run after run, as the
// server runs it) against the month's lines read once and each unit of 1,000
// journals (batch, masters, lines, documents, payments, marks) sent in one
// round trip, the row closed at the end. The floors copy the staged rows by
// one INSERT ... SELECT a table from literal rows of record ids taken from
// the project's generator as the path takes them, sent with the bare client
// library. Both start from the same seeded tables, must write the same rows,
// and take turns (see floor_bench.h); at 10,000 and 100,000 lines, or
// `--size N` journals. Aims: staged within 2 times its floor, single step
// within 5 times. Needs the local server (eval "$(scripts/db-env.sh)");
// without one it says so and exits 0. Record ids come from a generator that
// claims its digits in the global database, as a server's do: the single
// step needs one per line and per document row, more than the 10,000 a
// second of one pair.
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "addons/falbrook/falbrook_addon.h"
#include "addons/falbrook/falbrook_steps.h"
#include "db/database_id_claims.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/user_session.h"

#include "bench_server.h"
#include "floor_bench.h"

using namespace brulon;

namespace {

constexpr int kJournals = 1000;
constexpr int kLinesPerJournal = 10;
constexpr size_t kMasterBlock = 500;   // the master stage's unit
constexpr size_t kSingleBlock = 1000;  // the single step's unit
constexpr auto C = TSchemaDatabase::Company;

const std::vector<std::string> kWrittenTables = {
    "gl_journals_import_detail", "gl_batches",   "gl_journals_master",         "gl_journals_detail",
    "gl_journals_detail_documents", "gl_journals_detail_payments", "process"};
// Compared without record ids, the ids that point to them and clock times.
const std::vector<bench::TWrittenTable> kCompared = {
    {"gl_journals_import_detail", {"Id_Journal"}},
    {"gl_batches", {}},
    {"gl_journals_master", {"Id", "Reference", "Last_Edit_Date", "Last_Edit_Time"}},
    {"gl_journals_detail", {"Id", "Id_Journal", "Last_Edit_Date", "Last_Edit_Time"}},
    {"gl_journals_detail_documents", {"Id", "Id_Detail"}},
    {"gl_journals_detail_payments", {"Id", "Id_Detail"}},
    {"process", {"Delivery_DateTime"}}};

// `journals` journals of the month 2024-05, and the queue rows of the
// master stage (qm), the set-based stage (qd) and the single step (qs).
void Seed(test::ScratchDatabases& db, int journals) {
  const std::string last = std::to_string(journals * kLinesPerJournal - 1);
  db.Exec(C, "INSERT INTO gl_journals_import_detail (Id, Company, NumUnidenPol, Anio, Mes, Tipo_Poliza, "
             "Fecha_Poliza, Concepto_Poliza, Numcta, Concepto_Transaccion, Debe, Haber, Status, NumFactExt, TaxID_Ext, "
             "MontoTotal_Ext, Num_Chq, Monto_Chq, xx_vendor, xx_Curr, xx_ExchangeGL) SELECT CONCAT('l', seq), 'co1', "
             "100000 + seq DIV 10, '2024', '05', 'DR', '2024-05-10', CONCAT('Poliza ', seq DIV 10), '601-01', "
             "CONCAT('Linea ', seq MOD 10), IF(seq MOD 2, 0, 100), IF(seq MOD 2, 100, 0), 0, "
             "IF(seq MOD 10 = 0, CONCAT('F-', seq), NULL), IF(seq MOD 10 = 0, 'US1', NULL), "
             "IF(seq MOD 10 = 0, 100, NULL), IF(seq MOD 8 = 0, CONCAT('00', seq), NULL), IF(seq MOD 8 = 0, 100, NULL), "
             "CONCAT('V', (seq DIV 10) MOD 50), 'USD', 18.5 FROM seq_0_to_" + last + ";"
             "INSERT INTO gl_journals_import_detail_documents (id, id_import_detail, UUID_CFDI, MontoTotal_CFDI, "
             "RFC_CFDI) SELECT CONCAT('d', seq), CONCAT('l', seq), CONCAT('U-', seq), 116, 'XAXX010101000' FROM "
             "seq_0_to_" + last + " WHERE seq MOD 5 = 0;"
             "INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1, Parameters_2) VALUES "
             "('qm', 'co1', 'FLB_GLTit2', 10, 'Falbrook', '2024', '05'), "
             "('qd', 'co1', 'FLB_GLTit4', 10, 'Falbrook', '2024', '05'), "
             "('qs', 'co1', 'FLB_GLTit', 10, 'Falbrook', '2024', '05');"
             "ANALYZE TABLE gl_journals_import_detail, gl_journals_import_detail_documents");
}

// The floors' own connection (multi-statement) to the company database.
class TFloor {
 public:
  TFloor(bench::TBenchServer& server, const std::string& database, TZRKUserSession& ids)
      : server_(server), ids_(ids) {
    Exec("USE `" + database + "`");
  }

  void Staged();
  void SingleStep();

 private:
  using TRow = std::vector<std::string>;  // a NULL reads as ""

  void Exec(const std::string& sql) {
    if (!server_.Run(sql)) throw std::runtime_error("floor: " + server_.problem + " in " + sql.substr(0, 200));
  }
  std::vector<TRow> Rows(const std::string& sql) {
    MYSQL* handle = server_.handle;
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0)
      throw std::runtime_error(std::string("floor: ") + mysql_error(handle));
    std::vector<TRow> rows;
    MYSQL_RES* result = mysql_use_result(handle);
    const unsigned fields = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
      TRow& values = rows.emplace_back();
      for (unsigned i = 0; i < fields; ++i) values.push_back(row[i] ? row[i] : "");
    }
    mysql_free_result(result);
    return rows;
  }
  std::string Id() { return ids_.NewId10(); }

  bench::TBenchServer& server_;
  TZRKUserSession& ids_;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }  // the bench's texts need no escape

constexpr const char* kMonth = "Company = 'co1' AND Anio = '2024' AND Mes = '05' AND COALESCE(Status, 0) < 10";

// A batch of the month for each journal of `masters` (first line f) that the company has not.
std::string NewBatches(const std::string& masters) {
  return "INSERT INTO gl_batches (Id, Company, Month, Year, Description, Status) SELECT DISTINCT "
         "CONCAT(d.Anio, d.Mes, '-', d.Tipo_Poliza), 'co1', d.Mes, d.Anio, CONCAT(d.Anio, d.Mes, '-', d.Tipo_Poliza), "
         "10 FROM " + masters + " x JOIN gl_journals_import_detail d ON d.Id = x.f WHERE NOT EXISTS (SELECT 1 FROM "
         "gl_batches b WHERE b.Company = 'co1' AND b.Id = CONCAT(d.Anio, d.Mes, '-', d.Tipo_Poliza));";
}

// The masters of `masters` (number n, first line f, record id i) at `status`.
std::string NewMasters(const std::string& masters, int status) {
  return "INSERT INTO gl_journals_master (Number, Type_Doc, Date, Month, Year, Description, Ledger, Reference, "
         "Id_Batch, Status, Company, Id, Last_Edit_Date, Last_Edit_Time) SELECT x.n, d.Tipo_Poliza, d.Fecha_Poliza, "
         "d.Mes, d.Anio, d.Concepto_Poliza, '#', DATE_FORMAT(NOW(), '%Y%m%d%H%i%s'), CONCAT(d.Anio, d.Mes, '-', "
         "d.Tipo_Poliza), " + std::to_string(status) + ", 'co1', x.i, NOW(), NOW() FROM " + masters +
         " x JOIN gl_journals_import_detail d ON d.Id = x.f;";
}

// The staged export: masters at 5 linked to their lines 500 journals a
// unit, then the month's rows copied, marked and released in one.
void TFloor::Staged() {
  const std::vector<TRow> journals =
      Rows(std::string("SELECT NumUnidenPol, MIN(Id) FROM gl_journals_import_detail WHERE ") + kMonth +
           " GROUP BY NumUnidenPol ORDER BY NumUnidenPol");
  Exec("CREATE TEMPORARY TABLE IF NOT EXISTS floor_masters (n VARCHAR(50) PRIMARY KEY, f VARCHAR(10), "
       "i VARCHAR(10)) ENGINE=MEMORY");
  for (size_t first = 0; first < journals.size(); first += kMasterBlock) {
    std::string sql = "DELETE FROM floor_masters; INSERT INTO floor_masters VALUES ";
    for (size_t j = first; j < std::min(journals.size(), first + kMasterBlock); ++j)
      sql += std::string(j == first ? "" : ",") + "(" + Quoted(journals[j][0]) + "," + Quoted(journals[j][1]) + "," +
             Quoted(Id()) + ")";
    sql += ";START TRANSACTION;" + NewBatches("floor_masters") + NewMasters("floor_masters", 5) +
           "UPDATE gl_journals_import_detail d JOIN floor_masters x ON x.n = d.NumUnidenPol SET d.Id_Journal = x.i "
           "WHERE d." + std::string(kMonth) + ";COMMIT";
    Exec(sql);
  }
  constexpr const char* kLinked =
      " FROM gl_journals_import_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal AND m.Company = 'co1' AND "
      "m.Status = 5 WHERE d.Company = 'co1' AND d.Anio = '2024' AND d.Mes = '05' AND COALESCE(d.Status, 0) = 0";
  Exec(std::string("START TRANSACTION;"
                   "INSERT INTO gl_journals_detail (Line, Account, Description, Debit, Credit, Auxiliary1, Auxiliary2, "
                   "Auxiliary3, Project, Item, Business_Unit, Contact, Date, Month, Year, Status, SAT_Cfdi_UUID, "
                   "SAT_Cfdi_Amount, SAT_Cfdi_TaxId, Source_Amount_USD, Source_Currency_Id, "
                   "Source_Currency_Exchange_USD_To_Local, Detail_User_Field1, Company, Id, Last_Edit_Date, "
                   "Last_Edit_Time, Id_Journal) SELECT ROW_NUMBER() OVER (PARTITION BY d.Id_Journal ORDER BY d.Id), "
                   "d.Numcta, d.Concepto_Transaccion, d.Debe, d.Haber, '#', '#', '#', '#', '#', '#', "
                   "COALESCE(NULLIF(d.xx_vendor, ''), d.xx_customer), COALESCE(d.Fecha_Poliza, '1899-12-30'), d.Mes, "
                   "d.Anio, 0, d.UUID_CFDI, d.MontoTotal_CFDI, d.RFC_CFDI, d.xx_AmountLCurr2, d.xx_Curr, "
                   "d.xx_ExchangeGL, d.xx_TransactionCode, d.Company, d.Id, NOW(), NOW(), d.Id_Journal") +
       kLinked +
       ";INSERT INTO gl_journals_detail_documents (SAT_Cfdi_UUID, SAT_Cfdi_Amount, SAT_Cfdi_TaxId, SAT_Cfdi_Currency, "
       "SAT_Cfdi_Exchange, Id_Detail, Company, Id) SELECT doc.UUID_CFDI, doc.MontoTotal_CFDI, doc.RFC_CFDI, "
       "doc.Moneda_CFDI, doc.TipCamb_CFDI, doc.id_import_detail, 'co1', doc.id FROM "
       "gl_journals_import_detail_documents doc JOIN (SELECT d.Id" + kLinked + ") d ON d.Id = doc.id_import_detail;"
       "INSERT INTO gl_journals_detail_documents (Foreign_Invoice_Number, Foreign_TaxId, Foreign_Amount, "
       "Foreign_Currency, Foreign_Exchange, Id_Detail, Company, Id) SELECT d.NumFactExt, d.TaxID_Ext, d.MontoTotal_Ext, "
       "d.Moneda_Ext, d.TipCamb_Ext, d.Id, 'co1', d.Id" + kLinked + " AND COALESCE(d.NumFactExt, '') <> '';"
       "INSERT INTO gl_journals_detail_payments (Check_Number, Check_National_Bank_Issuer, Check_Foreign_Bank_Issuer, "
       "Check_Origin_Account, Check_Date, Check_Beneficiary, Check_TaxId, Check_Amount, Check_Currency, "
       "Check_Exchange, Id_Detail, Company, Id) SELECT d.Num_Chq, d.BanEmisNal_Chq, d.BanEmisExt_Chq, d.CtaOri_Chq, "
       "d.Fecha_Chq, d.Benef_Chq, d.RFC_Chq, d.Monto_Chq, d.Moneda_Chq, d.TipCamb_Chq, d.Id, d.Company, d.Id" +
       kLinked + " AND COALESCE(d.Num_Chq, '') <> '';"
       "UPDATE gl_journals_import_detail d JOIN gl_journals_master m ON m.Id = d.Id_Journal AND m.Company = 'co1' AND "
       "m.Status = 5 SET d.Status = 10 WHERE d.Company = 'co1' AND d.Anio = '2024' AND d.Mes = '05' AND "
       "COALESCE(d.Status, 0) = 0;"
       "UPDATE gl_journals_master SET Status = 10 WHERE Company = 'co1' AND Year = '2024' AND Month = '05' AND "
       "Status = 5;"
       "UPDATE process SET Status = 70, Last_Status_Info = 'OK', Delivery_DateTime = NOW() WHERE Id = 'qd';COMMIT");
}

// The single step: the month's lines read once (with what tells their
// documents and payment rows), then a unit of 1,000 journals a round trip.
void TFloor::SingleStep() {
  // Id, number, CFDI row ids (in their order), folio or foreign invoice, a check.
  const std::vector<TRow> lines = Rows(
      std::string("SELECT d.Id, d.NumUnidenPol, (SELECT GROUP_CONCAT(doc.id ORDER BY doc.id) FROM "
                  "gl_journals_import_detail_documents doc WHERE doc.id_import_detail = d.Id), "
                  "COALESCE(d.CFD_CBB_NumFol, 0) > 0 OR COALESCE(d.NumFactExt, '') <> '', "
                  "COALESCE(d.Num_Chq, '') <> '' FROM gl_journals_import_detail d WHERE ") +
      kMonth + " ORDER BY d.NumUnidenPol, d.Id");
  Exec("CREATE TEMPORARY TABLE IF NOT EXISTS floor_masters (n VARCHAR(50) PRIMARY KEY, f VARCHAR(10), "
       "i VARCHAR(10)) ENGINE=MEMORY;"
       "CREATE TEMPORARY TABLE IF NOT EXISTS floor_lines (s VARCHAR(10) PRIMARY KEY, i VARCHAR(10), j VARCHAR(10), "
       "n INT, e VARCHAR(10), p VARCHAR(10)) ENGINE=MEMORY;"
       "CREATE TEMPORARY TABLE IF NOT EXISTS floor_cfdis (s VARCHAR(10) PRIMARY KEY, i VARCHAR(10), l VARCHAR(10)) "
       "ENGINE=MEMORY");
  for (size_t at = 0; at < lines.size();) {
    std::string masters, rows, cfdis;
    for (size_t journals = 0; journals < kSingleBlock && at < lines.size(); ++journals) {
      const std::string& number = lines[at][1];
      const std::string master = Id();
      masters += std::string(masters.empty() ? "" : ",") + "(" + Quoted(number) + "," + Quoted(lines[at][0]) + "," +
                 Quoted(master) + ")";
      for (int line = 1; at < lines.size() && lines[at][1] == number; ++at, ++line) {
        const TRow& row = lines[at];
        const std::string id = Id();
        for (size_t from = 0; !row[2].empty() && from <= row[2].size();) {
          const size_t comma = std::min(row[2].find(',', from), row[2].size());
          cfdis += std::string(cfdis.empty() ? "" : ",") + "(" + Quoted(row[2].substr(from, comma - from)) + "," +
                   Quoted(Id()) + "," + Quoted(id) + ")";
          from = comma + 1;
        }
        const std::string document = row[3] == "1" ? Quoted(Id()) : "NULL";
        const std::string payment = row[4] == "1" ? Quoted(Id()) : "NULL";
        rows += std::string(rows.empty() ? "" : ",") + "(" + Quoted(row[0]) + "," + Quoted(id) + "," +
                Quoted(master) + "," + std::to_string(line) + "," + document + "," + payment + ")";
      }
    }
    std::string sql = "DELETE FROM floor_masters; DELETE FROM floor_lines; DELETE FROM floor_cfdis;"
                      "INSERT INTO floor_masters VALUES " + masters + ";INSERT INTO floor_lines VALUES " + rows + ";";
    if (!cfdis.empty()) sql += "INSERT INTO floor_cfdis VALUES " + cfdis + ";";
    sql += "START TRANSACTION;" + NewBatches("floor_masters") + NewMasters("floor_masters", 10) +
           "INSERT INTO gl_journals_detail (Line, Account, Description, Debit, Credit, Auxiliary1, Auxiliary2, "
           "Auxiliary3, Project, Contact, Item, Business_Unit, Date, Month, Year, Status, SAT_Cfdi_UUID, "
           "SAT_Cfdi_Amount, SAT_Cfdi_TaxId, Source_Amount_USD, Source_Currency_Id, "
           "Source_Currency_Exchange_USD_To_Local, Detail_User_Field1, Company, Id, Last_Edit_Date, Last_Edit_Time, "
           "Id_Journal) SELECT x.n, COALESCE(d.Numcta, ''), COALESCE(d.Concepto_Transaccion, ''), COALESCE(d.Debe, 0), "
           "COALESCE(d.Haber, 0), '#', '#', '#', '#', COALESCE(NULLIF(d.xx_customer, ''), NULLIF(d.xx_vendor, '')), "
           "'#', '#', COALESCE(d.Fecha_Poliza, '1899-12-30'), COALESCE(d.Mes, ''), COALESCE(d.Anio, ''), 0, "
           "COALESCE(d.UUID_CFDI, ''), COALESCE(d.MontoTotal_CFDI, 0), COALESCE(d.RFC_CFDI, ''), "
           "ABS(COALESCE(d.xx_AmountLCurr2, 0)), COALESCE(d.xx_Curr, ''), COALESCE(d.xx_ExchangeGL, 0), "
           "COALESCE(d.xx_TransactionCode, ''), 'co1', x.i, NOW(), NOW(), x.j FROM floor_lines x JOIN "
           "gl_journals_import_detail d ON d.Id = x.s;"
           "INSERT INTO gl_journals_detail_payments (Check_Number, Check_National_Bank_Issuer, "
           "Check_Foreign_Bank_Issuer, Check_Origin_Account, Check_Date, Check_Beneficiary, Check_TaxId, Check_Amount, "
           "Check_Currency, Check_Exchange, Id_Detail, Company, Id) SELECT COALESCE(d.Num_Chq, ''), "
           "COALESCE(d.BanEmisNal_Chq, ''), COALESCE(d.BanEmisExt_Chq, ''), COALESCE(d.CtaOri_Chq, ''), "
           "COALESCE(d.Fecha_Chq + 0, 0), COALESCE(d.Benef_Chq, ''), COALESCE(d.RFC_Chq, ''), COALESCE(d.Monto_Chq, 0), "
           "COALESCE(d.Moneda_Chq, ''), COALESCE(d.TipCamb_Chq, 0), x.i, 'co1', x.p FROM floor_lines x JOIN "
           "gl_journals_import_detail d ON d.Id = x.s WHERE x.p IS NOT NULL;"
           "INSERT INTO gl_journals_detail_documents (SAT_Cfdi_UUID, SAT_Cfdi_Amount, SAT_Cfdi_TaxId, "
           "SAT_Cfdi_Currency, SAT_Cfdi_Exchange, Id_Detail, Company, Id) SELECT COALESCE(doc.UUID_CFDI, ''), "
           "COALESCE(doc.MontoTotal_CFDI, 0), COALESCE(doc.RFC_CFDI, ''), COALESCE(doc.Moneda_CFDI, ''), "
           "COALESCE(doc.TipCamb_CFDI, 0), x.l, 'co1', x.i FROM floor_cfdis x JOIN "
           "gl_journals_import_detail_documents doc ON doc.id = x.s;"
           "INSERT INTO gl_journals_detail_documents (CFD_CBB_Serie, CFD_CBB_Number, CFD_CBB_Amount, CFD_CBB_TaxId, "
           "CFD_CBB_Currency, CFD_CBB_Exchange, Foreign_Invoice_Number, Foreign_TaxId, Foreign_Amount, "
           "Foreign_Currency, Foreign_Exchange, Id_Detail, Company, Id) SELECT IF(d.CFD_CBB_NumFol > 0, "
           "COALESCE(d.CFD_CBB_Serie, ''), NULL), IF(d.CFD_CBB_NumFol > 0, d.CFD_CBB_NumFol, NULL), "
           "IF(d.CFD_CBB_NumFol > 0, COALESCE(d.CFD_CBB_MontoTotal, 0), NULL), IF(d.CFD_CBB_NumFol > 0, "
           "COALESCE(d.CFD_CBB_RFC, ''), NULL), IF(d.CFD_CBB_NumFol > 0, COALESCE(d.CFD_CBB_Moneda, ''), NULL), "
           "IF(d.CFD_CBB_NumFol > 0, COALESCE(d.CFD_CBB_TipCamb, 0), NULL), IF(d.NumFactExt <> '', d.NumFactExt, "
           "NULL), IF(d.NumFactExt <> '', COALESCE(d.TaxID_Ext, ''), NULL), IF(d.NumFactExt <> '', "
           "COALESCE(d.MontoTotal_Ext, 0), NULL), IF(d.NumFactExt <> '', COALESCE(d.Moneda_Ext, ''), NULL), "
           "IF(d.NumFactExt <> '', COALESCE(d.TipCamb_Ext, 0), NULL), x.i, 'co1', x.e FROM floor_lines x JOIN "
           "gl_journals_import_detail d ON d.Id = x.s WHERE x.e IS NOT NULL;"
           "UPDATE gl_journals_import_detail d JOIN floor_lines x ON d.Id = x.s SET d.Status = 10;COMMIT";
    Exec(sql);
  }
  Exec("UPDATE process SET Status = 70, Last_Status_Info = 'OK', Delivery_DateTime = NOW() WHERE Id = 'qs'");
}

void Check(const std::string& answer, const char* what) {
  if (answer == "OK") return;
  std::fprintf(stderr, "bench_addon_journal_export: %s: %s\n", what, answer.substr(0, 300).c_str());
  std::exit(1);
}

// The FLB_GLTit row as the server runs it: run after run (each bounded by
// the lines it writes) until the row closes.
void SingleStepPath(TZRKUserSession& session, Taddon_falbrook_processFiles& addon, int journals) {
  for (int run = 0;; ++run) {
    TQuery row{"bench"};
    if (!IsOkResult(session.OpenDataset(row, "SELECT * FROM *database*.[process] WHERE [Id]='qs'", "", "", "bench")))
      Check("the queue row cannot be read", "single step");
    if (row.AsInteger("Status") != 10) return Check(row.AsString("Last_Status_Info"), "single step");
    if (run > journals) Check("the row does not close", "single step");
    falbrook::ExportJournals(addon, row);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::TBenchServer server;
  if (!server.Connect()) {
    std::printf("bench_addon_journal_export: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  for (int journals : bench::BenchSizes(argc, argv, kJournals)) {
    std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
    TZRKServerController controller;
    TZRKUserSession session;
    bench::Login(*db, session, controller, "co1");
    UseIdDigitClaims(std::make_shared<TDatabaseIdDigitClaims>(session.ZRKDatabase().DBConnectionProperties(),
                                                              "bench"));
    Seed(*db, journals);
    bench::TTableSnapshot snapshot(*db, C, kWrittenTables);
    Taddon_falbrook_processFiles addon;
    addon.SetZRKUserSession(&session);
    TFloor floor(server, db->Name(C), session);

    // Statements a journal, from the server's count (this bench is its only client).
    auto statements = [&] {
      return std::atof(db->Scalar(C, "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                                     "VARIABLE_NAME = 'QUESTIONS'")
                           .value_or("0")
                           .c_str());
    };
    auto counted = [&](double& per_journal, const std::function<void()>& run) {
      return [&, run] {
        const double before = statements();
        run();
        per_journal = (statements() - before - 2) / journals;
      };
    };
    const std::string lines = std::to_string(journals * kLinesPerJournal) + " lines";
    double path_statements = 0, floor_statements = 0;
    const std::string staged_what = "staged export of " + std::to_string(journals) + " journals, " + lines;
    bench::TFloorBench staged;
    staged.what = staged_what.c_str();
    // The server purges what the restore deleted and rewrote before the
    // timing begins, not while it runs.
    staged.reset = [&] {
      snapshot.Restore();
      db->Exec(C, "SET GLOBAL innodb_max_purge_lag_wait = 0");
    };
    staged.path = counted(path_statements, [&] {
      Check(addon.Export_Journal_Master("qm", "co1"), "masters");
      Check(addon.Export_Journal_Detail_Script("qd"), "details");
    });
    staged.floor = counted(floor_statements, [&] { floor.Staged(); });
    staged.digest = [&] { return bench::DigestRows(*db, C, kCompared); };
    const double staged_ratio = bench::RunAgainstFloor(staged);
    std::printf("  statements a journal: path %.2f, floor %.2f; aim: 2.00 or less (%s)\n", path_statements,
                floor_statements, staged_ratio <= 2 ? "met" : "not met");

    const std::string single_what = "single-step export of " + std::to_string(journals) + " journals, " + lines;
    bench::TFloorBench single = staged;
    single.what = single_what.c_str();
    single.path = counted(path_statements, [&] { SingleStepPath(session, addon, journals); });
    single.floor = counted(floor_statements, [&] { floor.SingleStep(); });
    const double single_ratio = bench::RunAgainstFloor(single);
    std::printf("  statements a journal: path %.2f, floor %.2f; aim: 5.00 or less (%s)\n", path_statements,
                floor_statements, single_ratio <= 5 ? "met" : "not met");
  }
  return 0;
}
