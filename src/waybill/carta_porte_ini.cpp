// The waybill's CFDI INI document, section by section.
#include "waybill/carta_porte_ini.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/xdata_http_exception.h"
#include "cfdi/ini/cfdi_ini_lines.h"
#include "db/database0.h"
#include "db/process_queue.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = "TServiceCFDI.Cfdi33CreateIniB64";

// Carries the reason a build stopped up to Guarded, which puts the text into the HTTP exception
// the caller sees.
class TBuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One query of the builder; a failing query fails the build with its answer.
class TReader {
 public:
  explicit TReader(TZRKDatabase0& database) : database_(database) {}
  // The returned query is never null but may hold no row: the caller either tests IsEmpty or reads
  // through Text, Number, IsNull and When, which allow for that. `extra` supplies the placeholders
  // other than *currentid*.
  std::unique_ptr<TQuery> Open(std::string_view sql, std::string_view current_id, const TSqlParams& extra = {}) {
    auto query = std::make_unique<TQuery>(std::string(kTag));
    const std::string answer = database_.OpenDataset(*query, sql, "", current_id, kTag, extra);
    if (!IsOkResult(answer)) throw TBuildError(answer);
    return query;
  }
  // Every row of `table` with CartaPorte_Id = the waybill, ordered by `order`.
  std::unique_ptr<TQuery> Children(std::string_view table, std::string_view id, std::string_view order) {
    // The table name travels as a Table parameter, but `order` is pasted into the SQL as it
    // stands, so it has to be a literal of this code and never data. An empty `order` leaves the
    // clause out.
    return Open("SELECT * FROM *database*.`*childtable*` WHERE [CartaPorte_Id] = '*currentid*'" +
                    (order.empty() ? std::string() : " ORDER BY " + std::string(order)),
                id, {{"*childtable*", std::string(table), TSqlParamKind::Table}});
  }
  // Every row of `table` whose `parent_column` names a row of the waybill's
  // `parent_table`: a row belongs to the goods or the figure it hangs from,
  // whatever its own CartaPorte_Id says (empty or stale, it would be left out
  // of a document that is then stamped).
  std::unique_ptr<TQuery> Grandchildren(std::string_view table, std::string_view parent_table,
                                        std::string_view parent_column, std::string_view id, std::string_view order) {
    // The child table is aliased c and `order` is pasted in after it, so callers write c.[Ln],
    // c.[Id]. A child row is found through its parent alone: with goods row 7 on the waybill, each
    // row whose parent column holds 7 is returned.
    return Open("SELECT c.* FROM *database*.`*childtable*` c WHERE c.`*parentcolumn*` IN (SELECT p.[Id] FROM "
                "*database*.`*parenttable*` p WHERE p.[CartaPorte_Id] = '*currentid*') ORDER BY " +
                    std::string(order),
                id,
                {{"*childtable*", std::string(table), TSqlParamKind::Table},
                 {"*parenttable*", std::string(parent_table), TSqlParamKind::Table},
                 {"*parentcolumn*", std::string(parent_column), TSqlParamKind::Identifier}});
  }

 private:
  TZRKDatabase0& database_;
};

// The rows of a child table grouped by their parent's Id, each group in the
// query's order (record numbers from 1).
std::map<std::string, std::vector<size_t>> GroupBy(TQuery& rows, std::string_view parent) {
  // Parents A, B, A in query order give A the records 1 and 3, and B the record 2. The numbers are
  // meant for SetRecNo on the same open query, so they hold only while that query stays open and
  // unchanged. The pass leaves its cursor at the end.
  std::map<std::string, std::vector<size_t>> groups;
  size_t rec = 1;
  for (rows.First(); !rows.Eof(); rows.Next(), ++rec) groups[rows.AsString(parent)].push_back(rec);
  return groups;
}

