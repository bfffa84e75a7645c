// The waybill's CFDI INI documents (golden files in 2.0 and 3.0, the value
// rules and edge cases) and the waybill process on the scratch MariaDB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <pugixml.hpp>

#include <map>
#include <set>

#include "base/base64.h"
#include "base/xdata_http_exception.h"
#include "cfdi/bindings/cartaporte20_binding.h"
#include "cfdi/bindings/cartaporte30_binding.h"
#include "cfdi/xml/xml_node.h"
#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/queue_check.h"
#include "support/schema_set.h"
#include "support/scratch_database.h"
#include "waybill/carta_porte_ini.h"
#include "waybill/process_carta_porte.h"

namespace brulon::test {
namespace {

// Points into the source tree, not the build folder, so regenerated golden files land where they
// are kept.
const std::filesystem::path kGolden = std::filesystem::path(BRULON_SOURCE_DIR) / "tests/waybill/golden";

// Empties the waybill tables, logs the session in as co1 of entity ent1 and seeds the waybill cp1
// before each test. Tests change single columns with Sql, build the INI text again with Document
// and look up one key with Value, or compare the whole text with ExpectGolden.
class Waybill : public ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    // The base set-up may have skipped or failed, which does not end this method by itself;
    // without the check the lines below would work on a scratch database that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company,
                    {"sat_carta_porte_master", "sat_carta_porte_detail", "sat_carta_porte_ubicaciones",
                     "sat_carta_porte_mercancias", "sat_carta_porte_mercancias_mercancia",
                     "sat_carta_porte_mercancias_mercancia_pedimentos", "sat_carta_porte_mercancias_mercancia_guias",
                     "sat_carta_porte_mercancias_mercancia_cantidad_transporta",
                     "sat_carta_porte_mercancias_mercancia_detalle",
                     "sat_carta_porte_mercancias_mercancia_documentacionaduanera",
                     "sat_carta_porte_mercancias_autotransporte", "sat_carta_porte_figura_transporte",
                     "sat_carta_porte_figura_transporte_parte", "legal_entities", "certificates",
                     "contacts_legal_entities", "items", "measurements", "items_code_alias", "database_config",
                     "electronic_invoice"});
    scratch_->Clear(TSchemaDatabase::Global, {"entities"});
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    session_.LoginEntity(scratch_->Name(TSchemaDatabase::Company), "co1", "Company one", "ent1");
    process_.SetZRKUserSession(&session_);
    Seed();
  }

  void Sql(const std::string& sql) { scratch_->Exec(TSchemaDatabase::Company, sql); }
  std::string Scalar(const std::string& sql) { return scratch_->Scalar(TSchemaDatabase::Company, sql).value_or("NULL"); }

  // A released waybill ST 15 with two goods lines (one with item and alias,
  // one with neither), two locations, a full and a bare goods row, trailer 1
  // only and a figure with two parts.
  void Seed() {
    // This row and the database_config row below share the entity id of the login. Deleting the
    // database_config row is how the failure tests provoke "Error: PAC Selection".
    scratch_->Exec(TSchemaDatabase::Global, "INSERT INTO entities (Id, Sat_Pac_Cfdi) VALUES ('ent1', 'OruTest')");
    Sql("INSERT INTO database_config (Id, Config_File) VALUES ('ent1', '')");
    Sql("INSERT INTO certificates (Id, Number, ValidFrom, ValidTo) VALUES ('cert1', '30001000000500003416', "
        "'2023-05-18', '2027-05-18')");
    // The tax id has a hyphen and a space and the postal code has blanks around it on purpose: the
    // document must show EKU9003173C9 and 64000.
    Sql("INSERT INTO legal_entities (Id, Company, Name, Tax_Id, Street, External_Number, District, Town, State, "
        "Country, Zip_Code, SAT_RegimenFiscal_Id, Certificate_Id) VALUES ('co1', 'co1', 'ESCUELA KEMPER URGATE', "
        "'EKU-900317 3C9', 'Calle 1', '10', 'Centro', 'Monterrey', 'NLE', 'MEX', ' 64000 ', '601', 'cert1')");
    // The blanks around the address must be gone in the Correo key.
    Sql("INSERT INTO contacts_legal_entities (Id, Company, Name, email) VALUES ('ct1', 'co1', 'Cliente', "
        "' envios@example.com ')");
    Sql("INSERT INTO measurements (Id, Description) VALUES ('kg', 'Kilogramo')");
    Sql("INSERT INTO items (Id, Company, Item_Number, Description, Measurement_Id) VALUES "
        "('it1', 'co1', 'ART-1', 'Tornillo', 'kg')");
    // The alias joins item it1 with ct1, the customer of the waybill. The document is therefore
    // expected to show ALIAS-1 and the alias description in place of ART-1 and Tornillo.
    Sql("INSERT INTO items_code_alias (Id, Company, Item_Id, Contact_Legal_Entity_Id, Alias_Number, "
        "Alias_Description) VALUES ('al1', 'co1', 'it1', 'ct1', 'ALIAS-1', 'Tornillo del cliente')");
    // Type ST and number 15 together give the electronic invoice its Unique_Id, ST15. Status 10 is
    // the one Execute_Bulk picks up for queuing.
    Sql("INSERT INTO sat_carta_porte_master (Id, Company, Type_Code, Number, DateTime, Status, Description, "
        "Our_Reference, Your_Reference, Customer_Supplier_Contact_Legal_Entity_Id, TranspInternac, TotalDistRec, "
        "IdCCP, RegimenAduanero) VALUES ('cp1', 'co1', 'ST', 15, '2024-05-20 08:30:05', 10, 'Envío de prueba', "
        "'OC-7', 'PED-9', 'ct1', 'Sí', 120.5, 'CCC2d2d2d-2d2d-2d2d-2d2d-2d2d2d2d2d2d', 'IMD')");
    // Line l2 has no item and a description of blanks only. It covers the fallbacks: an empty
    // ClaveProdServInterna, the unit "No aplica" and an empty Descripcion.
    Sql("INSERT INTO sat_carta_porte_detail (Id, Company, CartaPorte_Id, Line, Item_Id, Description, Quantity, "
        "SAT_ClaveProdServ, SAT_ClaveUnidad, Identification) VALUES "
        "('l1', 'co1', 'cp1', 1, 'it1', 'Lote A', 2.5, '31161500', 'KGM', 'ID-1'), "
        "('l2', 'co1', 'cp1', 2, NULL, '   ', 1, '78101800', 'E48', NULL)");
    // The origin has no distance and the destination has 120.5, so one document shows both the
    // empty value and the one with two decimals, 120.50.
    Sql("INSERT INTO sat_carta_porte_ubicaciones (Id, Company, CartaPorte_Id, Ln, TipoUbicacion, IDUbicacion, "
        "RFCRemitenteDestinatario, FechaHoraSalidaLlegada, DistanciaRecorrida, Calle, Estado, Pais, CodigoPostal) "
        "VALUES ('u1', 'co1', 'cp1', 1, 'Origen', 'OR000001', 'EKU9003173C9', '2024-05-20 09:00:00', NULL, "
        "'Calle 1', 'NLE', 'MEX', '64000'), ('u2', 'co1', 'cp1', 2, 'Destino', 'DE000002', 'XAXX010101000', "
        "'2024-05-21 17:30:00', 120.5, 'Av 2', 'JAL', 'MEX', '44100')");
    Sql("INSERT INTO sat_carta_porte_mercancias (Id, Company, CartaPorte_Id, PesoBrutoTotal, UnidadPeso, "
        "NumTotalMercancias, LogisticaInversaRecoleccionDevolucion) VALUES ('m0', 'co1', 'cp1', 30.5, 'KGM', 2, 'Sí')");
    // g2 has -5 as weight and as value because the two are treated differently: the weight comes
    // out empty, the value as -5.00. The time in the expiry date of g1 must be dropped, leaving
    // 2025-03-31.
    Sql("INSERT INTO sat_carta_porte_mercancias_mercancia (Id, Company, CartaPorte_Id, Ln, BienesTransp, Descripcion, "
        "Cantidad, ClaveUnidad, PesoEnKg, ValorMercancia, Moneda, MaterialPeligroso, TipoMateria, FechaCaducidad) "
        "VALUES ('g1', 'co1', 'cp1', 1, '31161500', 'Tornillos', 2.5, 'KGM', 25.5, 1000, 'MXN', 'No', '01', "
        "'2025-03-31 10:00:00'), ('g2', 'co1', 'cp1', 2, '78101800', NULL, 1, NULL, -5, -5, NULL, NULL, NULL, NULL)");
    Sql("INSERT INTO sat_carta_porte_mercancias_mercancia_pedimentos (Id, Company, CartaPorte_Id, Mercancia_Id, Ln, "
        "Pedimento) VALUES ('p1', 'co1', 'cp1', 'g1', 1, '24  47  3807  4000001'), "
        "('p2', 'co1', 'cp1', 'g1', 2, '24  47  3807  4000002')");
    Sql("INSERT INTO sat_carta_porte_mercancias_mercancia_documentacionaduanera (Id, Company, CartaPorte_Id, "
        "Mercancia_Id, Ln, TipoDocumento, NumPedimento, RFCImpo) VALUES ('da1', 'co1', 'cp1', 'g1', 1, '01', "
        "'24  47  3807  4000001', 'EKU9003173C9')");
    Sql("INSERT INTO sat_carta_porte_mercancias_mercancia_guias (Id, Company, CartaPorte_Id, Mercancia_Id, Ln, "
        "NumeroGuiaIdentificacion, DescripGuiaIdentificacion, PesoGuiaIdentificacion) VALUES "
        "('gu1', 'co1', 'cp1', 'g1', 1, 'GUIA123456', 'Caja', 12.75)");
    Sql("INSERT INTO sat_carta_porte_mercancias_mercancia_cantidad_transporta (Id, Company, CartaPorte_Id, "
        "Mercancia_Id, Ln, Cantidad, IDOrigen, IDDestino) VALUES ('ctr1', 'co1', 'cp1', 'g1', 1, 2.5, 'OR000001', "
        "'DE000002')");
    Sql("INSERT INTO sat_carta_porte_mercancias_mercancia_detalle (Id, Company, CartaPorte_Id, Mercancia_Id, "
        "UnidadPesoMerc, PesoBruto, PesoNeto, PesoTara, NumPiezas) VALUES ('dt1', 'co1', 'cp1', 'g1', 'KGM', 26, "
        "25.5, 0.5, 10)");
    // A premium of 0 is written as an empty PrimaSeguro, and a trailer without a subtype gets no
    // section, so Remolque2 is absent from the document.
    Sql("INSERT INTO sat_carta_porte_mercancias_autotransporte (Id, Company, CartaPorte_Id, AutoTransporte_PermSCT, "
        "AutoTransporte_NumPermisoSCT, IdentificacionVehicular_ConfigVehicular, IdentificacionVehicular_PlacaVM, "
        "IdentificacionVehicular_AnioModeloVM, IdentificacionVehicular_PesoBrutoVehicular, Seguros_AseguraRespCivil, "
        "Seguros_PolizaRespCivil, Seguros_PrimaSeguro, Remolque1_SubTipoRem, Remolque1_Placa, Remolque2_SubTipoRem) "
        "VALUES ('v1', 'co1', 'cp1', 'TPAF01', 'NUM123', 'C2', 'ABC1234', 2020, 12.5, 'Seguros SA', 'POL-1', 0, "
        "'CTR004', 'XYZ987', NULL)");
    Sql("INSERT INTO sat_carta_porte_figura_transporte (Id, Company, CartaPorte_Id, Ln, TiposFigura_TipoFigura, "
        "TiposFigura_RFCFigura, TiposFigura_NumLicencia, TiposFigura_NombreFigura) VALUES ('f1', 'co1', 'cp1', 1, "
        "'01', 'VAAM130719H60', 'LIC-1', 'Operador Uno')");
    Sql("INSERT INTO sat_carta_porte_figura_transporte_parte (Id, Company, CartaPorte_Id, FiguraTransporte_Id, Ln, "
        "ParteTransporte) VALUES ('fp1', 'co1', 'cp1', 'f1', 1, 'PT01'), ('fp2', 'co1', 'cp1', 'f1', 2, 'PT05')");
  }

  // Builds the document from the database as it is at the moment of the call and decodes it from
  // Base64 to plain INI text. A test that changes a row must call this again to see the effect.
  std::string Document(bool version30, const std::string& id = "cp1") {
    return Base64ToString(version30 ? CreateCartaPorteIni30(session_.ZRKDatabase(), id)
                                    : CreateCartaPorteIni20(session_.ZRKDatabase(), id));
  }
  // The value of `key` in `[section]`.
  static std::string Value(const std::string& document, const std::string& section, const std::string& key) {
    // The closing bracket and CR LF are part of the search, so Concepto1 does not match
    // Concepto10, and CartaPorte does not match CartaPorte_Mercancias.
    const size_t start = document.find("[" + section + "]\r\n");
    if (start == std::string::npos) return "<no section>";
    // A blank line ends a section. Cutting the text there keeps the key search from running on
    // into the next section and finding a key of the same name.
    const size_t end = document.find("\r\n\r\n", start);
    const std::string body = document.substr(start, end - start);
    // The CR LF before the key ties the match to the start of a line, so Version is not found
    // inside a longer name. The first key qualifies too, because the header's own line end stands
    // before it.
    const size_t at = body.find("\r\n" + key + "=");
    if (at == std::string::npos) return "<no key>";
    // Skips CR LF, the key and the equals sign: for Folio that is 5 + 3 = 8 characters from the
    // match. The last key of a section has no line end left in body; the find then gives npos and
    // substr takes the rest.
    const size_t from = at + key.size() + 3;
    return body.substr(from, body.find("\r\n", from) - from);
  }
  // Compares the text byte for byte with a golden file. A file that cannot be opened reads as
  // empty, so a document with content fails with the hint on how to regenerate.
  void ExpectGolden(const std::string& text, const std::string& name) {
    const auto path = kGolden / name;
    // Being set is enough, whatever the value. The golden file is then overwritten and nothing is
    // compared, so such a run says nothing about whether the document is right; the difference in
    // the files has to be read.
    if (std::getenv("BRULON_UPDATE_GOLDEN")) {
      std::filesystem::create_directories(kGolden);
      // Binary mode here and in the read below keeps the CR LF pairs as the document has them on
      // every platform.
      std::ofstream(path, std::ios::binary) << text;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << "regenerate: BRULON_UPDATE_GOLDEN=1 build/tests/waybill/test_waybill";
  }

  TZRKServerController controller_;
  TZRKUserSession session_;
  TprocessCartaPorte process_;
};

