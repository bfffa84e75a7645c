// Ini33ToPS of a 100-concept document INI (two tax slots filled per line,
// the other three looked up empty), documents per second, against a
// baseline in the same run: the same master, line and attachment rows
// written bare, one multi-row INSERT per table. Needs the local server
// (eval "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "cfdi/ini/ps_ini_create.h"
#include "db/server_controller.h"
#include "db/table_rows.h"
#include "db/user_session.h"
#include "model/schema_registry.h"
#include "support/scratch_database.h"

using namespace brulon;

namespace {

// Sets the number of concept sections, but the header amounts in DocumentIni are fixed text that
// adds up for 100 lines only.
constexpr int kConcepts = 100;
// Each round stores two documents, one per side, so the tables grow during the run and both sides
// write into tables of nearly the same size.
constexpr int kRounds = 100;
const auto kCompany = TSchemaDatabase::Company;

// Only the folio differs from one document to the next, which gives each import its own number
// within series B.
std::string DocumentIni(int folio) {
  std::string ini =
      "[Comprobante]\r\nTipoDocumento=SI\r\nSerie=B\r\nFolio=" + std::to_string(folio) +
      "\r\nFecha=2024-03-15T10:20:30\r\nSubTotal=10000.00\r\nDescuento=0.00\r\nTotal=12400.00\r\nMoneda=MXN\r\n"
      "TipoCambio=1\r\n\r\n[Receptor]\r\nRFC=CUN010101AB1\r\nNombre=Cliente Uno\r\nCodigoPostal=44100\r\n\r\n";
  // Sections are numbered from 1, and each ends in a blank line. A line is 2 x 50 = 100 with taxes
  // of 16 and 8; a hundred of them give the 10000.00, 2400.00 and 12400.00 written in the fixed
  // sections.
  for (int i = 1; i <= kConcepts; ++i)
    ini += "[Concepto" + std::to_string(i) +
           "]\r\nClaveProdServ=31161500\r\nNoIdentificacion=SKU-" + std::to_string(i) +
           "\r\nCantidad=2\r\nClaveUnidad=H87\r\nUnidad=Pieza\r\nDescripcion=Línea " + std::to_string(i) +
           "\r\nValorUnitario=50.000000\r\nImporte=100.00\r\nDescuento=0.00\r\n"
           "ImpuestosTraslado1Base=100\r\nImpuestosTraslado1Impuestos=002\r\nImpuestosTraslado1TipoFactor=Tasa\r\n"
           "ImpuestosTraslado1TasaOCuota=0.160000\r\nImpuestosTraslado1Importe=16\r\n"
           "ImpuestosTraslado2Base=100\r\nImpuestosTraslado2Impuestos=003\r\nImpuestosTraslado2TipoFactor=Tasa\r\n"
           "ImpuestosTraslado2TasaOCuota=0.080000\r\nImpuestosTraslado2Importe=8\r\n\r\n";
  return ini + "[Impuestos]\r\nTotalImpuestosTrasladados=2400.00\r\n\r\n";
}

// The rows of `dataset` as table rows of `table`, ready to insert again.
TTableRows RowsOf(std::string_view table, const TDataset& dataset) {
  // The table must exist in the Company schema, since the result is dereferenced without a test.
  const TSchemaTable* schema = FindSchemaTable(kCompany, table);
  std::vector<std::string> columns;
  std::vector<size_t> fields;
  // Fields without a schema column are left out. The two vectors stay parallel: if field 1 of 0,
  // 1, 2 is unknown, fields becomes {0, 2} and row[1] below takes its value from field 2.
  for (size_t i = 0; i < dataset.FieldCount(); ++i)
    if (FindSchemaColumn(*schema, dataset.Field(i).name)) {
      columns.push_back(dataset.Field(i).name);
      fields.push_back(i);
    }
  TTableRows rows(table, columns);
  for (size_t r = 0; r < dataset.RecordCount(); ++r) {
    std::vector<Value>& row = rows.Append();
    for (size_t c = 0; c < fields.size(); ++c) row[c] = dataset.RowAt(r)[fields[c]];
  }
  return rows;
}

// Gives every row the same value in one column. The column must be among those RowsOf kept,
// because the index is used as it comes back.
void SetColumn(TTableRows& rows, std::string_view column, const std::string& value) {
  size_t at = rows.ColumnIndex(column);
  for (auto& row : rows.Rows()) row[at] = Value(value);
}

}  // namespace

