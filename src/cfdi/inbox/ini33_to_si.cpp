// Sales invoices and credit notes of the in-box's CFDI INI documents.
#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/dataset.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/inbox/inbox_send_to_einvoice.h"
#include "cfdi/ini/ps_ini_steps.h"
#include "db/entity_lists.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"

namespace brulon {
namespace {

using statements::Param;

constexpr std::string_view kTag = "TProcessInBox_SendToEInvoice Ini33ToSI";
constexpr std::string_view kTagContacts = "processSalesInvoices";
constexpr std::string_view kTagLookups = "Ini33ToSI";

// Company, type and unique id together identify a document, so the same id may stand once as SI
// and once as SC.
constexpr std::string_view kSelectDuplicate =
    "SELECT [Id] FROM *database*.[purchases_sales_master] "
    "WHERE [Company] = '*sicompany*' AND [Type_Code] = '*sitype*' AND [Unique_Id] = '*siunique*' LIMIT 1";
constexpr std::string_view kSelectCompany =
    "SELECT [Config_File], [Zip_Code] FROM *database*.[legal_entities] WHERE [Id] = '*sicompany*'";
// Where several rows share a code, the order by Id makes the choice repeatable: the lowest one
// wins. The other ordered lookups below follow the same rule.
constexpr std::string_view kSelectCurrency =
    "SELECT [Id] FROM *database*.[currencies] WHERE [Company] = '*sicompany*' AND [Code] = '*sicurrency*' "
    "ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectExternalEmail =
    "SELECT [email] FROM *database*.[xx_contacts_external] WHERE [Company] = '*sicompany*' AND [Code] = '*sicode*' "
    "ORDER BY [Id] LIMIT 1";
// Reads one contact by its own Id, given through LookUp's current_id argument and not as a
// parameter.
constexpr std::string_view kSelectContactEmail =
    "SELECT [email] FROM *database*.[contacts_legal_entities] WHERE [Id] = '*currentid*'";
constexpr std::string_view kSelectDeliveryEmail =
    "SELECT [email] FROM *database*.[contacts_legal_entities] WHERE [Company] = '*sicompany*' AND [Code] = '*sicode*' "
    "ORDER BY [Id] LIMIT 1";
// Leaves the rate out of the match; InsertLines uses it for exempt transfers and the next
// statement for all others.
constexpr std::string_view kSelectTax =
    "SELECT [Id] FROM *database*.[taxes] WHERE [Company] = '*sicompany*' AND [SAT_Impuesto_Id] = '*taxcode*' "
    "AND [SAT_TipoFactor] = '*taxfactor*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectTaxWithRate =
    "SELECT [Id] FROM *database*.[taxes] WHERE [Company] = '*sicompany*' AND [SAT_Impuesto_Id] = '*taxcode*' "
    "AND [SAT_TipoFactor] = '*taxfactor*' AND [SAT_TasaOCuota_ValorMaximo] = '*taxrate*' ORDER BY [Id] LIMIT 1";

// Returned as it stands, without the (DBs) or (SYS) mark that the failure answers carry.
constexpr std::string_view kExists = "Error: El documento ya existe";
// The generic tax id that the SAT assigns to foreign customers.
constexpr std::string_view kForeignTaxId = "XEXX010101000";
constexpr std::string_view kHeader = "Comprobante";

struct TCountry {
  std::string_view name;
  std::string_view code;
};
// Names are compared exactly, accents and case included, which is why Mexico has two entries. A
// spelling such as "Mexico" finds nothing.
constexpr std::array<TCountry, 12> kCountries = {{{"México", "MEX"},
                                                  {"Estados Unidos", "USA"},
                                                  {"Francia", "FRA"},
                                                  {"El Salvador", "SLV"},
                                                  {"Nicaragua", "NIC"},
                                                  {"Honduras", "HND"},
                                                  {"Guatemala", "GTM"},
                                                  {"Canadá", "CAN"},
                                                  {"Suiza", "CHE"},
                                                  {"Costa Rica", "CRI"},
                                                  {"Texas", "USA"},
                                                  {"MEXICO", "MEX"}}};

// [EntregarEn] key -> purchases_sales_master column.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kDeliveryColumns = {{
    {"Nombre", "Delivery_Name"},
    {"Contacto", "Delivery_Contact"},
    {"Correo", "Delivery_eMail"},
    {"Telefono", "Delivery_Phone1"},
    {"Delivery_Notes", "Delivery_Notes"},
    {"Calle", "Delivery_Street"},
    {"Colonia", "Delivery_District"},
    {"Localidad", "Delivery_Place"},
    {"Referencia", "Delivery_Reference"},
    {"Municipio", "Delivery_Town"},
    {"Estado", "Delivery_State"},
    {"Pais", "Delivery_Country"},
    {"CodigoPostal", "Delivery_ZipCode"},
}};

