// The CFDI 4.0 INI document of a seeded 100-concept invoice (two transfer
// taxes per line, an alias per item) through Cfdi40CreateIniB64, against a
// baseline in the same run: the very statements the builder sends, sent
// bare through the gateway, plus the same CFDI 4.0 tree (Comprobante,
// Emisor, Receptor, 100 Conceptos with Traslados, Impuestos) built with
// plain pugixml and serialised. Needs the local server (eval
// "$(scripts/db-env.sh)"); without one it says so and exits 0.
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfdi/ini/cfdi_ini_document.h"
#include "db/database0.h"
#include "support/scratch_database.h"

using namespace brulon;

namespace {

// Only the pugixml tree and the printed label follow this count. The SQL in Seed draws its rows
// from seq_1_to_100 and the invoice totals are fixed text, so a different count has to be changed
// in all of these places together.
constexpr int kConcepts = 100;
// One round is one document per side, so each printed rate is this count divided by the seconds
// summed for that side.
constexpr int kRounds = 200;
const auto kCompany = TSchemaDatabase::Company;
const auto kGlobal = TSchemaDatabase::Global;

// Writes one consistent invoice B1. Each line is 2 x 50 = 100 with taxes of 16 and 8. A hundred
// lines give the subtotal 10000, taxes of 2400 and the total 12400 stored in the master row.
void Seed(test::ScratchDatabases& db) {
  db.Exec(kGlobal,
          "INSERT INTO entities (Id, Sat_Pac_Cfdi) VALUES ('ent1', 'finkok');"
          "INSERT INTO sat_moneda (Id, c_Moneda, Decimales) VALUES ('MXN', 'MXN', 2)");
  // The rows hang together by their ids: B1 points to contact K1 and currency MXN, line Ln to item
  // In, and item In to measurement M1. Alias An is tied to both In and K1, the customer of B1.
  // seq_1_to_100 is a table of MariaDB's sequence engine holding the numbers 1 to 100, so one
  // INSERT ... SELECT writes a hundred rows.
  db.Exec(kCompany,
          "INSERT INTO database_config (Id, Config_File) VALUES ('ent1', '[PurchasesSales]\\r\\nDecimals=2\\r\\n');"
          "INSERT INTO legal_entities (Id, Name, Street, Zip_Code, Tax_Id, Certificate_Id, SAT_RegimenFiscal_Id) "
          "VALUES ('C1', 'Empresa Uno SA de CV', 'Av. Reforma', '06000', 'EKU9003173C9', 'cert1', '601');"
          "INSERT INTO certificates (Id, Number, ValidFrom, ValidTo) VALUES ('cert1', '30001000000500003416',"
          " '2023-05-18', '2027-05-18');"
          "INSERT INTO contacts_legal_entities (Id, Name, Zip_Code, Tax_Id, SAT_RegimenFiscal_Id) VALUES"
          " ('K1', 'Cliente Uno', '44100', 'CUN010101AB1', '601');"
          "INSERT INTO currencies (Id, Code) VALUES ('MXN', 'MXN');"
          "INSERT INTO measurements (Id, Description, SAT_ClaveUnidad_Id) VALUES ('M1', 'Pieza', 'H87');"
          "INSERT INTO items (Id, Item_Number, Description, Measurement_Id, Company)"
          " SELECT CONCAT('I', seq), CONCAT('SKU-', seq), CONCAT('Artículo ', seq), 'M1', 'C1' FROM seq_1_to_100;"
          "INSERT INTO items_code_alias (Id, Item_Id, Contact_Legal_Entity_Id, Alias_Number, Alias_Description,"
          " Company) SELECT CONCAT('A', seq), CONCAT('I', seq), 'K1', CONCAT('AL-', seq), CONCAT('Alias ', seq),"
          " 'C1' FROM seq_1_to_100;"
          "INSERT INTO purchases_sales_master (Id, Type_Code, Number, DateTime, Serie_Folio, Serie,"
          " Customer_Supplier_Contact_Legal_Entity_Id, Currency_Id, Currency_Exchange, Total_Subtotal,"
          " Total_Discount, Total_Amount, SAT_MetodoPago_Id, SAT_FormaPago_Id, SAT_UsoCFDI_Id, SAT_Exportacion_Id,"
          " Company, Status) VALUES ('B1', 'SI', 1, '2024-03-15 10:20:30', 'A-1', 'A', 'K1', 'MXN', 1, 10000, 0,"
          " 12400, 'PUE', '03', 'G03', '01', 'C1', 10);"
          "INSERT INTO purchases_sales_detail (Id, Purchases_Sales_Id, Line, Item_Id, Description, Quantity,"
          " SAT_ClaveProdServ, SAT_ClaveUnidad, Document_Unit_Cost_Price, Document_Subtotal, Document_Discount_Amount,"
          " SAT_ObjetoImp, Document_Tax_Sales1_Impuestos, Document_Tax_Sales1_TipoFactor,"
          " Document_Tax_Sales1_Percentage, Document_Tax_Sales1_Base, Document_Tax_Sales1_Amount,"
          " Document_Tax_Sales2_Impuestos, Document_Tax_Sales2_TipoFactor, Document_Tax_Sales2_Percentage,"
          " Document_Tax_Sales2_Base, Document_Tax_Sales2_Amount, Company)"
          " SELECT CONCAT('L', seq), 'B1', seq, CONCAT('I', seq), 'Línea', 2, '31161500', 'H87', 50, 100, 0, '02',"
          " '002', 'Tasa', 0.16, 100, 16, '003', 'Tasa', 0.08, 100, 8, 'C1' FROM seq_1_to_100");
}

// The statements one build sends, as the gateway sent them (without their tag).
std::vector<std::string> CapturedStatements(const test::ScratchDatabases& db) {
  // Declared before the gateway, so that it is destroyed after the gateway whose log callback
  // holds a reference to it.
  std::vector<std::string> statements;
  TZRKDatabase0 capture;
  // The assignment replaces the whole set of properties, so MonitorActive has to be switched on
  // after it or the copy would overwrite the flag.
  capture.DBConnectionProperties() = db.Properties();
  capture.DBConnectionProperties().MonitorActive = true;
  capture.SetStatementLog([&](std::string_view line) {
    std::string_view sql = line.substr(line.find("*/") + 2);
    // Stores an owned copy of the text, because the view handed to the callback need not stay
    // valid after it returns.
    statements.emplace_back(sql);
  });
  capture.DBConnect();
  capture.SetEntityDatabase(db.Name(kCompany));
  statements.clear();  // only those of the build
  // The returned document is dropped: this build runs only so that its statements reach the log.
  // They are replayed later exactly as logged, so they belong to invoice B1 and no other.
  Cfdi40CreateIniB64(capture, "B1");
  return statements;
}

// The CFDI 4.0 tree of the same invoice with plain pugixml, serialised.
std::string PlainTree() {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("cfdi:Comprobante");
  // Only the first entry spells out std::pair. The element type is deduced from it, and the
  // remaining braces convert to that type.
  for (auto [name, value] : {std::pair{"Version", "4.0"}, {"Serie", "A"}, {"Folio", "1"},
                             {"Fecha", "2024-03-15T10:20:30"}, {"FormaPago", "03"}, {"SubTotal", "10000.00"},
                             {"Moneda", "MXN"}, {"Total", "12400.00"}, {"TipoDeComprobante", "I"},
                             {"Exportacion", "01"}, {"MetodoPago", "PUE"}, {"LugarExpedicion", "06000"}})
    root.append_attribute(name) = value;
  pugi::xml_node issuer = root.append_child("cfdi:Emisor");
  issuer.append_attribute("Rfc") = "EKU9003173C9";
  issuer.append_attribute("Nombre") = "Empresa Uno SA de CV";
  issuer.append_attribute("RegimenFiscal") = "601";
  pugi::xml_node receiver = root.append_child("cfdi:Receptor");
  receiver.append_attribute("Rfc") = "CUN010101AB1";
  receiver.append_attribute("Nombre") = "Cliente Uno";
  receiver.append_attribute("DomicilioFiscalReceptor") = "44100";
  receiver.append_attribute("RegimenFiscalReceptor") = "601";
  receiver.append_attribute("UsoCFDI") = "G03";
  pugi::xml_node concepts = root.append_child("cfdi:Conceptos");
  // Numbered from 1, so that the alias texts AL-1 to AL-100 match those that Seed stores.
  for (int i = 1; i <= kConcepts; ++i) {
    pugi::xml_node c = concepts.append_child("cfdi:Concepto");
    c.append_attribute("ClaveProdServ") = "31161500";
    // The temporary string lives until the end of the statement, and pugixml copies the characters
    // during the assignment, so passing c_str() leaves no dangling pointer.
    c.append_attribute("NoIdentificacion") = ("AL-" + std::to_string(i)).c_str();
    c.append_attribute("Cantidad") = "2";
    c.append_attribute("ClaveUnidad") = "H87";
    c.append_attribute("Unidad") = "Pieza";
    c.append_attribute("Descripcion") = ("Alias " + std::to_string(i) + ", Línea").c_str();
    c.append_attribute("ValorUnitario") = "50.000000";
    c.append_attribute("Importe") = "100.00";
    c.append_attribute("ObjetoImp") = "02";
    pugi::xml_node transfers = c.append_child("cfdi:Impuestos").append_child("cfdi:Traslados");
    // Amounts for a line base of 100: 0.16 gives 16 and 0.08 gives 8, as in the seeded detail
    // rows.
    for (auto [code, rate, amount] : {std::tuple{"002", "0.160000", "16"}, {"003", "0.080000", "8"}}) {
      pugi::xml_node t = transfers.append_child("cfdi:Traslado");
      t.append_attribute("Base") = "100";
      t.append_attribute("Impuesto") = code;
      t.append_attribute("TipoFactor") = "Tasa";
      t.append_attribute("TasaOCuota") = rate;
      t.append_attribute("Importe") = amount;
    }
  }
  // The document's tax totals are fixed text for 100 concepts: 100 x 8 = 800, 100 x 16 = 1600,
  // together 2400, each rate over a base of 10000.
  pugi::xml_node taxes = root.append_child("cfdi:Impuestos");
  taxes.append_attribute("TotalImpuestosTrasladados") = "2400.00";
  pugi::xml_node transfers = taxes.append_child("cfdi:Traslados");
  for (auto [code, rate, amount] : {std::tuple{"003", "0.080000", "800.00"}, {"002", "0.160000", "1600.00"}}) {
    pugi::xml_node t = transfers.append_child("cfdi:Traslado");
    t.append_attribute("Base") = "10000";
    t.append_attribute("Impuesto") = code;
    t.append_attribute("TipoFactor") = "Tasa";
    t.append_attribute("TasaOCuota") = rate;
    t.append_attribute("Importe") = amount;
  }
  // format_raw writes neither indentation nor line breaks, so the reported tree size counts no
  // layout. Serialising is part of the timed baseline.
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace

int main() {
  if (!std::getenv("BRULON_TEST_DB_SOCKET") && !std::getenv("BRULON_TEST_DB_HOST")) {
    std::printf("bench_cfdi_ini_builder: no database configured (eval \"$(scripts/db-env.sh)\"); nothing measured\n");
    return 0;
  }
  std::unique_ptr<test::ScratchDatabases> db = test::ScratchDatabases::Create();
  // Has to come before the capture, which already builds invoice B1 from these rows.
  Seed(*db);
  const std::vector<std::string> statements = CapturedStatements(*db);

  // A second gateway does the timed work. No statement log is set on it here, so the measured
  // builds do not pay for the capture callback.
  TZRKDatabase0 gateway;
  db->Connect(gateway);
  gateway.SetEntityDatabase(db->Name(kCompany));
  TQuery query("Bench");
  // This build stays outside the timing, so the cost of a first call on this connection does not
  // count against the builder.
  size_t bytes = Cfdi40CreateIniB64(gateway, "B1").size();  // warm-up

  // Both sides in turns within each round, so that they see the same load.
  std::chrono::steady_clock::duration builder{}, baseline{};
  size_t xml_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Three clock readings split a round: t0 to t1 is the builder, t1 to t2 the baseline. Sharing
    // t1 leaves no untimed gap between the two sides.
    auto t0 = std::chrono::steady_clock::now();
    bytes = Cfdi40CreateIniB64(gateway, "B1").size();
    auto t1 = std::chrono::steady_clock::now();
    // Replays the captured texts in their logged order into one reused query. The rows are fetched
    // through the same gateway but nothing is built from them.
    for (const std::string& sql : statements) gateway.OpenDataset(query, sql, "", "", "Bench");
    xml_bytes = PlainTree().size();
    auto t2 = std::chrono::steady_clock::now();
    builder += t1 - t0;
    baseline += t2 - t1;
  }
  const double builder_s = std::chrono::duration<double>(builder).count();
  const double baseline_s = std::chrono::duration<double>(baseline).count();
  std::printf("Cfdi40CreateIniB64, %d concepts: %zu bytes of Base64, %zu statements per document\n", kConcepts,
              bytes, statements.size());
  std::printf("builder: %.0f documents per second\n", kRounds / builder_s);
  std::printf("baseline (the same statements bare, a pugixml CFDI 4.0 tree of %zu bytes): %.0f per second\n",
              xml_bytes, kRounds / baseline_s);
  // Divides times, not rates, so a larger number means a slower builder. With 2.6 s against 2.0 s
  // it prints 1.30, while the rates above would read 77 and 100.
  std::printf("ratio builder / baseline: %.2f (aim: 1.30 or less)\n", builder_s / baseline_s);
  return 0;
}