TEST_F(Waybill, DocumentsMatchTheirGoldenFiles) {
  ExpectGolden(Document(false), "carta_porte_20.ini");
  ExpectGolden(Document(true), "carta_porte_30.ini");
  // Every line ends CR LF; the 3.0 document is the 2.0 one with additions.
  const std::string v20 = Document(false);
  // Both searches return their first hit. A bare LF ahead of the first CR LF would have a smaller
  // position and break the equality.
  EXPECT_EQ(v20.find('\n'), v20.find("\r\n") + 1);
  // The last section is closed by a blank line as well, the same mark Value looks for.
  EXPECT_EQ(v20.substr(v20.size() - 4), "\r\n\r\n");
}

// The lists of a goods row and the parts of a figure are the rows that hang
// from it: their own CartaPorte_Id, empty, stale or another waybill's, does
// not take a row out of the document nor put one in.
TEST_F(Waybill, RowsBelongToTheirGoodsAndFigures) {
  // Three kinds of wrong waybill id are tried across the child tables: NULL in these four, an
  // empty text and the id of another waybill in the two below.
  for (const char* table : {"sat_carta_porte_mercancias_mercancia_pedimentos", "sat_carta_porte_mercancias_mercancia_guias",
                            "sat_carta_porte_mercancias_mercancia_documentacionaduanera",
                            "sat_carta_porte_figura_transporte_parte"})
    Sql(std::string("UPDATE ") + table + " SET CartaPorte_Id = NULL");
  Sql("UPDATE sat_carta_porte_mercancias_mercancia_cantidad_transporta SET CartaPorte_Id = ''");
  Sql("UPDATE sat_carta_porte_mercancias_mercancia_detalle SET CartaPorte_Id = 'cp-old'");
  // A customs declaration of another waybill's goods that names this waybill.
  Sql("INSERT INTO sat_carta_porte_mercancias_mercancia_pedimentos (Id, Company, CartaPorte_Id, Mercancia_Id, Ln, "
      "Pedimento) VALUES ('p9', 'co1', 'cp1', 'g-other', 3, '24  47  3807  4000009')");
  // The same golden files as for the untouched seed: the rows with wrong ids must still be there,
  // and p9, whose goods row is not part of cp1, must not.
  ExpectGolden(Document(false), "carta_porte_20.ini");
  ExpectGolden(Document(true), "carta_porte_30.ini");
}