// A line's tax slot: the INI key prefix and the column prefix.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTaxSlots = {{
    {"ImpuestosTraslado1", "Document_Tax_Sales1"},
    {"ImpuestosTraslado2", "Document_Tax_Sales2"},
    {"ImpuestosTraslado3", "Document_Tax_Sales3"},
    {"ImpuestosRetencion1", "Document_Tax_Retention1"},
    {"ImpuestosRetencion2", "Document_Tax_Retention2"},
}};

// A failed statement of a step whose failure the answer names "(DBs)".
class TDbStepFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Runs a step and passes its result through. A runtime_error whose text begins with "Error:" is
// turned into TDbStepFailure; other errors keep their type and end up under (SYS). The first
// handler lets an already marked failure pass, and must stand before the second because
// TDbStepFailure is itself a runtime_error.
template <typename Step>
auto DbStep(Step step) {
  try {
    return step();
  } catch (const TDbStepFailure&) {
    throw;
  } catch (const std::runtime_error& failure) {
    if (std::string_view(failure.what()).starts_with("Error:")) throw TDbStepFailure(failure.what());
    throw;
  }
}

// Used for line values and tax totals, where text that is not a number counts as 0. Header amounts
// go through HeaderAmount, which is stricter.
double NumberOrZero(std::string_view text) { return ParseNumber(text).value_or(0.0); }

// A header amount: 0 when empty, else a number.
TCurrency HeaderAmount(const TMemIniFile& ini, std::string_view key, TCurrency when_empty) {
  const std::string text = ini.ReadString(kHeader, key, "");
  if (Trim(text).empty()) return when_empty;
  std::optional<TCurrency> amount = TCurrency::FromText(text);
  // Unreadable text stops the whole document, since these amounts become its totals; the message
  // names the key and quotes the text.
  if (!amount) throw std::runtime_error("[Comprobante] " + std::string(key) + " is not a number: '" + text + "'");
  return *amount;
}

std::string Trimmed(const TMemIniFile& ini, std::string_view section, std::string_view key) {
  return std::string(Trim(ini.ReadString(section, key, "")));
}

// The first Id (or column) a lookup finds; a failed lookup finds nothing.
std::string LookUp(TZRKUserSession& session, std::string_view sql, std::string_view column, const TSqlParams& params,
                   std::string_view current_id = {}) {
  // An empty answer covers a failed query, no row and an empty column alike, so callers need a
  // fallback that suits all three.
  TQuery found("lookup");
  if (session.OpenDataset(found, sql, "", current_id, kTagLookups, params) != "OK" || found.IsEmpty()) return {};
  return found.AsString(column);
}

// What the lines take over from the header. The currency holds the Id found in the currencies
// table, or the plain code when none was found.
struct TSalesDocument {
  std::string id;
  std::string company;
  Value currency;
  TCurrency exchange;
  bool fixed_sat = false;
};

