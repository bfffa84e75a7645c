// The tax extraction of stamped CFDI 4.0 (CFDIs_Update_Taxes_40, one call an
// invoice, as the emission makes them) against its floor: the least work that
// writes the same header values and lines into the same tables, an invoice a
// transaction, its line ids from the same generator. The floor reads each
// invoice's row with one statement and writes it with one multi-statement
// round trip (START TRANSACTION, UPDATE, DELETE, INSERT, COMMIT) through the
// bare client library, parsing the XML with bare pugixml. 1,000 invoices of
// ten concepts and ten times as many (`--size N` for one size only). Needs
// the local server (eval "$(scripts/db-env.sh)"); without one it says so and
// exits 0.
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "bench_server.h"
#include "cfdi/extract/process_cfdis.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "floor_bench.h"
#include "support/scratch_database.h"

using namespace brulon;

namespace {

constexpr int kInvoices = 1000;
constexpr int kConcepts = 10;
constexpr auto kCompany = TSchemaDatabase::Company;

// A stamped CFDI 4.0 of the usual shape: seal, certificate and stamp of
// their real lengths, ten concepts with IVA at 16 %, one withheld ISR.
std::string InvoiceText(int n) {
  const std::string seal(344, 'S'), certificate(1780, 'C');
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
      "Version=\"4.0\" Serie=\"B\" Folio=\"" + std::to_string(n) +
      "\" Fecha=\"2024-05-01T10:00:00\" Sello=\"" + seal + "\" NoCertificado=\"30001000000500003416\" Certificado=\"" +
      certificate + "\" SubTotal=\"1000.00\" Moneda=\"MXN\" Total=\"1060.00\" FormaPago=\"03\" MetodoPago=\"PUE\" "
      "TipoDeComprobante=\"I\" Exportacion=\"01\" LugarExpedicion=\"06000\">"
      "<cfdi:Emisor Rfc=\"AAA010101AAA\" Nombre=\"EMISOR\" RegimenFiscal=\"601\"/>"
      "<cfdi:Receptor Rfc=\"XAXX010101000\" Nombre=\"PUBLICO EN GENERAL\" DomicilioFiscalReceptor=\"06000\" "
      "RegimenFiscalReceptor=\"616\" UsoCFDI=\"S01\"/><cfdi:Conceptos>";
  for (int c = 0; c < kConcepts; ++c)
    xml += "<cfdi:Concepto ClaveProdServ=\"01010101\" NoIdentificacion=\"SKU" + std::to_string(c) +
           "\" Cantidad=\"2\" ClaveUnidad=\"H87\" Unidad=\"PZA\" Descripcion=\"Concepto " + std::to_string(c) +
           " de la factura\" ValorUnitario=\"50.00\" Importe=\"100.00\" Descuento=\"0\" ObjetoImp=\"02\">"
           "<cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Base=\"100.00\" Impuesto=\"002\" TipoFactor=\"Tasa\" "
           "TasaOCuota=\"0.160000\" Importe=\"16.00\"/></cfdi:Traslados><cfdi:Retenciones><cfdi:Retencion "
           "Base=\"100.00\" Impuesto=\"001\" TipoFactor=\"Tasa\" TasaOCuota=\"0.100000\" Importe=\"10.00\"/>"
           "</cfdi:Retenciones></cfdi:Impuestos></cfdi:Concepto>";
  xml += "</cfdi:Conceptos><cfdi:Impuestos TotalImpuestosRetenidos=\"100.00\" TotalImpuestosTrasladados=\"160.00\">"
         "<cfdi:Retenciones><cfdi:Retencion Impuesto=\"001\" Importe=\"100.00\"/></cfdi:Retenciones>"
         "<cfdi:Traslados><cfdi:Traslado Base=\"1000.00\" Impuesto=\"002\" TipoFactor=\"Tasa\" "
         "TasaOCuota=\"0.160000\" Importe=\"160.00\"/></cfdi:Traslados></cfdi:Impuestos><cfdi:Complemento>"
         "<tfd:TimbreFiscalDigital Version=\"1.1\" UUID=\"6F1A2B3C-0000-4000-8000-" + std::to_string(100000000000 + n) +
         "\" FechaTimbrado=\"2024-05-01T10:00:05\" RfcProvCertif=\"SAT970701NN3\" SelloCFD=\"" + seal +
         "\" NoCertificadoSAT=\"30001000000500003456\" SelloSAT=\"" + seal +
         "\"/></cfdi:Complemento></cfdi:Comprobante>";
  return xml;
}

std::string InvoiceId(int n) { return "i" + std::to_string(n); }

// Stamped invoices without lines, as the emission leaves them; written in
// parts that stay below the server's packet limit.
void Seed(test::ScratchDatabases& db, int invoices) {
  db.Exec(kCompany, "DELETE FROM electronic_invoice; DELETE FROM electronic_invoice_detail");
  constexpr int kPart = 500;
  for (int first = 0; first < invoices; first += kPart) {
    std::string sql = "INSERT INTO electronic_invoice (Id, Company, Status, Type_Code, XML) VALUES ";
    for (int n = first; n < invoices && n < first + kPart; ++n)
      sql += (n > first ? ",('" : "('") + InvoiceId(n) + "', 'co1', 70, 'ECfdi40', '" + InvoiceText(n) + "')";
    db.Exec(kCompany, sql);
  }
}

// The floor's connection: the bare client library, multi-statement.
class TBareWriter {
 public:
  TBareWriter(bench::TBenchServer& server, const std::string& database) : server_(server) {
    std::string problem;
    handle_ = server.Open(CLIENT_MULTI_STATEMENTS, &problem);
    if (!handle_ || mysql_select_db(handle_, database.c_str()) != 0) Fail(problem.empty() ? Error() : problem);
  }
  ~TBareWriter() {
    if (handle_) mysql_close(handle_);
  }
  TBareWriter(const TBareWriter&) = delete;
  TBareWriter& operator=(const TBareWriter&) = delete;