int main() {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_cfdi_ini_documents: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  // The two tax rows carry the same rate, tax code and factor type as the two transfer slots in
  // DocumentIni, and the currency code is the one its Moneda names.
  db->Exec(kCompany,
           "INSERT INTO legal_entities (Id, Company, Name, Config_File) VALUES ('C1', 'C1', 'Empresa Uno', '');"
           "INSERT INTO currencies (Id, Company, Code) VALUES ('MXN1', 'C1', 'MXN');"
           "INSERT INTO taxes (Id, Company, SAT_TasaOCuota_ValorMaximo, SAT_Impuesto_Id, SAT_TipoFactor) VALUES"
           " ('T16', 'C1', 0.16, '002', 'Tasa'), ('T08', 'C1', 0.08, '003', 'Tasa')");
  // Controller, session and process are declared in this order because each is handed the address
  // of the one before; destruction runs in reverse, so no address outlives its object.
  TZRKServerController controller;
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(kCompany), "C1", "Empresa Uno", "ent1");
  TprocessPurchasesSalesIniCreate process;
  process.SetZRKUserSession(&session);

  // Warm-up, and the rows of one document for the baseline.
  int folio = 0;
  std::string result = process.Ini33ToPS(DocumentIni(++folio), "C1");
  // The first folio is 1 and the series is B, hence the exact text. Any other result ends the run,
  // as the baseline would have no rows to copy.
  if (result != "OK B-1") {
    std::printf("bench_cfdi_ini_documents: %s\n", result.c_str());
    return 1;
  }
  TQuery master("m"), lines("d"), attachment("a");
  // Read before the rounds begin, while the warm-up document is the only one imported, so the
  // queries need no WHERE clause.
  session.OpenDataset(master, "SELECT * FROM *database*.purchases_sales_master", "", "", "Bench");
  session.OpenDataset(lines, "SELECT * FROM *database*.purchases_sales_detail", "", "", "Bench");
  session.OpenDataset(attachment, "SELECT * FROM *database*.attachments", "", "", "Bench");
  TTableRows master_rows = RowsOf("purchases_sales_master", master);
  TTableRows line_rows = RowsOf("purchases_sales_detail", lines);
  // Copies the current attachment record under a fresh Id and links it to the given master id.
  // File is wrapped as a blob, and the other fields keep their stored values.
  auto attachment_values = [&](const std::string& link) {
    TFieldValues values;
    for (size_t i = 0; i < attachment.FieldCount(); ++i) {
      const std::string& name = attachment.Field(i).name;
      Value value = attachment.FieldByIndex(i);
      if (name == "Id") value = Value(session.NewId10());
      if (name == "Link_Id") value = Value(link);
      if (name == "File") value = Value::Blob(value.AsText());
      values.emplace_back(name, value);
    }
    return values;
  };

  std::chrono::steady_clock::duration creator{}, baseline{};
  for (int round = 0; round < kRounds; ++round) {
    // The INI text is built before the clock starts, so only its import is measured.
    const std::string ini = DocumentIni(++folio);
    auto t0 = std::chrono::steady_clock::now();
    result = process.Ini33ToPS(ini, "C1");
    auto t1 = std::chrono::steady_clock::now();
    const std::string id = session.NewId10();
    // The new master id also goes into the lines here and into the attachment's Link_Id below,
    // which keeps the copied document linked. Columns not reset here keep the warm-up document's
    // values.
    SetColumn(master_rows, "Id", id);
    SetColumn(line_rows, "Purchases_Sales_Id", id);
    // Every line needs an Id of its own in every round, or the insert would repeat those of an
    // earlier one. Drawing the ids is part of the baseline's time.
    for (auto& row : line_rows.Rows()) row[line_rows.ColumnIndex("Id")] = Value(session.NewId10());
    const std::string database = session.EntityDatabase();
    std::string bare = master_rows.Insert(session, database);
    // Each insert runs only if the one before returned OK, so the first error text stays in bare
    // for the message below.
    if (bare.starts_with("OK")) bare = line_rows.Insert(session, database);
    // (a blob travels through the session's insert: the multi-row helper sends texts only)
    if (bare.starts_with("OK")) bare = session.InsertRow("attachments", attachment_values(id));
    auto t2 = std::chrono::steady_clock::now();
    // Checked after t2, so the test is not timed. One failure on either side stops the run,
    // because rates over kRounds need every round to have done its full work.
    if (!result.starts_with("OK") || !bare.starts_with("OK")) {
      std::printf("bench_cfdi_ini_documents: round %d failed: %s / %s\n", round, result.c_str(), bare.c_str());
      return 1;
    }
    creator += t1 - t0;
    baseline += t2 - t1;
  }
  const double creator_s = std::chrono::duration<double>(creator).count();
  const double baseline_s = std::chrono::duration<double>(baseline).count();
  std::printf("Ini33ToPS, %d concepts: %.0f documents per second\n", kConcepts, kRounds / creator_s);
  std::printf("baseline (the same master, %zu line and attachment rows, one INSERT per table): %.0f per second\n",
              line_rows.Rows().size(), kRounds / baseline_s);
  // A quotient of times: 3.00 means that an import takes three times as long as the bare inserts.
  std::printf("ratio Ini33ToPS / baseline: %.2f (aim: 3.00 or less)\n", creator_s / baseline_s);
  return 0;
}