// Writes one detail row per concept, each with a new Id and tied to the master row by document.id.
// It is called after the master row is inserted and inside the same transaction, so a line that
// throws keeps the document from being committed.
void InsertLines(TZRKUserSession& session, const TMemIniFile& ini, const TSalesDocument& document) {
  const int count = IniNumberedSections(ini, "Concepto", "Cantidad");
  for (int n = 1; n <= count; ++n) {
    const std::string section = "Concepto" + std::to_string(n);
    auto text = [&](std::string_view key) { return Value(ini.ReadString(section, key, "")); };
    auto number = [&](std::string_view key) { return Value(NumberOrZero(ini.ReadString(section, key, ""))); };
    std::string prod_serv = ini.ReadString(section, "ClaveProdServ", "");
    std::string objeto_imp = ini.ReadString(section, "ObjetoImp", "");
    // For the fixed-SAT entities the product key 01010101 is stored as empty, and ObjetoImp
    // becomes 02 whatever the INI says.
    if (document.fixed_sat) {
      if (prod_serv == "01010101") prod_serv.clear();
      objeto_imp = "02";
    }
    // ValorUnitario feeds both unit price columns, and every line carries the currency and
    // exchange rate of the header.
    TFieldValues line = {{"Id", Value(session.NewId10())},
                         {"Purchases_Sales_Id", Value(document.id)},
                         {"Company", Value(document.company)},
                         {"Line", Value(n)},
                         {"Description", text("Descripcion")},
                         {"Quantity", number("Cantidad")},
                         {"Identification", text("NoIdentificacion")},
                         {"BaseItem_Unit_Cost_Price", number("ValorUnitario")},
                         {"Document_Unit_Cost_Price", number("ValorUnitario")},
                         {"Document_Subtotal", number("Importe")},
                         {"Document_Discount_Amount", number("Descuento")},
                         {"Customs_Declaration", text("InformacionAduaneraNumeroPedimento")},
                         {"Barcode_Retailer", text("CodigoBarras")},
                         {"SKU_Retailer", text("SKUCliente")},
                         {"SAT_CuentaPredial_Numero", text("CuentaPredial")},
                         {"SAT_ClaveProdServ", Value(prod_serv)},
                         {"SAT_ClaveUnidad", text("ClaveUnidad")},
                         {"SAT_ObjetoImp", Value(objeto_imp)},
                         {"Measure_Id", text("Unidad")},
                         {"BaseItem_Currency_Id", document.currency},
                         {"BaseItem_Currency_Exchange", Value(document.exchange)}};
    // Each slot gives five columns: ImpuestosTraslado2TasaOCuota goes to
    // Document_Tax_Sales2_Percentage, for instance. The rate is stored as the INI has it, 0.16 and
    // not 16. A slot absent from the concept still writes its columns, with zeros and empty text.
    for (const auto& [key_prefix, column_prefix] : kTaxSlots) {
      const std::string key(key_prefix), column(column_prefix);
      line.emplace_back(column + "_Percentage", number(key + "TasaOCuota"));
      line.emplace_back(column + "_Amount", number(key + "Importe"));
      line.emplace_back(column + "_Base", number(key + "Base"));
      line.emplace_back(column + "_Impuestos", text(key + "Impuestos"));
      line.emplace_back(column + "_TipoFactor", text(key + "TipoFactor"));
    }
    const std::string factor = ini.ReadString(section, "ImpuestosTraslado1TipoFactor", "");
    // An exempt transfer is matched by code and factor alone, with no rate to compare. The
    // comparison ignores case, so "Exento" counts.
    const bool exempt = LowerCase(factor) == "exento";
    const double rate = NumberOrZero(ini.ReadString(section, "ImpuestosTraslado1TasaOCuota", ""));
    // Only the first transfer is linked to a row of the taxes table. The rate is parsed and
    // formatted again before the match, so 0.16 and 0.160000 look for the same text. When no row
    // matches, the line is still written, with an empty tax Id.
    const std::string tax_id =
        LookUp(session, exempt ? kSelectTax : kSelectTaxWithRate, "Id",
               {Param("sicompany", document.company),
                Param("taxcode", ini.ReadString(section, "ImpuestosTraslado1Impuestos", "")),
                Param("taxfactor", factor),
                Param("taxrate", FormatGeneral(rate))});
    line.emplace_back("Document_Tax_Sales1_Id", Value(tax_id));
    // ConceptoTexto01 to ConceptoTexto06 go to Detail_User_Field1 to Detail_User_Field6, trimmed.
    for (int i = 1; i <= 6; ++i)
      line.emplace_back("Detail_User_Field" + std::to_string(i),
                        Value(Trimmed(ini, section, "ConceptoTexto0" + std::to_string(i))));
    statements::Insert(session, "purchases_sales_detail", FitValues("purchases_sales_detail", line));
  }
}

}  // namespace

