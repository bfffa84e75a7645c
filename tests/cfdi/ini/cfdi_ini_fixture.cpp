/*
 * Seeds a scratch database with one company and five sales documents, builds their CFDI INI text
 * and takes that text apart for the assertions. SetUp clears and refills the tables before each
 * test, so a test may change rows through Exec and ExecGlobal and then build again. Build chooses
 * the generator and decodes its Base64 result, and Failure runs Build and turns the expected
 * exception into text. The section and value readers work on the decoded text alone, and
 * CheckGolden compares it with a stored file or rewrites that file.
 */
#include "cfdi_ini_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/xdata_http_exception.h"
#include "cfdi/ini/cfdi_ini_document.h"

namespace brulon::test {
namespace {

// The schema a table lives in decides which helper a test needs: Exec for company tables,
// ExecGlobal for entities and the SAT catalogues.
constexpr TSchemaDatabase kCompany = TSchemaDatabase::Company;
constexpr TSchemaDatabase kGlobal = TSchemaDatabase::Global;

// The company, its certificate, business unit, customers, currencies and
// items; the entity and the SAT catalogues of the global database.
constexpr const char* kSeedCompany =
    "INSERT INTO database_config (Id, Config_File) VALUES ('ent1', '[PurchasesSales]\\r\\nDecimals=2\\r\\n');"
    "INSERT INTO legal_entities (Id, Name, Street, External_Number, Internal_Number, District, Place, Reference,"
    " Town, State, Country, Zip_Code, email, Certificate_Id, Tax_Id, Config_File, SAT_RegimenFiscal_Id,"
    " SAT_CCE_Colonia, SAT_CCE_Localidad, SAT_CCE_Municipio, SAT_CCE_Estado) VALUES"
    " ('C1', 'Empresa Uno SA de CV', 'Av. Reforma', '10', 'B', 'Centro', 'Ciudad de México', 'Frente al parque',"
    " 'Cuauhtémoc', 'CDMX', 'México', ' 06000 ', 'ventas@empresa.example', 'cert1', 'EKU-900317 3C9',"
    " '[Invoice]\\r\\nInvoice_BU=off\\r\\n', '601', '0001', '01', '015', 'CMX');"
    "INSERT INTO certificates (Id, Number, ValidFrom, ValidTo, Company) VALUES"
    " ('cert1', '30001000000500003416', '2023-05-18 00:00:00', '2027-05-18 00:00:00', 'C1');"
    "INSERT INTO business_units (Id, Name, Street, External_Number, Internal_Number, District, Place, Reference,"
    " Town, State, Country, Zip_Code) VALUES ('BU1', 'Sucursal Norte', 'Calle Norte', '200', '', 'Obrera',"
    " 'Monterrey', '', 'Monterrey', 'NL', 'México', '64000 ');"
    "INSERT INTO contacts_legal_entities (Id, Name, Name_Invoice, Street, External_Number, Internal_Number,"
    " District, Place, Reference, Town, State, Country, Zip_Code, email, Tax_Id, SAT_Pais_Id,"
    " SAT_RegimenFiscal_Id, SAT_NumRegIdTrib) VALUES"
    " ('K1', 'Cliente Uno', 'CLIENTE UNO SA', 'Juárez', '5', '', 'Americana', 'Guadalajara', '', 'Guadalajara',"
    " 'JAL', 'México', '44100', 'compras@cliente.example', 'CUN-010101-AB1', 'MEX', '601', NULL),"
    " ('K2', 'Foreign Buyer Inc', '', 'Main St', '1', '', 'Downtown', 'Austin', '', 'Austin', 'TX', 'USA',"
    " '73301', 'a', 'XEXX010101000', 'USA', '616', '123456789');"
    "INSERT INTO currencies (Id, Description, Code) VALUES ('MXN', 'Peso', 'MXN'), ('USD', 'Dólar', 'USD'),"
    " ('JPY', 'Yen', 'JPY'), ('DLS', 'Dólar interno', 'USD');"
    "INSERT INTO measurements (Id, Description, SAT_ClaveUnidad_Id) VALUES ('M1', 'Pieza', 'H87');"
    "INSERT INTO items (Id, Item_Number, Description, Measurement_Id, Company) VALUES"
    " ('I1', 'SKU-001', 'Tornillo', 'M1', 'C1'), ('I2', 'SKU-002', 'Tuerca', NULL, 'C1'),"
    " ('I3', 'SKU-003', '', 'M1', 'C1');"
    "INSERT INTO items_code_alias (Id, Item_Id, Contact_Legal_Entity_Id, Alias_Number, Alias_Description, Company)"
    " VALUES ('A1', 'I1', 'K1', 'AL-001', 'Tornillo del cliente', 'C1'),"
    " ('A2', 'I2', 'K1', 'OTRA-002', 'Alias de otra empresa', 'C2')";

// 'ent1' is also the id of the database_config row and the entity SetUp logs in with; the three
// have to agree. The currencies left out matter too: DLS exists only in the company's table, with
// the code USD, and XYZ in neither, which is what the currency tests rely on. JPY is the one
// currency here with 0 decimals.
constexpr const char* kSeedGlobal =
    "INSERT INTO entities (Id, Sat_Pac_Cfdi) VALUES ('ent1', 'finkok');"
    "INSERT INTO sat_moneda (Id, c_Moneda, Descripcion, Decimales) VALUES ('MXN', 'MXN', 'Peso Mexicano', 2),"
    " ('USD', 'USD', 'Dolar americano', 2), ('JPY', 'JPY', 'Yen', 0);"
    "INSERT INTO sat_tiporelacion (Id, c_TipoRelacion, Descripcion) VALUES"
    " ('01', '01', 'Nota de crédito de los documentos relacionados'), ('04', '04', 'Sustitución de los CFDI previos')";

// D1: an invoice with two lines, withheld taxes and an alias; D2: a USD
// credit note with two related CFDIs (one not stored); D3: a transfer;
// D4: an invoice without lines; D5: the complements.
constexpr const char* kSeedDocuments =
    "INSERT INTO purchases_sales_master (Id, Type_Code, Number, DateTime, Serie, Serie_Folio,"
    " Customer_Supplier_Contact_Legal_Entity_Id, Currency_Id, Currency_Exchange, Total_Subtotal, Total_Discount,"
    " Total_Amount, SAT_MetodoPago_Id, SAT_FormaPago_Id, SAT_UsoCFDI_Id, SAT_Exportacion_Id, Payment_Conditions,"
    " Description, Our_Reference, Your_Reference, Ordered_By, Delivery_Name, Delivery_Contact, Delivery_eMail,"
    " Delivery_Phone1, Delivery_Notes, Delivery_Street, Delivery_External_Number, Delivery_Internal_Number,"
    " Delivery_District, Delivery_Place, Delivery_Reference, Delivery_Town, Delivery_State, Delivery_Country,"
    " Delivery_ZipCode, Notes, User_Field1, User_Field10, Report_CFDI_Id, SAT_Global_Periodicidad,"
    " SAT_Global_Meses, SAT_Global_Año, Company, Business_Unit_Id, Status) VALUES"
    " ('D1', 'SI', 123, '2024-03-15 10:20:30', 'A', 'A-123', 'K1', 'MXN', 1, 300, 0, 290.67, 'PUE', '03',"
    " 'G03', '01', 'Contado', 'Venta de marzo', 'OR-1', 'YR-1', 'Compras', 'Almacén central', 'Juan Pérez',"
    " 'almacen@cliente.example', '33 1234 5678', 'Entregar por la tarde\\r\\nTocar el timbre', 'Av. Patria',"
    " '900', '', 'Zapopan', 'Zapopan', 'Junto a la plaza', 'Zapopan', 'JAL', 'México', '45010',"
    " 'Nota uno\\r\\nNota dos', 'Campo uno', 'Campo diez', 'R1', NULL, NULL, NULL, 'C1', 'BU1', 10),"
    " ('D2', 'SC', 45, '2024-04-02 08:00:00', '', '', 'K2', 'USD', 17.25, 100.5, 0, 116.58, 'PUE', '03',"
    " 'G02', '02', '', 'Devolución', '', '', '', '', '', ' recepcion@buyer.example ', '', NULL, '', '', '', '',"
    " '', '', '', '', '', '', NULL, '', '', '', '04', '03', 2024, 'C1', '', 10),"
    " ('D3', 'ST', 7, '2024-05-06 07:08:09', 'T', 'A-123', 'K1', 'MXN', 1, 0, 0, 0, '', '', 'S01', '01', '',"
    " 'Traslado a sucursal', '', '', '', '', '', '', '', NULL, '', '', '', '', '', '', '', '', '', '', NULL,"
    " '', '', '', '', '', NULL, 'C1', '', 10),"
    " ('D4', 'SI', 0, '2024-03-01 00:00:00', 'B', '123', 'K1', 'MXN', 1, 0, 0, 0, 'PPD', '', 'G03', '01', '',"
    " '', '', '', '', '', '', '', '', NULL, '', '', '', '', '', '', '', '', '', '', NULL, '', '', '', '', '',"
    " NULL, 'C1', '', 10),"
    " ('D5', 'SI', 500, '2024-06-10 12:00:00', 'E', 'E-500', 'K2', 'USD', 17.5, 300, 0, 300, 'PUE', '03',"
    " 'G01', '02', '', 'Exportación', '', '', '', '', '', '', '', NULL, '', '', '', '', '', '', '', '', '', '',"
    " NULL, '', '', '', '', '', NULL, 'C1', '', 10);"
    "UPDATE purchases_sales_master SET SAT_TipoRelacion_Id = '01' WHERE Id = 'D2';"
    "UPDATE purchases_sales_master SET Order_Number_Retailer = 'PO-77', Order_Date_Retailer = NULL,"
    " Receipt_of_Invoice_Number_Retailer = 'CR-9', Receipt_of_Invoice_Date_Retailer = '2024-06-11 00:00:00',"
    " GLN_Customer_Retailer = '7501234567890', Department_Number_Retailer = 'D-3', GLN_Provider_Retailer = "
    " '7509876543210', Provider_Number_Retailer = 'P-1', Discount_Percentage = 2.5, Total_Discount = 7.5"
    " WHERE Id = 'D5';"
    "INSERT INTO purchases_sales_detail (Id, Purchases_Sales_Id, Line, Item_Id, Description, Quantity,"
    " Identification, SAT_ClaveProdServ, SAT_ClaveUnidad, Document_Unit_Cost_Price, Document_Subtotal,"
    " Document_Discount_Amount, SAT_ObjetoImp, Document_Tax_Sales1_Impuestos, Document_Tax_Sales1_TipoFactor,"
    " Document_Tax_Sales1_Percentage, Document_Tax_Sales1_Base, Document_Tax_Sales1_Amount,"
    " Document_Tax_Retention1_Impuestos, Document_Tax_Retention1_TipoFactor, Document_Tax_Retention1_Percentage,"
    " Document_Tax_Retention1_Base, Document_Tax_Retention1_Amount, Document_Tax_Retention2_Impuestos,"
    " Document_Tax_Retention2_TipoFactor, Document_Tax_Retention2_Percentage, Document_Tax_Retention2_Base,"
    " Document_Tax_Retention2_Amount, Customs_Declaration, SAT_CuentaPredial_Numero, Detail_Notes,"
    " Barcode_Retailer, SKU_Retailer, Detail_User_Field1, Detail_User_Field6, SAT_Terceros_Contact_Id, Company)"
    " VALUES"
    " ('L11', 'D1', 1, 'I1', 'de acero', 10, 'ID-1', '31161500', 'H87', 20, 200, 0, '02', '002', 'Tasa', 0.16,"
    " 200, 32, '002', 'Tasa', 0.106667, 200, 21.33, '001', 'Tasa', 0.1, 200, 20, '24 47 3807 4000123', '',"
    " 'Lote 7', '7501000000011', 'CL-1', 'Texto uno', 'Texto seis', '', 'C1'),"
    " ('L12', 'D1', 2, 'I2', '', 5, 'ID-2', '31161700', 'H87', 20, 100, 0, '02', '002', 'Tasa', 0, 100, 0,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', 'CP-9', NULL, '', '', '', '', 'K9', 'C1'),"
    " ('L21', 'D2', 1, 'I3', 'Devolución parcial', 1, '', '84111506', 'ACT', 100.5, 100.5, 0, '02', '002',"
    " 'Tasa', 0.16, 100.5, 16.08, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', '', NULL, '',"
    " '', '', '', '', 'C1'),"
    " ('L31', 'D3', 1, 'I1', '', 3, '', '31161500', 'H87', 0, 0, 0, '01', '002', 'Tasa', 0.16, 100, 0, NULL,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', '', NULL, '', '', '', '', '', 'C1'),"
    " ('L51', 'D5', 1, 'I1', '', 1, 'E-1', '31161500', 'H87', 100, 100, 0, '02', '002', 'Tasa', 0, 100, 0,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', '', NULL, '', '', '', '', '', 'C1'),"
    " ('L52', 'D5', 2, 'I1', '', 1, 'E-2', '31161500', 'H87', 100, 100, 0, '02', '002', 'Tasa', 0, 100, 0,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', '', NULL, '', '', '', '', '', 'C1'),"
    " ('L53', 'D5', 3, 'I1', '', 1, 'E-3', '31161500', 'H87', 100, 100, 0, '02', '002', 'Tasa', 0, 100, 0,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', '', NULL, '', '', '', '', '', 'C1');"
    "INSERT INTO electronic_invoice (Id, UUID, DateTime, Total_Amount, Serie, Number) VALUES"
    " ('EI1', '5FB2822E-396D-4725-8521-CDC4BDD20CCF', '2024-02-01 09:08:07', 12345.5, 'A', 15);"
    "INSERT INTO purchases_sales_master_sat_cfdirelacionados (Id, purchases_sales_id, electronic_invoice_id,"
    " company) VALUES ('R1', 'D2', 'EI1', 'C1'), ('R2', 'D2', 'EIX', 'C1');"
    "INSERT INTO purchases_sales_master_sat_complementos (Id, Purchases_Sales_Id, Company, cceActivo,"
    " cce_TipoOperacion, cce_ClaveDePedimento, cce_CertificadoOrigen, cce_NumCertificadoOrigen,"
    " cce_NumeroExportadorConfiable, cce_Incoterm, cce_Subdivision, cce_Observaciones, cce_TipoCambioUSD,"
    " cce_TotalUSD, cceEmisor_Curp, cceReceptor_NumRegIdTrib, cceDestinatario_NumRegIdTrib,"
    " cceDestinatario_Nombre, cceDomicilio_Calle, cceDomicilio_NumeroExterior, cceDomicilio_NumeroInterior,"
    " cceDomicilio_Colonia, cceDomicilio_Localidad, cceDomicilio_Referencia, cceDomicilio_Municipio,"
    " cceDomicilio_Estado, cceDomicilio_Pais, cceDomicilio_CodigoPostal, ineActivo, ine_TipoProceso,"
    " ine_TipoComite, ine_IdContabilidad, ineEntidad_ClaveEntidad, ineEntidad_Ambito,"
    " ineEntidadContabilidad_IdContabilidad, ccpctActivo, ccpctRfc, ccpctNombre,"
    " ccpctInformacionFiscalTerceroCalle, ccpctInformacionFiscalTerceroCodigoPostal, ccpctRetencion1Impuesto,"
    " ccpctRetencion1Importe, ccpctTraslado1Impuesto, ccpctTraslado1Tasa, ccpctTraslado1Importe,"
    " ccpctTraslado2Impuesto, ccpctTraslado2Tasa, ccpctTraslado2Importe, clfActivo, clfdisposicionFiscal1,"
    " clfnorma1, clftextoLeyenda1) VALUES"
    " ('X1', 'D5', 'C1', 1, '2', 'A1', '0', '', '', 'FOB', '0', 'Sin observaciones', 17.5, '300.00', '',"
    " '123456789', '', 'Nombre no enviado', 'Main St', '1', '', 'Downtown', 'Austin', '', 'Travis', 'TX',"
    " 'USA', '73301', 1, 'Ordinario', 'Ejecutivo Nacional', 123456, 'CMX', 'Local', 654321, 1,"
    " 'TER-010101-AB1', 'Tercero SA', 'Calle Tercera', '01000', '002', 0, '002', 0.16, 16, '003', 0, 0, 1,"
    " 'ISR', 'Art. 1', 'Leyenda fiscal');"
    "INSERT INTO purchases_sales_detail_sat_complementos (Id, Purchases_Sales_Detail_Id, Company,"
    " cceMercancias_NoIdentificacion, cceMercancias_FraccionArancelaria, cceMercancias_CantidadAduana,"
    " cceMercancias_UnidadAduana, cceMercancias_ValorUnitarioAduana, cceMercancias_ValorDolares,"
    " ccpctInformacionAduaneraNumero, ccpctInformacionAduanerafecha, ccpctInformacionAduaneraAduana,"
    " ccpctParteCantidad, ccpctParteUnidad, ccpctParteNoIdentificacion, ccpctParteDescripcion,"
    " ccpctParteValorUnitario, ccpctParteImporte, ccpctParteInformacionAduaneraNumero,"
    " ccpctParteInformacionAduaneraFecha, ccpctParteInformacionAduaneraAduana, ccpctCuentaPredial) VALUES"
    " ('Y1', 'L51', 'C1', 'E-1', '73181504', 1, '06', 5.714286, 5.71, '24 47 3807 4000123',"
    " '2024-06-01 00:00:00', 'Nuevo Laredo', 2, 'Pieza', 'P-1', 'Parte uno', 50, 100, '', NULL, '', 'CP-1'),"
    " ('Y3', 'L53', 'C1', 'E-3', '73181504', 1.5, '06', 3.809524, 5.71, '', NULL, '', 0, '', '', '', 0, 0,"
    " '', NULL, '', '')";

}  // namespace

// The order matters: the tables are emptied, then filled, and only then is the session connected
// and logged in, so the login already finds the rows of its company and entity.
void CfdiIniTest::SetUp() {
  ScratchDatabaseTest::SetUp();
  // The base SetUp may skip or fail, which ends only that function. Going on would use a scratch_
  // that may not be set up.
  if (IsSkipped() || HasFatalFailure()) return;
  scratch_->Clear(kGlobal, {"entities", "sat_moneda", "sat_tiporelacion"});
  // Every company table the seeds write to has to be in this list. The seeds use fixed ids, so
  // rows left by an earlier test would collide with them or change the results. gl_auxiliaries is
  // emptied although no seed here fills it.
  scratch_->Clear(kCompany, {"database_config", "legal_entities", "certificates", "business_units",
                             "contacts_legal_entities", "currencies", "measurements", "items", "items_code_alias",
                             "purchases_sales_master", "purchases_sales_detail", "electronic_invoice",
                             "purchases_sales_master_sat_cfdirelacionados", "purchases_sales_master_sat_complementos",
                             "purchases_sales_detail_sat_complementos", "gl_auxiliaries"});
  // Each seed is one string holding several statements separated by semicolons, so Exec has to run
  // them all, in order, from a single call.
  scratch_->Exec(kGlobal, kSeedGlobal);
  // Many of these values are uneven on purpose and tests depend on them: blanks around the zip
  // codes, dashes in the tax ids, item I2 without a measurement, item I3 without a description,
  // and alias A2, which belongs to company C2. Tidying one up would empty the check built on it.
  scratch_->Exec(kCompany, kSeedCompany);
  // Gaps in these rows are part of the cases: related row R2 points to an invoice EIX that is not
  // stored, line L52 has no complement row, and D4 has no lines. The UPDATE statements inside the
  // seed add columns to D2 and D5 that the long INSERT does not name, so they have to follow it.
  scratch_->Exec(kCompany, kSeedDocuments);
  scratch_->Connect(session_);
  session_.SetZRKServerController(&controller_);
  // "C1" and "ent1" are the ids used throughout the seeds. A different value here would leave the
  // session without matching company or entity rows.
  session_.LoginEntity(scratch_->Name(kCompany), "C1", "Empresa Uno", "ent1");
}

// Tests call this between two builds and expect the second one to show the change, so they count
// on the generators reading rows and settings afresh each time. The SQL is passed on as it stands:
// quotes and backslashes inside values must already be escaped by the caller.
void CfdiIniTest::Exec(const std::string& sql) { scratch_->Exec(kCompany, sql); }
// Needed for what the whole installation shares, such as the entity's Sat_Pac_Cfdi. SetUp restores
// it for the next test, so callers need not undo the change.
void CfdiIniTest::ExecGlobal(const std::string& sql) { scratch_->Exec(kGlobal, sql); }

// Returns the decoded document, with its CR LF line ends and UTF-8 bytes untouched, which is what
// the golden comparison needs. An exception from the generator passes through to the caller.
std::string CfdiIniTest::Build(TIniVersion version, std::string_view id) {
  TZRKDatabase0& gateway = session_.ZRKDatabase();
  // Anything other than V40 goes to the 3.3 generator, which also produces 2.2 when the entity
  // asks for it.
  std::string b64 = version == TIniVersion::V40 ? Cfdi40CreateIniB64(gateway, id) : Cfdi33CreateIniB64(gateway, id);
  // The Base64 text must be a single line, without the breaks some encoders insert. It is checked
  // here because decoding may hide them, and as an EXPECT it lets the test go on to compare the
  // content.
  EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
  return Base64ToString(b64);
}

// The text is the status, the error code and the message with blanks between, so "999 9 Error: PAC
// Selection" is status 999, code 9 and then what(). Tests compare all three at once.
std::string CfdiIniTest::Failure(TIniVersion version, std::string_view id) {
  try {
    Build(version, id);
  } catch (const EXDataHttpException& e) {
    return std::to_string(e.StatusCode()) + " " + e.ErrorCode() + " " + e.what();
  }
  // A build that succeeds gives a text no expected message equals, so a missing error shows up as
  // a mismatch.
  return "no failure";
}

// Names come back in document order and with repeats, so the size is the number of headings and
// not of distinct names.
std::vector<std::string> SectionNames(const std::string& ini) {
  std::vector<std::string> names;
  std::istringstream in(ini);
  for (std::string line; std::getline(in, line);) {
    // getline splits at LF and leaves the CR at the end of each line; unless it is removed, no
    // heading would end with a bracket.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The length test comes first because front() and back() must not be called on an empty line.
    // Brackets inside a value do not count: "Nombre=Cliente  [Impuestos]" does not begin with one.
    if (line.size() > 1 && line.front() == '[' && line.back() == ']') names.push_back(line.substr(1, line.size() - 2));
  }
  return names;
}

// Gives the lines after the first heading with this name, comment lines starting with a semicolon
// included. A section that is absent and one that has no lines both give an empty list, so the two
// cannot be told apart from the result.
std::vector<std::string> SectionLines(const std::string& ini, std::string_view name) {
  std::vector<std::string> lines;
  bool inside = false;
  std::istringstream in(ini);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
      // The next heading ends the section even without a blank line before it; a second section of
      // the same name is never reached.
      if (inside) break;
      inside = line.substr(1, line.size() - 2) == name;
      continue;
    }
    if (!inside) continue;
    // A blank line ends the section too. Without this, text that follows it, such as the ";---
    // Complementos ---" comment, would be counted as part of the section.
    if (line.empty()) break;
    lines.push_back(line);
  }
  return lines;
}