TEST_F(Waybill, ValueRulesAndEdgeCases) {
  // Both texts are built once from the unchanged seed. The cases hold pointers to them, so the two
  // strings must outlive the table.
  const std::string v20 = Document(false), v30 = Document(true);
  // One key to look up and its expected value. An empty expected text means the key is present
  // without a value, which differs from "<no key>" and "<no section>". Version, for example, is
  // "<no key>" in the 2.0 document and "3.0" in the other.
  struct Case {
    const std::string* document;
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {&v20, "Comprobante", "Folio", "15"},
      {&v20, "Comprobante", "Fecha", "2024/05/20T08:30:05"},
      {&v20, "Comprobante", "FormaPago", "99"},
      {&v20, "Comprobante", "MetodoPago", "PPD"},
      {&v20, "Comprobante", "noCertificado", "30001000000500003416"},
      {&v20, "Comprobante", "LugarExpedicion", "64000"},
      {&v20, "Comprobante", "Correo", "envios@example.com"},
      {&v20, "Emisor", "RFC", "EKU9003173C9"},
      {&v20, "Receptor", "UsoCFDI", "S01"},
      {&v20, "Concepto1", "ClaveProdServInterna", "ALIAS-1"},
      {&v20, "Concepto1", "Descripcion", "Tornillo del cliente, Lote A"},
      {&v20, "Concepto1", "Unidad", "Kilogramo"},
      {&v20, "Concepto1", "Cantidad", "2.5"},
      {&v20, "Concepto2", "ClaveProdServInterna", ""},
      {&v20, "Concepto2", "Unidad", "No aplica"},
      {&v20, "Concepto2", "Descripcion", ""},
      {&v20, "CartaPorte", "TotalDistRec", "120.50"},
      {&v20, "CartaPorte", "Version", "<no key>"},
      {&v30, "CartaPorte", "Version", "3.0"},
      {&v20, "CartaPorte_Ubicaciones_Ubicacion1", "FechaHoraSalidaLlegada", "2024-05-20T09:00:00"},
      {&v20, "CartaPorte_Ubicaciones_Ubicacion1", "DistanciaRecorrida", ""},
      {&v20, "CartaPorte_Ubicaciones_Ubicacion2", "DistanciaRecorrida", "120.50"},
      {&v20, "CartaPorte_Mercancias", "PesoBrutoTotal", "30.500"},
      {&v20, "CartaPorte_Mercancias", "PesoNetoTotal", ""},
      {&v20, "CartaPorte_Mercancias", "NumTotalMercancias", "2"},
      {&v20, "CartaPorte_Mercancias_Mercancia1", "Cantidad", "2.500000"},
      {&v20, "CartaPorte_Mercancias_Mercancia2", "PesoEnKg", ""},
      {&v20, "CartaPorte_Mercancias_Mercancia2", "ValorMercancia", "-5.00"},
      {&v20, "CartaPorte_Mercancias_Mercancia1_Pedimento2", "Pedimento", "24  47  3807  4000002"},
      {&v20, "CartaPorte_Mercancias_Mercancia1_DocumentacionAduanera1", "TipoDocumento", "<no section>"},
      {&v30, "CartaPorte_Mercancias_Mercancia1_DocumentacionAduanera1", "TipoDocumento", "01"},
      {&v30, "CartaPorte_Mercancias_Mercancia2_DocumentacionAduanera1", "TipoDocumento", "<no section>"},
      {&v20, "CartaPorte_Mercancias_Mercancia2_DetalleMercancia", "PesoBruto", ""},
      {&v20, "CartaPorte_Mercancias_Mercancia1_DetalleMercancia", "NumPiezas", "10"},
      {&v30, "CartaPorte_Mercancias_Mercancia1", "FechaCaducidad", "2025-03-31"},
      {&v30, "CartaPorte_Mercancias_Mercancia1", "TipoMateria", "01"},
      {&v30, "CartaPorte_Mercancias_Autotransporte_IdentificacionVehicular", "PesoBrutoVehicular", "12.50"},
      {&v20, "CartaPorte_Mercancias_Autotransporte_IdentificacionVehicular", "PesoBrutoVehicular", "<no key>"},
      {&v20, "CartaPorte_Mercancias_Autotransporte_Seguros", "PrimaSeguro", ""},
      {&v20, "CartaPorte_Mercancias_Autotransporte_Remolques_Remolque1", "Placa", "XYZ987"},
      {&v20, "CartaPorte_Mercancias_Autotransporte_Remolques_Remolque2", "Placa", "<no section>"},
      {&v20, "CartaPorte_FiguraTransporte_TiposFigura1_PartesTransporte2", "ParteTransporte", "PT05"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Value(*c.document, c.section, c.key), c.expected) << c.section << " " << c.key;

  // "No" (exactly) empties TipoMateria; 0.4 t is 0.40; no certificate, an
  // expired one, and line breaks that cannot add keys.
  Sql("UPDATE sat_carta_porte_master SET TranspInternac = 'No', Description = 'uno\\r\\n[Emisor]\\nRFC=XXX', "
      "DateTime = NULL");
  // The name now holds a real line break followed by what looks like a key. Written unchanged, it
  // would add a line RFC=FALSO to the section of the location.
  Sql("UPDATE sat_carta_porte_ubicaciones SET NombreRemitenteDestinatario = 'Bodega\\nRFC=FALSO' WHERE Id = 'u1'");
  Sql("UPDATE sat_carta_porte_mercancias_autotransporte SET IdentificacionVehicular_PesoBrutoVehicular = 0.4");
  // A certificate without an end date counts as out of validity. Its number is still written, with
  // the notice after it.
  Sql("UPDATE certificates SET ValidTo = NULL");
  const std::string changed = Document(true);
  EXPECT_EQ(Value(changed, "CartaPorte_Mercancias_Mercancia1", "TipoMateria"), "");
  EXPECT_EQ(Value(changed, "CartaPorte_Mercancias_Autotransporte_IdentificacionVehicular", "PesoBrutoVehicular"), "0.40");
  // A NULL date is written as 30 December 1899, the zero of Delphi's TDateTime, rather than as an
  // error or an empty value.
  EXPECT_EQ(Value(changed, "Comprobante", "Fecha"), "1899/12/30T00:00:00");
  EXPECT_EQ(Value(changed, "Comprobante", "noCertificado"), "30001000000500003416 **¡ERROR!** Fuera de vigencia");
  // The CR LF pair and the lone LF each become one mark, so the text stays on one line and its
  // "[Emisor]" opens no section.
  EXPECT_EQ(Value(changed, "Comprobante", "Descripcion"), "uno**CR**[Emisor]**CR**RFC=XXX");
  EXPECT_EQ(Value(changed, "CartaPorte_Ubicaciones_Ubicacion1", "NombreRemitenteDestinatario"), "Bodega**CR**RFC=FALSO");
  EXPECT_EQ(Value(changed, "Emisor", "RFC"), "EKU9003173C9");
  // No certificate at all gives a different notice from an invalid one, and no number stands
  // before it.
  Sql("UPDATE legal_entities SET Certificate_Id = NULL");
  EXPECT_EQ(Value(Document(false), "Comprobante", "noCertificado"), "**¡ERROR!** Sin certificado");
}

TEST_F(Waybill, FailuresAreServiceErrors) {
  // A way to make the document fail: a statement that spoils the seed, the waybill id to ask for
  // and the exact message. The messages for NULL columns name the column, the table and the row
  // id, so the user can find the row to correct.
  struct Case {
    const char* name;
    const char* sql;
    const char* id;
    std::string message;
  } cases[] = {
      {"missing", "", "nope", "Id:nope sat_carta_porte_master not found"},
      {"no entity", "DELETE FROM database_config", "cp1", "Error: PAC Selection"},
      {"distance", "UPDATE sat_carta_porte_master SET TotalDistRec = NULL", "cp1",
       "TotalDistRec is NULL (sat_carta_porte_master Id cp1)"},
      {"quantity", "UPDATE sat_carta_porte_mercancias_mercancia SET Cantidad = NULL WHERE Id = 'g2'", "cp1",
       "Cantidad is NULL (sat_carta_porte_mercancias_mercancia Id g2)"},
      {"product key", "UPDATE sat_carta_porte_detail SET SAT_ClaveProdServ = NULL WHERE Id = 'l2'", "cp1",
       "SAT_ClaveProdServ is NULL (sat_carta_porte_detail Id l2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "missing" case has no statement; its unknown id is enough to fail.
    if (*c.sql) Sql(c.sql);
    try {
      Document(false, c.id);
      // Reached when Document returns normally. Without it, a case that no longer fails would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EXDataHttpException& error) {
      // The same pair is expected for every case: status 999 and the error code as the text "9".
      // The message alone tells the cases apart.
      EXPECT_EQ(error.StatusCode(), 999);
      EXPECT_EQ(error.ErrorCode(), "9");
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    // Run by hand because the cases share one test. The damage of a case, such as the emptied
    // database_config, would otherwise make the later ones fail for the wrong reason.
    TearDown();
    SetUp();  // the next case starts from the seeded waybill again
  }
}

// Adds to the seeded waybill the two views the process tests compare: the waybill's own state, and
// the electronic invoices written for it.
class WaybillProcess : public Waybill {
 protected:
  // CONCAT gives NULL as soon as one argument is NULL. COALESCE on Last_Status makes a waybill
  // that has not run read as "10|", not as "NULL".
  std::string WaybillState(const std::string& id = "cp1") {
    return Scalar("SELECT CONCAT(Status, '|', COALESCE(Last_Status, '')) FROM sat_carta_porte_master WHERE Id = '" + id +
                  "'");
  }
  // One text for the whole table, ordered so that the comparison is stable. Without rows
  // GROUP_CONCAT gives NULL, which Scalar returns as the text "NULL".
  std::string Invoices() {
    return Scalar("SELECT GROUP_CONCAT(CONCAT_WS('/', Company, Unique_Id, Type_Code, Source_Type, Source_Id, Status) "
                  "ORDER BY Company, Unique_Id SEPARATOR ' ') FROM electronic_invoice");
  }
};

TEST_F(WaybillProcess, AReleasedWaybillIsQueuedForStamping) {
  process_.Execute_Bulk();
  EXPECT_EQ(WaybillState(), "11|Create E Invoice:OK");
  EXPECT_EQ(Invoices(), "co1/ST15/ECfdi40Tr/STIn1/cp1/10");
  // The queued text is the plain 2.0 document, the one used while no version parameter is set, and
  // not its Base64 form.
  EXPECT_EQ(Scalar("SELECT Source_Text FROM electronic_invoice"), Document(false));
  // Version 3.0 by the database parameter; anything else is 2.0.
  struct Case {
    const char* parameters;
    // The comparison is with the exact text: "3" does not select version 3.0, but "3.0" does.
    bool v30;
  } cases[] = {{"", false}, {"[processCartaPorte]\r\nCfdiVersion=2.0\r\n", false},
               {"[processCartaPorte]\r\nCfdiVersion=3\r\n", false}, {"[processCartaPorte]\r\nCfdiVersion=3.0\r\n", true}};
  for (const Case& c : cases) {
    session_.ParametersDatabaseSet(c.parameters);
    // Puts both rows back to where a run has work to do: the waybill at 10, and its invoice at 9,
    // below the limit from which an invoice is left alone.
    Sql("UPDATE electronic_invoice SET Status = 9; UPDATE sat_carta_porte_master SET Status = 10");
    process_.Execute_Bulk();
    // The 2.0 document has no Version key in its CartaPorte section, so finding Version=3.0 tells
    // the two apart.
    EXPECT_EQ(Scalar("SELECT INSTR(Source_Text, 'Version=3.0') > 0 FROM electronic_invoice"), c.v30 ? "1" : "0")
        << c.parameters;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice"), "1");  // the row at 9 rewritten, not a second one
  }
}

// An existing invoice with the waybill's key protects itself by its status: from 10 on its text
// and status stay, and the waybill still ends at 11 as if it had been queued now.
TEST_F(WaybillProcess, AnEInvoiceAtTenOrAboveIsLeftAsItIs) {
  for (int status : {10, 11, 70, 15}) {
    SCOPED_TRACE(status);
    Sql("DELETE FROM electronic_invoice; UPDATE sat_carta_porte_master SET Status = 10");
    // e1 has the key that cp1 would use. e2 has the same key in another company and a status below
    // 10, so a search that left out the company could overwrite it.
    Sql("INSERT INTO electronic_invoice (Id, Company, Unique_Id, Status, Source_Text) VALUES ('e1', 'co1', 'ST15', " +
        std::to_string(status) + ", 'old'), ('e2', 'co2', 'ST15', 5, 'other company')");
    process_.Execute_Bulk();
    EXPECT_EQ(WaybillState(), "11|Create E Invoice:OK");
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(CONCAT(Id, '=', Status, ':', Source_Text) ORDER BY Id) FROM "
                     "electronic_invoice"),
              "e1=" + std::to_string(status) + ":old,e2=5:other company");
  }
}

TEST_F(WaybillProcess, NumbersStatusesAndFailures) {
  // (Number is a whole-number column of the model, so "ST15.5" cannot arise.)
  Sql("UPDATE sat_carta_porte_master SET Number = NULL, Status = 14");
  // Status 14 goes through the same queuing but ends at 70 instead of 11.
  process_.Execute("cp1");  // 14 is finished at once, and only through Execute
  EXPECT_EQ(WaybillState(), "70|Create E Invoice:OK");
  // A NULL number counts as 0, which gives the key ST0.
  EXPECT_EQ(Scalar("SELECT Unique_Id FROM electronic_invoice"), "ST0");

  // A waybill at 15 copies its status onto its e-invoice, every run.
  Sql("UPDATE sat_carta_porte_master SET Status = 15");
  // The invoice is set back to 70 before each run. The second pass shows that the copying is
  // repeated and not done once per waybill.
  for (int run = 0; run < 2; ++run) {
    Sql("UPDATE electronic_invoice SET Status = 70");
    process_.Execute_Bulk();
    EXPECT_EQ(Scalar("SELECT Status FROM electronic_invoice"), "15");
  }

  // A failure during Execute_Bulk and the status and text it must leave on the waybill. "no
  // entity" fails while the document is built. "post" fails when the invoice is written, because
  // its column has another name.
  struct Case {
    const char* name;
    const char* sql;
    const char* expected;
  } cases[] = {
      {"no entity", "DELETE FROM database_config", "9|Error: except Error: PAC Selection"},
      {"post", "ALTER TABLE electronic_invoice RENAME COLUMN Source_Text TO Source_Text_x",
       "9|Create E Invoice:Error: Post electronic_invoice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM electronic_invoice; UPDATE sat_carta_porte_master SET Status = 10");
    Sql(c.sql);
    process_.Execute_Bulk();
    // Clearing tables does not undo a changed column name, so it is restored before SetUp runs
    // again; later tests would otherwise fail on the missing column.
    if (std::string(c.name) == "post") Sql("ALTER TABLE electronic_invoice RENAME COLUMN Source_Text_x TO Source_Text");
    EXPECT_EQ(WaybillState(), c.expected);
    // A waybill that ends at 9 must not leave an electronic invoice behind.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice"), "0");
    TearDown();
    SetUp();
  }
  // A long message (the server's refusal of the lines' query, with its
  // statement) is stored cut to its column.
  Sql("ALTER TABLE sat_carta_porte_detail RENAME TO sat_carta_porte_detail_x");
  process_.Execute_Bulk();
  // The table gets its name back straight after the run, since the change would outlast this test.
  Sql("ALTER TABLE sat_carta_porte_detail_x RENAME TO sat_carta_porte_detail");
  // The stored text is exactly 100 characters long. The comparison stops after 74, at the word
  // Table, because the server's message goes on with the name of the scratch database.
  EXPECT_EQ(Scalar("SELECT CONCAT(Status, '|', CHAR_LENGTH(Last_Status), '|', LEFT(Last_Status, 74)) "
                   "FROM sat_carta_porte_master"),
            "9|100|Error: except Error:  TServiceCFDI.Cfdi33CreateIniB64 EDatabaseError,Table");
}

TEST_F(WaybillProcess, AFailureBetweenTheTwoWritesLeavesNeither) {
  // The hook throws between the write of the invoice and the write of the waybill. Both must be
  // undone: the waybill is still at 10 without a message, and no invoice exists.
  SetCartaPorteWriteHookForTests([] { throw std::runtime_error("forced"); });
  process_.Execute_Bulk();
  // The hook is not a member of the fixture and would stay set. It is removed before the second
  // run, which has to succeed.
  SetCartaPorteWriteHookForTests(nullptr);
  EXPECT_EQ(WaybillState(), "10|");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice"), "0");
  process_.Execute_Bulk();  // the next run does the work
  EXPECT_EQ(WaybillState(), "11|Create E Invoice:OK");
}

// A waybill whose end is refused once gets one electronic invoice, by the
// next cycle.
TEST_F(WaybillProcess, AWaybillIsDoneOnceWhenItsEndFails) {
  // Keeps a copy of the seeded waybill so that the check can put it back. A table left by an
  // interrupted run is dropped first, or the CREATE would fail.
  Sql("DROP TABLE IF EXISTS waybill_seed; CREATE TABLE waybill_seed AS SELECT * FROM sat_carta_porte_master");
  // Describes the waybill queue to the shared check: the table written to, the queries that show
  // the outcome, a function that puts the waybill in and one that does a run.
  TQueueCheck once = {"a waybill",
                      {"electronic_invoice"},
                      {"SELECT GROUP_CONCAT(CONCAT(Status, '|', COALESCE(Last_Status, ''))) FROM sat_carta_porte_master",
                       "SELECT GROUP_CONCAT(CONCAT_WS('/', Company, Unique_Id, Type_Code, Source_Id, Status)) FROM "
                       "electronic_invoice"},
                      [&] { Sql("INSERT INTO sat_carta_porte_master SELECT * FROM waybill_seed"); },
                      [&] { process_.Execute_Bulk(); }};
  once.queue_table = "sat_carta_porte_master";
  // The two statuses at which a waybill leaves the queue: 11 when it is queued for stamping, 9
  // when it failed.
  once.final_statuses = "11, 9";
  ExpectDoneOnce(*scratch_, once);
  Sql("DROP TABLE waybill_seed");
}

// A unit that loses to another transaction (a deadlock's 1213) runs again:
// the waybill is queued in the same run, not ended at 9.
TEST_F(WaybillProcess, ALostUnitRunsAgain) {
  // MyISAM has no transactions, so the counter keeps its new value when the failed unit is rolled
  // back. In a transactional table the rollback would restore the 1, and every repeat would meet
  // the same error.
  Sql("CREATE TABLE IF NOT EXISTS waybill_conflicts (Left_Count INT) ENGINE=MyISAM; DELETE FROM waybill_conflicts; "
      "INSERT INTO waybill_conflicts VALUES (1)");
  // The first insert sets the counter to 0 and raises error 1213 with SQLSTATE 40001, just as a
  // real deadlock does. The next insert finds 0 and goes through.
  Sql("CREATE TRIGGER waybill_conflict BEFORE INSERT ON electronic_invoice FOR EACH ROW "
      "IF (SELECT Left_Count FROM waybill_conflicts) > 0 THEN UPDATE waybill_conflicts SET Left_Count = 0; "
      "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, "
      "MESSAGE_TEXT = 'Deadlock found when trying to get lock; try restarting transaction'; END IF");
  process_.Execute_Bulk();
  Sql("DROP TRIGGER waybill_conflict");
  // A 0 proves that the trigger did raise its error; otherwise the test would pass without a
  // conflict.
  EXPECT_EQ(Scalar("SELECT Left_Count FROM waybill_conflicts"), "0");
  EXPECT_EQ(WaybillState(), "11|Create E Invoice:OK");
  // The repeated unit must not add a second invoice.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM electronic_invoice"), "1");
}

TEST_F(WaybillProcess, AHundredWaybillsARun) {
  // seq_1_to_100 is a virtual table of MariaDB's Sequence engine. With cp1 there are 101 waybills
  // at 10, one more than a run takes. TotalDistRec is filled because a NULL there is an error.
  Sql("INSERT INTO sat_carta_porte_master (Id, Company, Type_Code, Number, Status, TotalDistRec) SELECT "
      "CONCAT('w', seq), 'co1', 'ST', 100 + seq, 10, 1 FROM seq_1_to_100");
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sat_carta_porte_master WHERE Status = 11"), "100");
  // The waybill left over is w100, the one with the highest number, 200. Taken by Id as text, w99
  // would have been the last.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(Id) FROM sat_carta_porte_master WHERE Status = 10"), "w100");
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sat_carta_porte_master WHERE Status = 11"), "101");
}

// Every key of every complement section is an attribute of the element the
// section names in the authority's schema (the figure's address keys are
// attributes of its Domicilio).
std::map<std::string, std::set<std::string>> SchemaAttributes(const std::string& xsd) {
  // Collects the attribute names for each element name declared in the schema. Elements that share
  // a name share one set, wherever they stand in the schema.
  pugi::xml_document schema;
  EXPECT_TRUE(schema.load_file((std::string(BRULON_FIXTURES_DIR) + "/sat-xml/sitio_internet/cfd/CartaPorte/" + xsd).c_str()));
  std::map<std::string, std::set<std::string>> attributes;
  // local-name() makes the query independent of the prefix the schema uses for the XML Schema
  // namespace. Elements given by reference have no name and are left out.
  for (const pugi::xpath_node& element : schema.select_nodes("//*[local-name()='element'][@name]")) {
    const std::string name = element.node().attribute("name").value();
    for (const pugi::xml_node& type : element.node().children())
      if (std::string(type.name()).find("complexType") != std::string::npos)
        for (const pugi::xml_node& attribute : type.children())
          if (std::string(attribute.name()).find("attribute") != std::string::npos)
            attributes[name].insert(attribute.attribute("name").value());
  }
  return attributes;
}

// The element a section stands for: its last "_" part without its number.
std::string SectionElement(const std::string& section) {
  // Without an underscore rfind gives npos, and adding 1 wraps it to 0, so a single part such as
  // CartaPorte is kept whole. From CartaPorte_Mercancias_Mercancia1_Pedimento2 this takes
  // Pedimento2, and the loop below removes the 2.
  std::string last = section.substr(section.rfind('_') + 1);
  while (!last.empty() && std::isdigit(static_cast<unsigned char>(last.back()))) last.pop_back();
  // The document names these sections in the singular, while the schema's element is Pedimentos.
  // The other section names equal their element's name.
  return last == "Pedimento" ? "Pedimentos" : last;
}

// Each key of the document's complement sections with its section and value.
// Kept as the document has always written them: the 3.0 document still
// carries the customs declarations of 2.0, which its schema has not.
using TComplementKey = std::function<void(const std::string& section, const std::string& key, const std::string& value)>;
// Walks the INI text line by line, remembers the last section header and calls each for the keys
// below it. Sections outside the complement, such as Comprobante or Emisor, are passed over.
void ForEachComplementKey(const std::string& document, bool v30, const TComplementKey& each) {
  std::istringstream lines(document);
  std::string line, section;
  while (std::getline(lines, line)) {
    // getline cuts at the LF and leaves the CR, which would otherwise end up in the value and keep
    // blank lines from being seen as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    if (section.rfind("CartaPorte", 0) != 0) continue;
    if (v30 && section.find("_Pedimento") != std::string::npos) continue;
    // Splits at the first equals sign; further ones belong to the value.
    const size_t equals = line.find('=');
    each(section, line.substr(0, equals), line.substr(equals + 1));
  }
}

TEST_F(Waybill, EveryComplementKeyIsAnAttributeOfItsSchemaElement) {
  for (bool v30 : {false, true}) {
    SCOPED_TRACE(v30 ? "3.0" : "2.0");
    const auto attributes = SchemaAttributes(v30 ? "CartaPorte30.xsd" : "CartaPorte20.xsd");
    ForEachComplementKey(Document(v30), v30, [&](const std::string& section, const std::string& key, const std::string&) {
      std::string element = SectionElement(section);
      auto found = attributes.find(element);
      // The key has to belong to the element its own section stands for. Being known somewhere
      // else in the schema is not enough.
      bool known = found != attributes.end() && found->second.count(key);
      // The document writes a figure's address directly in the TiposFigura section, while the
      // schema has it in a Domicilio below the figure. The second look accepts those keys for
      // figures alone.
      if (!known && element == "TiposFigura") known = attributes.at("Domicilio").count(key) > 0;
      EXPECT_TRUE(known) << "[" << section << "] " << key << " is no attribute of " << element;
    });
  }
}


// Test-only: the complement sections of a document as the CartaPorte element,
// each section one element under the one its name's parts lead to (a number
// ends a repeated element), empty values left out. The figure's address keys
// go to its Domicilio, after its parts as the schema orders them.
std::string CartaPorteElement(const std::string& document, bool v30) {
  const std::string prefix = v30 ? "cartaporte30" : "cartaporte20";
  const std::set<std::string> address = {"Calle",     "NumeroExterior", "NumeroInterior", "Colonia", "Localidad",
                                         "Referencia", "Municipio",     "Estado",         "Pais",    "CodigoPostal"};
  pugi::xml_document xml;
  // Keeping the numbers in the path makes Ubicacion1 and Ubicacion2 two nodes, although both
  // become elements called Ubicacion.
  std::map<std::string, pugi::xml_node> nodes;  // by section path, numbers kept
  // Returns the element for a section and creates what is missing on the way.
  // CartaPorte_Ubicaciones_Ubicacion2 passes through CartaPorte and CartaPorte_Ubicaciones, reuses
  // them if they exist and appends a new Ubicacion to the latter.
  auto node_for = [&](const std::string& section) {
    pugi::xml_node node = xml;
    std::string path;
    std::istringstream parts(section);
    for (std::string part; std::getline(parts, part, '_');) {
      path += (path.empty() ? "" : "_") + part;
      auto found = nodes.find(path);
      if (found != nodes.end()) {
        node = found->second;
        continue;
      }
      std::string element = SectionElement(part);
      node = node.append_child((prefix + ":" + element).c_str());
      // The root declares the namespace that the prefix of all the elements refers to; 2.0 and 3.0
      // have different ones.
      if (path == "CartaPorte") {
        node.append_attribute(("xmlns:" + prefix).c_str()) =
            (std::string("http://www.sat.gob.mx/CartaPorte") + (v30 ? "30" : "20")).c_str();
        // The 2.0 document has no version key: the version is the complement's own.
        if (!v30) node.append_attribute("Version") = "2.0";
      }
      nodes[path] = node;
    }
    return node;
  };
  ForEachComplementKey(document, v30, [&](const std::string& section, const std::string& key, const std::string& value) {
    // Returning before node_for means that a section with nothing but empty values creates no
    // element. The DetalleMercancia of the second goods row is such a case.
    if (value.empty()) return;
    const bool figure_address = SectionElement(section) == "TiposFigura" && address.count(key);
    // An address key of a figure is sent to an extra path ending in _Domicilio, so node_for
    // creates that element below the figure. The address of a location already has its own section
    // and needs no detour.
    node_for(figure_address ? section + "_Domicilio" : section).append_attribute(key.c_str()) = value.c_str();
  });
  // The address keys come in the figure's own section, before the sections of its parts, so
  // Domicilio is created too early. Moving it to the end of its parent restores the schema's
  // order. The test for TiposFigura leaves the addresses of the locations where they are.
  for (auto& [path, node] : nodes)
    if (SectionElement(path) == "Domicilio" && path.find("TiposFigura") != std::string::npos)
      node.parent().append_move(node);
  std::ostringstream out;
  xml.save(out, "", pugi::format_raw);
  return out.str();
}

// The element validates against the authority's schema (catalogue stand-in for
// catCFDI: structure only; the waybill catalogues are the real ones) and the
// bindings read the document's values back from it.
TEST_F(Waybill, TheComplementSectionsMakeASchemaValidElement) {
  // The seed's bare goods row and short values serve the edge cases; here the
  // waybill is one the authority accepts.
  Sql("UPDATE sat_carta_porte_mercancias_mercancia SET BienesTransp = '31161500', Descripcion = 'Tuercas', "
      "ClaveUnidad = 'KGM', PesoEnKg = 5, ValorMercancia = 50, Moneda = 'MXN', MaterialPeligroso = 'No' "
      "WHERE Id = 'g2'");
  // The seed's id has six characters after CCC. This one has five, which makes it 36 characters
  // long in all.
  Sql("UPDATE sat_carta_porte_master SET IdCCP = 'CCC12345-6789-abcd-ef01-23456789abcd' WHERE Id = 'cp1'");
  Sql("UPDATE sat_carta_porte_figura_transporte SET TiposFigura_NumLicencia = 'LIC-000001' WHERE Id = 'f1'");
  for (bool v30 : {false, true}) {
    SCOPED_TRACE(v30 ? "3.0" : "2.0");
    const std::string document = Document(v30);
    const std::string element = CartaPorteElement(document, v30);
    // An empty text from Validate means that no error was found. The generated element is printed
    // when there is one.
    EXPECT_EQ(SchemaSet::Get().Validate(element, v30 ? "sitio_internet/cfd/CartaPorte/CartaPorte30.xsd"
                                                     : "sitio_internet/cfd/CartaPorte/CartaPorte20.xsd"),
              "")
        << element;
    TXMLDocument xml;
    xml.LoadFromXML(element);
    // The 2.0 and 3.0 bindings are different types with getters of the same names. The auto
    // parameter lets one body check both, and the expected values come from the INI text, not from
    // constants.
    auto read_back = [&](auto carta_porte) {
      EXPECT_EQ(carta_porte.Get_Version(), v30 ? "3.0" : "2.0");
      EXPECT_EQ(carta_porte.Get_TotalDistRec(), std::stod(Value(document, "CartaPorte", "TotalDistRec")));
      // The bindings count from 0 and the sections from 1, so item 1 is compared with Ubicacion2.
      // The same shift holds for the goods, the trailer and the figure below.
      auto destination = carta_porte.Get_Ubicaciones().Get_Ubicacion(1);
      EXPECT_EQ(destination.Get_IDUbicacion(), Value(document, "CartaPorte_Ubicaciones_Ubicacion2", "IDUbicacion"));
      EXPECT_EQ(destination.Get_Domicilio().Get_CodigoPostal(),
                Value(document, "CartaPorte_Ubicaciones_Ubicacion2_Domicilio", "CodigoPostal"));
      auto goods = carta_porte.Get_Mercancias();
      EXPECT_EQ(goods.Get_NumTotalMercancias(), std::stoi(Value(document, "CartaPorte_Mercancias", "NumTotalMercancias")));
      auto first = goods.Get_Mercancia().Get_Item(0);
      EXPECT_EQ(first.Get_BienesTransp(), Value(document, "CartaPorte_Mercancias_Mercancia1", "BienesTransp"));
      EXPECT_EQ(first.Get_Descripcion(), Value(document, "CartaPorte_Mercancias_Mercancia1", "Descripcion"));
      EXPECT_EQ(first.Get_GuiasIdentificacion().Get_Item(0).Get_NumeroGuiaIdentificacion(),
                Value(document, "CartaPorte_Mercancias_Mercancia1_GuiasIdentificacion1", "NumeroGuiaIdentificacion"));
      EXPECT_EQ(first.Get_CantidadTransporta().Get_Item(0).Get_IDDestino(),
                Value(document, "CartaPorte_Mercancias_Mercancia1_CantidadTransporta1", "IDDestino"));
      EXPECT_EQ(goods.Get_Mercancia().Count(), 2);
      auto truck = goods.Get_Autotransporte();
      EXPECT_EQ(truck.Get_IdentificacionVehicular().Get_PlacaVM(),
                Value(document, "CartaPorte_Mercancias_Autotransporte_IdentificacionVehicular", "PlacaVM"));
      EXPECT_EQ(truck.Get_Remolques().Get_Remolque(0).Get_Placa(),
                Value(document, "CartaPorte_Mercancias_Autotransporte_Remolques_Remolque1", "Placa"));
      auto figure = carta_porte.Get_FiguraTransporte().Get_TiposFigura(0);
      EXPECT_EQ(figure.Get_RFCFigura(), Value(document, "CartaPorte_FiguraTransporte_TiposFigura1", "RFCFigura"));
      // Both seeded parts must hang from the one figure, which shows that their sections were
      // nested below it and not beside it.
      EXPECT_EQ(figure.Get_PartesTransporte().Count(), 2);
      EXPECT_EQ(figure.Get_PartesTransporte().Get_Item(1).Get_ParteTransporte(),
                Value(document, "CartaPorte_FiguraTransporte_TiposFigura1_PartesTransporte2", "ParteTransporte"));
    };
    // The customs data are read outside the shared lambda because the versions hold them
    // differently: DocumentacionAduanera in 3.0, Pedimentos in 2.0.
    if (v30) {
      read_back(cartaporte30::GetCartaPorte30(xml));
      EXPECT_EQ(cartaporte30::GetCartaPorte30(xml).Get_Mercancias().Get_Mercancia().Get_Item(0)
                    .Get_DocumentacionAduanera().Get_Item(0).Get_NumPedimento(),
                Value(document, "CartaPorte_Mercancias_Mercancia1_DocumentacionAduanera1", "NumPedimento"));
    } else {
      read_back(cartaporte20::GetCartaPorte(xml));
      // Item 1 is the second declaration, so this also shows that repeated Pedimentos stay
      // separate and in order.
      EXPECT_EQ(cartaporte20::GetCartaPorte(xml).Get_Mercancias().Get_Mercancia().Get_Item(0)
                    .Get_Pedimentos().Get_Item(1).Get_Pedimento(),
                Value(document, "CartaPorte_Mercancias_Mercancia1_Pedimento2", "Pedimento"));
    }
  }
}

}  // namespace
}  // namespace brulon::test