  // Appends `text` quoted and escaped for the connection.
  void Quoted(std::string& sql, std::string_view text) {
    const size_t at = sql.size();
    sql.resize(at + 2 * text.size() + 3);
    sql[at] = '\'';
    const unsigned long length = mysql_real_escape_string(handle_, sql.data() + at + 1, text.data(), text.size());
    sql[at + 1 + length] = '\'';
    sql.resize(at + 2 + length);
  }

  // The one row of a query, kept until the next call.
  MYSQL_ROW Row(const std::string& sql) {
    if (result_) mysql_free_result(result_);
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0 || !(result_ = mysql_store_result(handle_)))
      Fail(Error());
    return mysql_fetch_row(result_);
  }
  unsigned long* Lengths() { return mysql_fetch_lengths(result_); }

  // Runs the statements in one round trip.
  void Run(const std::string& sql) {
    if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) Fail(Error());
    int next = 0;
    do {
      if (MYSQL_RES* rows = mysql_store_result(handle_)) mysql_free_result(rows);
    } while ((next = mysql_next_result(handle_)) == 0);
    if (next > 0) Fail(Error());
  }

 private:
  std::string Error() const { return handle_ ? mysql_error(handle_) : server_.problem; }
  [[noreturn]] static void Fail(const std::string& why) {
    std::fprintf(stderr, "cfdi_extract floor: %s\n", why.c_str());
    std::exit(1);
  }

  bench::TBenchServer& server_;
  MYSQL* handle_ = nullptr;
  MYSQL_RES* result_ = nullptr;
};

pugi::xml_node Child(pugi::xml_node node, const char* name) { return node.child(name); }

void Attribute(TBareWriter& writer, std::string& sql, pugi::xml_node node, const char* name) {
  writer.Quoted(sql, node.attribute(name).value());
}

// One tax element into the five columns of its slot.
void Slot(TBareWriter& writer, std::string& sql, pugi::xml_node tax) {
  for (const char* name : {"Impuesto", "TasaOCuota", "Importe", "Base", "TipoFactor"}) {
    sql += ',';
    Attribute(writer, sql, tax, name);
  }
}