// Reads of a row that may be missing (then every column reads NULL).
std::string Text(const TDataset& row, std::string_view field) {
  return row.IsEmpty() ? std::string() : row.AsString(field);
}
// A missing row reads as 0, so the figure alone does not tell absent from zero. Where that
// difference matters, RequireValue is called first.
double Number(const TDataset& row, std::string_view field) {
  return row.IsEmpty() ? 0.0 : NoNullNumber(row.FieldByName(field)).AsFloat();
}
bool IsNull(const TDataset& row, std::string_view field) { return row.IsEmpty() || row.FieldByName(field).IsNull(); }
// 0.0 stands for "no date" here; a caller that prints the date tests for it or prints the date
// formed from 0.
TDateTime When(const TDataset& row, std::string_view field) {
  return IsNull(row, field) ? 0.0 : row.FieldByName(field).AsDateTime();
}

// The value rules of the document.
std::string G(double value) { return FormatGeneral(value); }
std::string Fixed(double value, int decimals) { return FormatFixed(value, decimals); }
// Zero and negative figures become an empty value, so the key is still written but carries
// nothing: 0 gives an empty text, 2.5 with two decimals gives 2.50.
std::string Positive(double value, int decimals) { return value > 0 ? FormatFixed(value, decimals) : std::string(); }
// Unlike Positive, this keeps negative figures: -5 with two decimals gives -5.00, and only 0 is
// left empty.
std::string NonZero(double value, int decimals) { return value != 0 ? FormatFixed(value, decimals) : std::string(); }
// Cuts the fraction instead of rounding: 2019.9 gives 2019. The sign is tested before the cut, so
// 0.5 gives 0 and not an empty text.
std::string PositiveWhole(double value) {
  return value > 0 ? FormatInteger(static_cast<int64_t>(std::trunc(value))) : std::string();
}

// The document's lines. No value can start a line of its own: a line break
// in a description or a name would add a key or a section of the document
// that is sealed.
class TDocument {
 public:
  // Starts a section; the keys written afterwards belong to it until the next call, so the order
  // of calls is the structure of the document. `open_` puts a blank line before each section
  // except the first.
  void Section(const std::string& name) {
    if (open_) text_ += "\r\n";
    text_ += "[" + name + "]\r\n";
    open_ = true;
  }
  // An empty value still writes the line, as "Key=". Only the value goes through IniValueCrMarks;
  // the key is written as given, so it must be a literal.
  void Key(std::string_view key, std::string_view value) {
    text_ += std::string(key) + "=" + IniValueCrMarks(value) + "\r\n";
  }
  // A row's columns under their own names.
  void Columns(const TDataset& row, std::initializer_list<std::string_view> columns, std::string_view prefix = "") {
    // The prefix is used to find the column and is not written: with "Seguros_", the column
    // Seguros_PolizaCarga comes out as PolizaCarga. The keys keep the order of the list.
    for (std::string_view column : columns) Key(column, Text(row, std::string(prefix) + std::string(column)));
  }
  std::string Finish() {
    // Adds the blank line that closes the last section. It changes the text, so it is to be called
    // once, after the last key.
    if (open_) text_ += "\r\n";
    return text_;
  }

 private:
  std::string text_;
  bool open_ = false;
};

// Drops hyphens and blanks wherever they stand: "ABC-010203 XY1" becomes "ABC010203XY1". Other
// characters and the letter case stay as they are.
std::string CleanTaxId(std::string_view tax_id) {
  std::string clean;
  for (char c : tax_id)
    if (c != '-' && c != ' ') clean += c;
  return clean;
}

// Stops the build where a NULL would otherwise be written as an empty value or a zero. A missing
// row counts as NULL too. The message names the place, as in "TotalDistRec is NULL
// (sat_carta_porte_master Id 12)".
void RequireValue(const TDataset& row, std::string_view column, std::string_view table) {
  if (IsNull(row, column))
    throw TBuildError(std::string(column) + " is NULL (" + std::string(table) + " Id " + Text(row, "Id") + ")");
}

// Writes into whichever section is open, so it is called right after that section's own keys.
// Build uses it for both the issuer and the receiver with the same row; a missing issuer row gives
// the same keys with empty values.
void WriteAddressOf(TDocument& doc, const TDataset& issuer) {
  doc.Key("Calle", Text(issuer, "Street"));
  doc.Key("NoExterior", Text(issuer, "External_Number"));
  doc.Key("NoInterior", Text(issuer, "Internal_Number"));
  doc.Key("Colonia", Text(issuer, "District"));
  doc.Key("Localidad", Text(issuer, "Place"));
  doc.Key("Referencia", Text(issuer, "Reference"));
  doc.Key("Municipio", Text(issuer, "Town"));
  doc.Key("Estado", Text(issuer, "State"));
  doc.Key("Pais", Text(issuer, "Country"));
  doc.Key("CodigoPostal", Text(issuer, "Zip_Code"));
  doc.Key("RegimenFiscal", Text(issuer, "SAT_RegimenFiscal_Id"));
}