// No value at all means the key has no line, or its section is absent; an empty string means that
// the line is there with nothing after the equals sign. The tests depend on this difference. If a
// key is repeated, its first line wins.
std::optional<std::string> IniValue(const std::string& ini, std::string_view name, std::string_view key) {
  // The equals sign belongs to the prefix so that a key does not match a longer one: "Total" must
  // not find "TotalImpuestosRetenidos". The rest of the line is returned whole, further equals
  // signs included.
  const std::string prefix = std::string(key) + "=";
  for (const std::string& line : SectionLines(ini, name))
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

// An empty result means success, and anything else is the reason, ready to be printed by an
// EXPECT_EQ against "".
std::string CheckGolden(const std::string& name, const std::string& actual) {
  // The folder comes from a macro set at build time, so the files are found whatever directory the
  // test is started from, and an update writes into the source tree.
  const std::filesystem::path path = std::filesystem::path(BRULON_SOURCE_DIR) / "tests/cfdi/ini/golden" / name;
  const char* flag = std::getenv("BRULON_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites. Unset, empty or "0" all compare, so a stray setting does
  // not overwrite the expected files.
  if (flag && std::string_view(flag) == "1") {
    // Binary mode, here and when reading, keeps CR LF as it is; text mode on Windows would turn
    // each LF into CR LF on the way out.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << actual;
    // A stream that could not be opened stays failed through the write, so this one check also
    // covers a missing folder.
    return out ? std::string() : "cannot rewrite " + path.string();
  }
  std::ifstream in(path, std::ios::binary);
  // A missing file is a failure and is not created silently, otherwise a new case would pass
  // without anyone having looked at its content.
  if (!in) return path.string() + " is missing; run the test with BRULON_UPDATE_GOLDEN=1 to create it";
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function and not a string.
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (expected == actual) return {};
  size_t line = 1, i = 0;
  for (; i < expected.size() && i < actual.size() && expected[i] == actual[i]; ++i)
    if (expected[i] == '\n') ++line;
  return name + " differs from the output at line " + std::to_string(line);
}

}  // namespace brulon::test