// Blanks around the name are ignored. An unlisted country gives an empty text, which Ini33ToSI
// takes as a sign to leave the contact's country as it is.
std::string CountryToIso3(std::string_view name) {
  name = Trim(name);
  for (const TCountry& country : kCountries)
    if (country.name == name) return std::string(country.code);
  return {};
}

// Turns one INI text into a sales document and answers "OK " with its reference, or an error text;
// standard exceptions do not leave it. Voucher type and unique id are settled first, then inside
// one transaction come the duplicate check, the number, the company, the related documents, the
// customer, the master row, its lines and the attached INI. The document's Id is generated before
// any of its rows because the related documents, the lines and the attachment all refer to it.
std::string TProcessInBox_SendToEInvoice::Ini33ToSI(std::string_view ini_text, std::string_view company_view) {
  TZRKUserSession& db = session();
  // Declared outside the try block so that it covers every way out, since ParametersEntitySet
  // below switches the session to the company's parameters.
  TCompanyParametersRestore restore(db);
  const std::string company(company_view);
  try {
    TMemIniFile ini;
    ini.SetText(ini_text);
    auto header = [&](std::string_view key) { return ini.ReadString(kHeader, key, ""); };

    const std::string voucher = UpperCase(header("Tipodecomprobante"));
    if (voucher != "I" && voucher != "E")
      throw std::runtime_error("Tipodecomprobante '" + voucher + "' is neither I nor E");
    const std::string type = voucher == "I" ? "SI" : "SC";
    // Serie "A" with Folio "12" gives "A-12", and an empty Serie gives "-12". The reference also
    // stands in as the unique id when idUnico is empty.
    const std::string reference = header("Serie") + "-" + header("Folio");
    std::string unique_id = header("idUnico");
    if (unique_id.empty()) unique_id = reference;
    // Compared as stored, so that a long id still finds its document.
    unique_id = FitToColumn("purchases_sales_master", "Unique_Id", unique_id);
    const bool fixed_sat = EntityInServerList(db, kFixedSatDefaultsEntities, kServiceSection);

    // Opened before the duplicate check so that the check, the number and all the rows belong to
    // one unit. The early return and every exception leave without reaching Commit.
    TTransactionGuard unit(db);
    TQuery duplicate("purchases_sales_master");
    statements::Open(db, duplicate, kSelectDuplicate, kTag, {},
                     {Param("sicompany", company), Param("sitype", type), Param("siunique", unique_id)});
    // Tested before TakeDocumentNumber, so a repeated document does not use up a number.
    if (!duplicate.IsEmpty()) return std::string(kExists);

    const int64_t number = TakeDocumentNumber(db, type, company);

    TQuery company_row("legal_entities");
    DbStep([&] { statements::Open(db, company_row, kSelectCompany, kTag, {}, {Param("sicompany", company)}); });
    // Thrown outside DbStep, so an unknown company is answered as (SYS), while a failing query for
    // it can be answered as (DBs).
    if (company_row.IsEmpty()) throw std::runtime_error("No existe la compañía " + company);
    // Must come before CustomerCodeEmitterRfc is read below, as that value is looked up among the
    // parameters selected here.
    db.ParametersEntitySet(company_row.AsString("Config_File"));
    const std::string company_zip = company_row.AsString("Zip_Code");

    const TCurrency subtotal = HeaderAmount(ini, "SubTotal", TCurrency());
    const TCurrency discount = HeaderAmount(ini, "Descuento", TCurrency());
    const TCurrency total = HeaderAmount(ini, "Total", TCurrency());
    // A missing TipoCambio means a rate of 1, which is 10000 in raw ten-thousandths; the other
    // header amounts default to 0.
    const TCurrency exchange = HeaderAmount(ini, "TipoCambio", TCurrency::FromRaw(10000));
    std::string currency_code = Trimmed(ini, kHeader, "Moneda");
    // A document without Moneda is taken as Mexican pesos. If the company has no row for the code,
    // the code itself is stored in place of the Id.
    if (currency_code.empty()) currency_code = "MXN";
    const std::string currency_id =
        LookUp(db, kSelectCurrency, "Id", {Param("sicompany", company), Param("sicurrency", currency_code)});
    TSalesDocument document{db.NewId10(), company, Value(currency_id.empty() ? currency_code : currency_id),
                            exchange, fixed_sat};

    // Works from the Id generated above, ahead of the insert of the master row.
    DbStep([&] { LinkRelatedCfdis(db, ini, document.id, company, kTag); });

    // The customer: by its code for the emitter that names customers so.
    const std::string code_emitter = db.ParametersDatabaseReadAsIs(kParameters, "CustomerCodeEmitterRfc", "");
    // The parameter has to be non-empty first; otherwise an INI without an emitter RFC would equal
    // an unset parameter and switch this mode on.
    const bool by_code = !Trim(code_emitter).empty() && ini.ReadString("Emisor", "RFC", "") == Trim(code_emitter);
    TIniContact customer = ReceptorContact(ini);
    customer.values.emplace_back("SAT_RegimenFiscal_Id",
                                 Value(ini.ReadString("Receptor", "RegimenFiscalReceptor", "")));
    // The code and the tax regime have to be in place before FindOrWriteContact runs, because it
    // takes the customer as filled in here.
    if (by_code) customer.code = ini.ReadString("Extras", "ExtrasTexto01", "");
    const std::string contact = DbStep([&] { return FindOrWriteContact(db, customer, company, kTagContacts); });
    std::string uso_cfdi = ini.ReadString("Receptor", "UsoCFDI", "");
    // Fixed-SAT entities get set values on the stored contact as well as on the document, and the
    // two can differ: an ordinary customer is stored with use P01 while the document goes out with
    // G03. A foreign customer has S01 in both, regime 616 and the company's own zip code.
    if (fixed_sat) {
      uso_cfdi = "G03";
      TFieldValues fixed;
      if (const std::string iso3 = CountryToIso3(ini.ReadString("Receptor", "Pais", "")); !iso3.empty()) {
        fixed.emplace_back("Country", Value(iso3));
        fixed.emplace_back("SAT_Pais_Id", Value(iso3));
      }
      if (Trim(customer.tax_id) == kForeignTaxId) {
        fixed.emplace_back("SAT_UsoCFDI_Id", Value("S01"));
        fixed.emplace_back("SAT_RegimenFiscal_Id", Value("616"));
        fixed.emplace_back("Zip_Code", Value(company_zip));
        uso_cfdi = "S01";
      } else {
        fixed.emplace_back("SAT_UsoCFDI_Id", Value("P01"));
        fixed.emplace_back("SAT_RegimenFiscal_Id", Value("601"));
      }
      statements::Update(db, "contacts_legal_entities", contact, fixed);
    }
    if (by_code) {
      const std::string external = LookUp(db, kSelectExternalEmail, "email",
                                          {Param("sicompany", company), Param("sicode", customer.code)});
      // The external address only fills a gap: a contact that already has an e-mail keeps it. The
      // second lookup is skipped when there is nothing to add.
      if (!external.empty() && LookUp(db, kSelectContactEmail, "email", {}, contact).empty())
        statements::Update(db, "contacts_legal_entities", contact,
                           FitValues("contacts_legal_entities", {{"email", Value(external)}}));
    }

    TFieldValues master;
    // Appends without looking for an earlier entry, so each column should be set once.
    auto set = [&](std::string_view column, Value value) {
      master.emplace_back(std::string(column), std::move(value));
    };
    set("Id", Value(document.id));
    set("Type_Code", Value(type));
    set("Number", Value(number));
    set("DateTime", Value::DateTime(ISOTextToDateTime(header("Fecha"))));
    set("Company", Value(company));
    set("Serie_Folio", Value(reference));
    set("Our_Reference", Value(reference));
    set("Your_Reference", Value(header("SuReferencia")));
    set("Ordered_By", Value(header("OrdenadoPor")));
    set("SAT_FormaPago_Id", Value(fixed_sat ? std::string("99") : header("FormaPago")));
    set("SAT_MetodoPago_Id", Value(header("MetodoPago")));
    set("SAT_Exportacion_Id", Value(fixed_sat ? std::string("01") : header("Exportacion")));
    set("SAT_UsoCFDI_Id", Value(uso_cfdi));
    set("Payment_Conditions", Value(header("CondicionesDePago")));
    set("Total_Subtotal", Value(subtotal));
    set("Total_Discount", Value(discount));
    set("Currency_Exchange", Value(exchange));
    set("Currency_Id", document.currency);
    set("Total_Amount", Value(total));
    set("Ext_Source_Total", Value(total));
    set("Description", Value(header("Descripcion")));
    set("SAT_TipoRelacion_Id", Value(ini.ReadString("CfdiRelacionados", "TipoRelacion", "")));
    set("Customer_Supplier_Contact_Legal_Entity_Id", Value(contact));
    set("Total_Tax_Sales", Value(NumberOrZero(ini.ReadString("Impuestos", "TotalImpuestosTrasladados", ""))));
    set("Total_Tax_Retentions", Value(NumberOrZero(ini.ReadString("Impuestos", "TotalImpuestosRetenidos", ""))));
    set("Ext_Source_Type", Value("In133"));
    set("Notes", Value(Trimmed(ini, "Extras", "ExtrasNotas")));
    set("Unique_Id", Value(unique_id));
    // The INI keys are padded to two digits, ExtrasTexto01 to ExtrasTexto09 and then
    // ExtrasTexto10, while the columns are not: User_Field1 to User_Field10.
    for (int i = 1; i <= 10; ++i)
      set("User_Field" + std::to_string(i),
          Value(Trimmed(ini, "Extras", i < 10 ? "ExtrasTexto0" + std::to_string(i) : "ExtrasTexto10")));
    // The fixed-SAT entities add the e-mail of the delivery contact.
    std::string added_email;
    if (fixed_sat)
      added_email = LookUp(db, kSelectDeliveryEmail, "email",
                           {Param("sicompany", company), Param("sicode", Trimmed(ini, "EntregarEn", "Contacto"))});
    // Columns are copied trimmed, one to one. Only Delivery_eMail can differ: the address found
    // above is put after the INI's own with a semicolon, or stands alone when the INI has none.
    for (const auto& [key, column] : kDeliveryColumns) {
      std::string value = Trimmed(ini, "EntregarEn", key);
      if (column == "Delivery_eMail" && !added_email.empty())
        value = value.empty() ? added_email : value + ";" + added_email;
      set(column, Value(value));
    }
    // The master row goes in before its lines, which point to it by Id.
    statements::Insert(db, "purchases_sales_master", FitValues("purchases_sales_master", master));

    InsertLines(db, ini, document);
    // Stores the text exactly as it was received, not the parsed INI.
    AttachIniText(db, ini_text, document.id, company, {"In133", false});
    unit.Commit();
    // The reference is cut to its column, so the caller gets it as it is stored.
    return "OK " + FitToColumn("purchases_sales_master", "Our_Reference", reference);
  } catch (const TDbStepFailure& failure) {
    // This handler has to precede the general one, which would otherwise catch these failures too
    // and mark them (SYS).
    return "Error:  (DBs)" + std::string(failure.what());
  } catch (const std::exception& failure) {
    return "Error:  (SYS)" + std::string(failure.what());
  }
}

}  // namespace brulon