// The least work that stores what the extraction stores: the invoice read
// by one statement, its values and lines written by one round trip.
void Floor(TBareWriter& writer, TZRKServerController& ids, int invoices) {
  for (int n = 0; n < invoices; ++n) {
    std::string id_literal;
    writer.Quoted(id_literal, InvoiceId(n));
    MYSQL_ROW row = writer.Row("SELECT Status, Company, XML FROM electronic_invoice WHERE Id = " + id_literal);
    if (!row || !row[0] || std::atoi(row[0]) < 70) continue;
    std::string company;
    writer.Quoted(company, row[1] ? row[1] : "");
    pugi::xml_document document;
    if (!document.load_buffer(row[2], writer.Lengths()[2])) continue;
    const pugi::xml_node root = document.document_element();
    const pugi::xml_node taxes = Child(root, "cfdi:Impuestos");
    double totals[4] = {0, 0, 0, 0};  // IVA, IEPS, withheld IVA, withheld ISR
    for (pugi::xml_node t : Child(taxes, "cfdi:Traslados").children()) {
      const std::string_view code = t.attribute("Impuesto").value();
      if (code == "002") totals[0] += t.attribute("Importe").as_double();
      if (code == "003") totals[1] += t.attribute("Importe").as_double();
    }
    for (pugi::xml_node r : Child(taxes, "cfdi:Retenciones").children()) {
      const std::string_view code = r.attribute("Impuesto").value();
      if (code == "002") totals[2] += r.attribute("Importe").as_double();
      if (code == "001") totals[3] += r.attribute("Importe").as_double();
    }
    std::string sql = "START TRANSACTION;UPDATE electronic_invoice SET SubTotal=";
    Attribute(writer, sql, root, "SubTotal");
    sql += ",MetodoPago=";
    Attribute(writer, sql, root, "MetodoPago");
    sql += ",FormaPago=";
    Attribute(writer, sql, root, "FormaPago");
    sql += ",Folio=";
    Attribute(writer, sql, root, "Folio");
    char amounts[160];
    std::snprintf(amounts, sizeof amounts,
                  ",Impuestos_Traslado_IVA=%.6f,Impuestos_Traslado_IEPS=%.6f,Impuestos_Retencion_IVA=%.6f,"
                  "Impuestos_Retencion_ISR=%.6f WHERE Id=",
                  totals[0], totals[1], totals[2], totals[3]);
    sql += amounts;
    sql += id_literal + ";DELETE FROM electronic_invoice_detail WHERE Electronic_Invoice_Id=" + id_literal +
           ";INSERT INTO electronic_invoice_detail (Id,Electronic_Invoice_Id,Company,Line,Cantidad,Unidad,"
           "NoIdentificacion,Description,ValorUnitario,Importe,Descuento,SAT_ClaveProdServ,SAT_ClaveUnidad,"
           "Impuestos_Traslado1_Clave,Impuestos_Traslado1_Porcentaje,Impuestos_Traslado1_Importe,"
           "Impuestos_Traslado1_Base,Impuestos_Traslado1_TipoFactor,Impuestos_Retencion1_Clave,"
           "Impuestos_Retencion1_Porcentaje,Impuestos_Retencion1_Importe,Impuestos_Retencion1_Base,"
           "Impuestos_Retencion1_TipoFactor) VALUES ";
    int line = 0;
    for (pugi::xml_node c : Child(root, "cfdi:Conceptos").children()) {
      sql += line ? ",(" : "(";
      writer.Quoted(sql, ids.NewId10());
      sql += "," + id_literal + "," + company + "," + std::to_string(++line);
      for (const char* name : {"Cantidad", "Unidad", "NoIdentificacion", "Descripcion", "ValorUnitario", "Importe",
                               "Descuento", "ClaveProdServ", "ClaveUnidad"}) {
        sql += ',';
        Attribute(writer, sql, c, name);
      }
      const pugi::xml_node own = Child(c, "cfdi:Impuestos");
      Slot(writer, sql, Child(Child(own, "cfdi:Traslados"), "cfdi:Traslado"));
      Slot(writer, sql, Child(Child(own, "cfdi:Retenciones"), "cfdi:Retencion"));
      sql += ')';
    }
    sql += ";COMMIT";
    writer.Run(sql);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::TBenchServer server;
  if (!server.Connect()) {
    std::printf("cfdi_extract: %s; nothing measured\n", server.problem.c_str());
    return 0;
  }
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  TZRKServerController controller;
  TZRKUserSession session;
  db->Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db->Name(kCompany), "co1", "Bench", "ent1");
  TProcessCFDIs process;
  process.SetZRKUserSession(&session);
  TBareWriter writer(server, db->Name(kCompany));

  for (int invoices : bench::BenchSizes(argc, argv, kInvoices)) {
    Seed(*db, invoices);
    bench::TTableSnapshot seeded(*db, kCompany, {"electronic_invoice", "electronic_invoice_detail"});
    const std::string what = "CFDIs_Update_Taxes_40, " + std::to_string(invoices) + " stamped CFDI 4.0 of " +
                             std::to_string(kConcepts) + " concepts";
    bench::TFloorBench bench;
    bench.what = what.c_str();
    // The small size takes a second a run and swings most on a busy machine:
    // more runs there steady its median.
    bench.repetitions = invoices <= kInvoices ? 9 : 5;
    bench.reset = [&] { seeded.Restore(); };
    bench.path = [&] {
      for (int n = 0; n < invoices; ++n)
        if (const std::string answer = process.CFDIs_Update_Taxes_40(InvoiceId(n)); answer != "OK") {
          std::fprintf(stderr, "cfdi_extract: invoice %d answered \"%s\"\n", n, answer.c_str());
          std::exit(1);
        }
    };
    bench.floor = [&] { Floor(writer, controller, invoices); };
    bench.digest = [&] {
      return bench::DigestRows(*db, kCompany, {{"electronic_invoice", {}}, {"electronic_invoice_detail", {"Id"}}});
    };
    const double ratio = bench::RunAgainstFloor(bench);
    std::printf("  aim: within 1.5 times the floor (%s)\n", ratio <= 1.5 ? "met" : "not met");
  }
  return 0;
}