// Reads the rows shared by the whole document first, then writes the sections in their final
// order, querying the child tables as it reaches them. The text is local until the return, so an
// exception halfway leaves the caller without a partial document. `version30` adds keys and
// sections at their places; the rest is common to both versions.
std::string Build(TZRKDatabase0& database, std::string_view id, bool version30) {
  TReader reader(database);
  auto waybill = reader.Open("SELECT * FROM *database*.[sat_carta_porte_master] WHERE [Id]='*currentid*'", id);
  // Must come before the reads below: they call AsString on the waybill directly, without the
  // missing-row check that Text makes.
  if (waybill->IsEmpty()) throw TBuildError("Id:" + std::string(id) + " sat_carta_porte_master not found");
  // The child queries use the Id as the row holds it, not the argument the caller passed.
  const std::string waybill_id = waybill->AsString("Id");
  const std::string company = waybill->AsString("Company");
  const std::string contact_id = waybill->AsString("Customer_Supplier_Contact_Legal_Entity_Id");
  auto lines = reader.Children("sat_carta_porte_detail", waybill_id, "[Line], [Id]");
  // The LEFT JOIN keeps the issuer's row when it has no certificate; its name and address are
  // still written, and the certificate columns read as NULL.
  auto issuer = reader.Open(
      "SELECT l.*, c.[Number] AS [Certificate_Number], c.[ValidFrom], c.[ValidTo] FROM *database*.[legal_entities] l "
      "LEFT JOIN *database*.[certificates] c ON l.[Certificate_Id] = c.[Id] WHERE l.[Id] = '*currentid*' LIMIT 1",
      company);
  // The contact may be missing: its row supplies just the email. Its Id, taken from the waybill,
  // also selects the item aliases further down.
  auto contact = reader.Open("SELECT * FROM *database*.[contacts_legal_entities] WHERE [Id] = '*currentid*' LIMIT 1",
                             contact_id);
  // The inner query takes the Id of this database from its own configuration, and the outer one
  // looks it up in the global table. Only the presence of the row is tested; neither selected
  // column is read afterwards.
  auto entity = reader.Open(
      "SELECT [Sat_Pac_Cfdi], [Id] FROM *globaldatabase*.[entities] WHERE [Id] = (SELECT [Id] FROM "
      "*database*.[database_config] LIMIT 1)",
      "");
  if (entity->IsEmpty()) throw TBuildError("Error: PAC Selection");

  TDocument doc;
  // [Comprobante]
  doc.Section("Comprobante");
  doc.Key("Version", "4.0");
  doc.Key("Serie", waybill->AsString("Type_Code"));
  doc.Key("Folio", G(Number(*waybill, "Number")));
  const TDateTime issued = When(*waybill, "DateTime");
  doc.Key("Fecha", DateTimeToYMDSlashT(issued));
  const std::string forma = waybill->AsString("SAT_FormaPago_Id");
  // A waybill without a payment form gets "99"; the payment method below falls back to "PPD" in
  // the same way.
  doc.Key("FormaPago", forma.empty() ? "99" : forma);
  std::string certificate = Text(*issuer, "Certificate_Number");
  // A certificate problem does not stop the build: the mark is written as the value of
  // noCertificado and the document is still returned. Both ends of the validity period are
  // inclusive. A NULL ValidTo reads as 0, so an ordinary issue date falls after it and gets the
  // out-of-validity mark.
  if (certificate.empty()) certificate = "**¡ERROR!** Sin certificado";
  else if (issued < When(*issuer, "ValidFrom") || issued > When(*issuer, "ValidTo"))
    certificate += " **¡ERROR!** Fuera de vigencia";
  doc.Key("noCertificado", certificate);
  doc.Key("Moneda", "XXX");
  doc.Key("SubTotal", "0");
  doc.Key("Descuento", "0.00");
  doc.Key("TipoCambio", "");
  doc.Key("Total", "0");
  doc.Key("TipoDeComprobante", "T");
  const std::string metodo = waybill->AsString("SAT_MetodoPago_Id");
  doc.Key("MetodoPago", metodo.empty() ? "PPD" : metodo);
  doc.Key("Exportacion", "01");
  doc.Key("LugarExpedicion", std::string(Trim(Text(*issuer, "Zip_Code"))));
  doc.Key("Descripcion", waybill->AsString("Description"));
  doc.Key("NuestraReferencia", waybill->AsString("Our_Reference"));
  doc.Key("SuReferencia", waybill->AsString("Your_Reference"));
  doc.Key("Correo", std::string(Trim(Text(*contact, "email"))));
  doc.Key("FormatoCfdi", "");
  doc.Key("Status", "1");

  // [Emisor] and [Receptor]: the transfer goes to the company itself.
  const std::string rfc = CleanTaxId(Text(*issuer, "Tax_Id"));
  doc.Section("Emisor");
  doc.Key("RFC", rfc);
  doc.Key("Nombre", Text(*issuer, "Name"));
  WriteAddressOf(doc, *issuer);
  doc.Section("Receptor");
  doc.Key("RFC", rfc);
  doc.Key("Nombre", Text(*issuer, "Name"));
  doc.Key("CodigoPostal", Text(*issuer, "Zip_Code"));
  doc.Key("RegimenFiscalReceptor", Text(*issuer, "SAT_RegimenFiscal_Id"));
  doc.Key("UsoCFDI", "S01");
  doc.Key("DomicilioFiscalReceptor", Text(*issuer, "Zip_Code"));
  WriteAddressOf(doc, *issuer);

  // [ConceptoN]
  int n = 0;
  // Each waybill line becomes one numbered section, at the cost of two queries per line: the item,
  // then its alias.
  for (lines->First(); !lines->Eof(); lines->Next()) {
    // A line whose item is not found stays in the document: the item's number and description read
    // as empty, and the unit falls back to "No aplica".
    auto item = reader.Open(
        "SELECT i.*, m.[Description] AS [Measure_Description] FROM *database*.[items] i LEFT JOIN "
        "*database*.[measurements] m ON i.[Measurement_Id] = m.[Id] WHERE i.[Id] = '*currentid*' LIMIT 1",
        lines->AsString("Item_Id"));
    // An alias is tied to one company, one item and one contact. When there is one, its number and
    // description replace the item's; the waybill line's own description is appended in either
    // case.
    auto alias = reader.Open(
        "SELECT `Item_Id`, `Contact_Legal_Entity_Id`, `Alias_Number`, `Alias_Description`, `Company`, `Id` FROM "
        "*database*.`items_code_alias` WHERE `Company` = '*company*' AND `Item_Id` = '*itemId*' AND "
        "`Contact_Legal_Entity_Id` = '*contactLegal*' LIMIT 1",
        "", {{"*company*", company}, {"*itemId*", Text(*item, "Id")}, {"*contactLegal*", contact_id}});
    // Checked before the section is started; one line with a NULL here fails the whole document,
    // not just that line.
    RequireValue(*lines, "SAT_ClaveProdServ", "sat_carta_porte_detail");
    // Numbered from 1 without gaps, by position in the query and not by the Line column.
    doc.Section("Concepto" + std::to_string(++n));
    doc.Key("ClaveProdServInterna", alias->IsEmpty() ? Text(*item, "Item_Number") : alias->AsString("Alias_Number"));
    doc.Key("ClaveProdServ", lines->AsString("SAT_ClaveProdServ"));
    doc.Key("NoIdentificacion", lines->AsString("Identification"));
    doc.Key("Cantidad", G(Number(*lines, "Quantity")));
    doc.Key("ClaveUnidad", lines->AsString("SAT_ClaveUnidad"));
    const std::string unit = Text(*item, "Measure_Description");
    doc.Key("Unidad", unit.empty() ? "No aplica" : unit);
    std::string description = alias->IsEmpty() ? Text(*item, "Description") : alias->AsString("Alias_Description");
    const std::string own = lines->AsString("Description");
    // "Pallet" with the line text "blue" gives "Pallet, blue". A line text of blanks alone adds
    // nothing, not even the comma.
    if (!Trim(own).empty()) description += ", " + own;
    doc.Key("Descripcion", description);
    doc.Key("ValorUnitario", "0");
    doc.Key("Importe", "0");
    doc.Key("ObjetoImp", "01");
    doc.Key("InformacionAduaneraNumeroPedimento", lines->AsString("Customs_Declaration"));
    // The tax keys are kept with empty values, since the amounts of the concept are fixed at 0.
    for (std::string_view key : {"ImpuestosTraslado1Base", "ImpuestosTraslado1Impuestos", "ImpuestosTraslado1TipoFactor",
                                 "ImpuestosTraslado1TasaOCuota", "ImpuestosTraslado1Importe"})
      doc.Key(key, "");
  }
  doc.Section("Impuestos");
  for (std::string_view key : {"ImpuestosTraslado1Impuesto", "ImpuestosTraslado1TipoFactor",
                               "ImpuestosTraslado1TasaOCuota", "ImpuestosTraslado1Importe", "TotalImpuestosRetenidos",
                               "TotalImpuestosTrasladados"})
    doc.Key(key, "");

  // [CartaPorte]
  RequireValue(*waybill, "TotalDistRec", "sat_carta_porte_master");
  doc.Section("CartaPorte");
  if (version30) doc.Key("Version", "3.0");
  doc.Columns(*waybill, {"TranspInternac", "EntradaSalidaMerc", "PaisOrigenDestino", "ViaEntradaSalida"});
  // The check above keeps a NULL distance from being written here as 0.00; a distance that really
  // is 0 passes and is written so.
  doc.Key("TotalDistRec", Fixed(Number(*waybill, "TotalDistRec"), 2));
  // Kept apart from the Version key above so that these additions land after TotalDistRec.
  if (version30)
    doc.Columns(*waybill, {"IdCCP", "RegimenAduanero", "RegistroISTMO", "UbicacionPoloOrigen", "UbicacionPoloDestino"});

  // Locations.
  auto locations = reader.Children("sat_carta_porte_ubicaciones", waybill_id, "[Ln], [Id]");
  // The counter is shared by the numbered sections of this method and restarts for each family of
  // them.
  n = 0;
  for (locations->First(); !locations->Eof(); locations->Next()) {
    const std::string base = "CartaPorte_Ubicaciones_Ubicacion" + std::to_string(++n);
    doc.Section(base);
    doc.Columns(*locations, {"TipoUbicacion", "IDUbicacion", "RFCRemitenteDestinatario", "NombreRemitenteDestinatario",
                             "NumRegIdTrib", "ResidenciaFiscal", "NumEstacion", "NombreEstacion"});
    // The slashes of the formatted date become hyphens, 2024/05/09 turning into 2024-05-09, while
    // Fecha in the first section keeps them.
    doc.Key("FechaHoraSalidaLlegada", StringReplaceAll(DateTimeToYMDSlashT(When(*locations, "FechaHoraSalidaLlegada")),
                                                       "/", "-"));
    doc.Key("TipoEstacion", locations->AsString("TipoEstacion"));
    doc.Key("DistanciaRecorrida", Positive(Number(*locations, "DistanciaRecorrida"), 2));
    // The address gets a section of its own under the same number: Ubicacion1 is followed by
    // Ubicacion1_Domicilio, both read from the one row.
    doc.Section(base + "_Domicilio");
    doc.Columns(*locations, {"Calle", "NumeroExterior", "NumeroInterior", "Colonia", "Localidad", "Referencia",
                             "Municipio", "Estado", "Pais", "CodigoPostal"});
  }

  // Goods.
  auto totals = reader.Children("sat_carta_porte_mercancias", waybill_id, "[Id]");
  // Read without a loop, so one row supplies the totals. With no row the section is still written,
  // its weights empty.
  doc.Section("CartaPorte_Mercancias");
  doc.Key("PesoBrutoTotal", Positive(Number(*totals, "PesoBrutoTotal"), 3));
  doc.Key("UnidadPeso", Text(*totals, "UnidadPeso"));
  doc.Key("PesoNetoTotal", Positive(Number(*totals, "PesoNetoTotal"), 3));
  // Not passed through PositiveWhole, so a missing count is written as 0 and not left empty.
  doc.Key("NumTotalMercancias", FormatInteger(static_cast<int64_t>(std::trunc(Number(*totals, "NumTotalMercancias")))));
  doc.Key("CargoPorTasacion", Positive(Number(*totals, "CargoPorTasacion"), 3));
  if (version30) doc.Key("LogisticaInversaRecoleccionDevolucion", Text(*totals, "LogisticaInversaRecoleccionDevolucion"));

  // Each goods row's lists, read once for the waybill and grouped by row.
  constexpr std::string_view kGoods = "sat_carta_porte_mercancias_mercancia";
  auto goods = reader.Children(kGoods, waybill_id, "[Ln], [Id]");
  // Fixes the goods table as the parent, so the calls below differ just in the child table and the
  // order. It captures by reference and is used only inside this method.
  auto of_goods = [&](std::string_view table, std::string_view order) {
    return reader.Grandchildren(table, kGoods, "Mercancia_Id", waybill_id, order);
  };
  auto customs = of_goods("sat_carta_porte_mercancias_mercancia_pedimentos", "c.[Ln], c.[Id]");
  // For 2.0 this stays null and the table is not queried; the code below tests the pointer, not
  // the version.
  auto documents =
      version30 ? of_goods("sat_carta_porte_mercancias_mercancia_documentacionaduanera", "c.[Ln], c.[Id]") : nullptr;
  auto guides = of_goods("sat_carta_porte_mercancias_mercancia_guias", "c.[Ln], c.[Id]");
  auto quantities = of_goods("sat_carta_porte_mercancias_mercancia_cantidad_transporta", "c.[Ln], c.[Id]");
  // Ordered by Id alone, which decides the row used below: the first of a group is the one with
  // the lowest Id.
  auto details = of_goods("sat_carta_porte_mercancias_mercancia_detalle", "c.[Id]");
  auto customs_of = GroupBy(*customs, "Mercancia_Id");
  auto documents_of = documents ? GroupBy(*documents, "Mercancia_Id") : std::map<std::string, std::vector<size_t>>();
  auto guides_of = GroupBy(*guides, "Mercancia_Id");
  auto quantities_of = GroupBy(*quantities, "Mercancia_Id");
  auto details_of = GroupBy(*details, "Mercancia_Id");
  // Only the exact text "No" makes the waybill domestic; anything else, an empty value included,
  // counts as international.
  const bool international = waybill->AsString("TranspInternac") != "No";
  n = 0;
  for (goods->First(); !goods->Eof(); goods->Next()) {
    const std::string goods_id = goods->AsString("Id");
    const std::string base = "CartaPorte_Mercancias_Mercancia" + std::to_string(++n);
    // A NULL quantity stops the build, while a quantity of 0 passes and is written as 0.000000.
    RequireValue(*goods, "Cantidad", "sat_carta_porte_mercancias_mercancia");
    doc.Section(base);
    doc.Columns(*goods, {"BienesTransp", "ClaveSTCC", "Descripcion"});
    doc.Key("Cantidad", Fixed(Number(*goods, "Cantidad"), 6));
    doc.Columns(*goods, {"ClaveUnidad", "Unidad", "Dimensiones", "MaterialPeligroso", "CveMaterialPeligroso", "Embalaje",
                         "DescripEmbalaje"});
    doc.Key("PesoEnKg", Positive(Number(*goods, "PesoEnKg"), 3));
    doc.Key("ValorMercancia", NonZero(Number(*goods, "ValorMercancia"), 2));
    doc.Columns(*goods, {"Moneda", "FraccionArancelaria", "UUIDComercioExt"});
    if (version30) {
      doc.Columns(*goods, {"SectorCOFEPRIS", "NombreIngredienteActivo", "NomQuimico", "DenominacionGenericaProd",
                           "DenominacionDistintivaProd", "Fabricante"});
      const TDateTime expires = When(*goods, "FechaCaducidad");
      // Without the test, a missing expiry would be written as the date that 0 stands for.
      doc.Key("FechaCaducidad", expires != 0 ? StringReplaceAll(DateToYMDSlash(expires), "/", "-") : std::string());
      doc.Columns(*goods, {"LoteMedicamento", "FormaFarmaceutica", "CondicionesEspTransp",
                           "RegistroSanitarioFolioAutorizacion", "PermisoImportacion", "FolioImpoVUCEM", "NumCAS",
                           "RazonSocialEmpImp", "NumRegSanPlagCOFEPRIS", "DatosFabricante", "DatosFormulador",
                           "DatosMaquilador", "UsoAutorizado"});
      // Left empty on a domestic waybill even if the row holds a value; the description after it
      // is written either way.
      doc.Key("TipoMateria", international ? goods->AsString("TipoMateria") : std::string());
      doc.Key("DescripcionMateria", goods->AsString("DescripcionMateria"));
    }
    int k = 0;
    // A goods row without entries gets an empty group from operator[], so the loop does nothing
    // and no section appears. The maps cannot be const for this reason.
    for (size_t rec : customs_of[goods_id]) {
      // Moves the shared query to the record before its columns are read. With records 2 and 5 in
      // the group, the sections are _Pedimento1 and _Pedimento2: the suffix counts within the
      // goods row.
      customs->SetRecNo(rec);
      doc.Section(base + "_Pedimento" + std::to_string(++k));
      doc.Key("Pedimento", customs->AsString("Pedimento"));
    }
    if (documents) {
      k = 0;
      for (size_t rec : documents_of[goods_id]) {
        documents->SetRecNo(rec);
        doc.Section(base + "_DocumentacionAduanera" + std::to_string(++k));
        doc.Columns(*documents, {"TipoDocumento", "NumPedimento", "IdentDocAduanero", "RFCImpo"});
      }
    }
    k = 0;
    for (size_t rec : guides_of[goods_id]) {
      guides->SetRecNo(rec);
      doc.Section(base + "_GuiasIdentificacion" + std::to_string(++k));
      doc.Columns(*guides, {"NumeroGuiaIdentificacion", "DescripGuiaIdentificacion"});
      doc.Key("PesoGuiaIdentificacion", Positive(Number(*guides, "PesoGuiaIdentificacion"), 3));
    }
    k = 0;
    for (size_t rec : quantities_of[goods_id]) {
      quantities->SetRecNo(rec);
      doc.Section(base + "_CantidadTransporta" + std::to_string(++k));
      doc.Key("Cantidad", Positive(Number(*quantities, "Cantidad"), 6));
      doc.Columns(*quantities, {"IDOrigen", "IDDestino", "CvesTransporte"});
    }
    // Always written, from the first detail row (every value empty without one).
    TQuery none{std::string(kTag)};
    const auto& detail_rows = details_of[goods_id];
    // `detail` refers to the query itself, not to a copy of the row, so the cursor must stay on
    // this record until the section is written.
    if (!detail_rows.empty()) details->SetRecNo(detail_rows.front());
    const TDataset& detail = detail_rows.empty() ? static_cast<const TDataset&>(none) : *details;
    doc.Section(base + "_DetalleMercancia");
    doc.Key("UnidadPesoMerc", Text(detail, "UnidadPesoMerc"));
    doc.Key("PesoBruto", Positive(Number(detail, "PesoBruto"), 3));
    doc.Key("PesoNeto", Positive(Number(detail, "PesoNeto"), 3));
    doc.Key("PesoTara", Positive(Number(detail, "PesoTara"), 3));
    doc.Key("NumPiezas", Positive(Number(detail, "NumPiezas"), 0));
  }

  // The vehicle, always written.
  auto vehicle = reader.Children("sat_carta_porte_mercancias_autotransporte", waybill_id, "[Id]");
  // The vehicle's sections appear even when the waybill has no vehicle row; Text and Number then
  // give empty values for their keys.
  doc.Section("CartaPorte_Mercancias_Autotransporte");
  doc.Key("PermSCT", Text(*vehicle, "AutoTransporte_PermSCT"));
  doc.Key("NumPermisoSCT", Text(*vehicle, "AutoTransporte_NumPermisoSCT"));
  doc.Section("CartaPorte_Mercancias_Autotransporte_IdentificacionVehicular");
  doc.Key("ConfigVehicular", Text(*vehicle, "IdentificacionVehicular_ConfigVehicular"));
  doc.Key("PlacaVM", Text(*vehicle, "IdentificacionVehicular_PlacaVM"));
  doc.Key("AnioModeloVM", PositiveWhole(Number(*vehicle, "IdentificacionVehicular_AnioModeloVM")));
  // The schema takes two decimals: 12.5 t is 12.50, not a rounded 12.
  if (version30) doc.Key("PesoBrutoVehicular", Positive(Number(*vehicle, "IdentificacionVehicular_PesoBrutoVehicular"), 2));
  doc.Section("CartaPorte_Mercancias_Autotransporte_Seguros");
  doc.Columns(*vehicle, {"AseguraRespCivil", "PolizaRespCivil", "AseguraMedAmbiente", "PolizaMedAmbiente", "AseguraCarga",
                         "PolizaCarga"},
              "Seguros_");
  doc.Key("PrimaSeguro", Positive(Number(*vehicle, "Seguros_PrimaSeguro"), 2));
  // A trailer counts as present when its SubTipoRem is filled. The second is looked at only inside
  // the first, so Remolque2 never appears without Remolque1.
  if (!Text(*vehicle, "Remolque1_SubTipoRem").empty()) {
    doc.Section("CartaPorte_Mercancias_Autotransporte_Remolques_Remolque1");
    doc.Key("SubTipoRem", Text(*vehicle, "Remolque1_SubTipoRem"));
    doc.Key("Placa", Text(*vehicle, "Remolque1_Placa"));
    if (!Text(*vehicle, "Remolque2_SubTipoRem").empty()) {
      doc.Section("CartaPorte_Mercancias_Autotransporte_Remolques_Remolque2");
      doc.Key("SubTipoRem", Text(*vehicle, "Remolque2_SubTipoRem"));
      doc.Key("Placa", Text(*vehicle, "Remolque2_Placa"));
    }
  }

  // Transport figures and their parts.
  auto figures = reader.Children("sat_carta_porte_figura_transporte", waybill_id, "[Ln], [Id]");
  // Read once for all figures and grouped by figure, as with the goods lists, instead of one query
  // for each figure.
  auto parts = reader.Grandchildren("sat_carta_porte_figura_transporte_parte", "sat_carta_porte_figura_transporte",
                                    "FiguraTransporte_Id", waybill_id, "c.[Ln], c.[Id]");
  auto parts_of = GroupBy(*parts, "FiguraTransporte_Id");
  n = 0;
  for (figures->First(); !figures->Eof(); figures->Next()) {
    const std::string base = "CartaPorte_FiguraTransporte_TiposFigura" + std::to_string(++n);
    doc.Section(base);
    // The columns carry the TiposFigura_ prefix in the table; the document's keys do not.
    doc.Columns(*figures, {"TipoFigura", "RFCFigura", "NumLicencia", "NombreFigura", "NumRegIdTribFigura",
                           "ResidenciaFiscalFigura", "Calle", "NumeroExterior", "NumeroInterior", "Colonia", "Localidad",
                           "Referencia", "Municipio", "Estado", "Pais", "CodigoPostal"},
                "TiposFigura_");
    int k = 0;
    for (size_t rec : parts_of[figures->AsString("Id")]) {
      parts->SetRecNo(rec);
      doc.Section(base + "_PartesTransporte" + std::to_string(++k));
      doc.Key("ParteTransporte", parts->AsString("ParteTransporte"));
    }
  }
  // The encoding covers the finished text, closing blank line included, so nothing can be added
  // after it.
  return StringToBase64(doc.Finish());
}

// The single way out for both versions: whatever derives from std::exception, a TBuildError or an
// error from a library, leaves as the same HTTP exception with its text. The document is returned
// only when Build reaches its end.
std::string Guarded(TZRKDatabase0& database, std::string_view id, bool version30) {
  try {
    return Build(database, id, version30);
  } catch (const std::exception& error) {
    throw EXDataHttpException(999, "9", error.what());
  }
}

}  // namespace

std::string CreateCartaPorteIni20(TZRKDatabase0& database, std::string_view id) { return Guarded(database, id, false); }
std::string CreateCartaPorteIni30(TZRKDatabase0& database, std::string_view id) { return Guarded(database, id, true); }

}  // namespace brulon
