// The local road of the CFDI-to-document process: stored CFDI 3.3 made into
// purchase and sales documents of the company, all or nothing.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/date_time.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/resource_failure.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/extract/process_cfdis_to_si_pi.h"
#include "cfdi/ini/cfdi_ini_helpers.h"
#include "cfdi/model/cfdi_documents.h"
#include "cfdi/model/raw_xml_text.h"
#include "db/company_token.h"
#include "db/next_number.h"
#include "db/database_away.h"
#include "db/process_queue.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "net/api_services.h"
#include "net/rest_client.h"
#include "office/zip_helpers.h"

namespace brulon {
namespace {

namespace fs = std::filesystem;
using statements::Param;

constexpr std::string_view kTag = "TprocessCFDIs_to_SI_PI";
constexpr std::string_view kSelectWaiting =
    "SELECT [Id], [Type_Code], [Last_Status], [Source_Id], [Company] FROM *database*.[electronic_invoice] WHERE ([Type_Code] IN ('ECfdi32In','ECfdi33In','ECfdi40In','ECfdi33InR',"
    "'ECfdi40InR','ECfdi33Eg','ECfdi40Eg','ECfdi33EgR','ECfdi40EgR')) AND ([Status]=71)";
constexpr std::string_view kSelectInvoice = "SELECT * FROM *database*.[electronic_invoice] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectLiveDocument =
    "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE [Id] = '*currentid*' AND [Company] = '*co*' "
    "AND ([Status] IS NULL OR [Status] <> 75)";
constexpr std::string_view kSelectConfig =
    "SELECT [Config_File] FROM *database*.[legal_entities] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectCfdiInDocument =
    "SELECT m.[Type_Code], m.[Number] FROM *database*.[purchases_sales_detail] d JOIN "
    "*database*.[purchases_sales_master] m ON m.[Id] = d.[Purchases_Sales_Id] WHERE d.[SAT_Cfdi_Id] = '*cfdi*' "
    "AND m.[Company] = '*co*' AND (m.[Status] IS NULL OR m.[Status] <> 75) ORDER BY m.[Number] LIMIT 1";
constexpr std::string_view kSelectCompletedLine =
    "SELECT [Id] FROM *database*.[purchases_sales_detail] WHERE [Purchases_Sales_Id] = '*currentid*' "
    "AND [SAT_Cfdi_Id] = '*cfdi*' AND [Company] = '*co*' LIMIT 1";
constexpr std::string_view kSelectFolio =
    "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE [Company] = '*co*' AND [Type_Code] = '*type*' "
    "AND [Number] = '*number*' LIMIT 1";
constexpr std::string_view kSelectCurrency =
    "SELECT [Id] FROM *database*.[currencies] WHERE [Company] = '*co*' AND [Code] = '*code*' LIMIT 1";
constexpr std::string_view kSelectContactByTaxId =
    "SELECT * FROM *database*.[contacts_legal_entities] WHERE [Company] = '*co*' AND [Tax_Id] = '*taxid*' "
    "ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectContactByTaxIdAndName =
    "SELECT * FROM *database*.[contacts_legal_entities] WHERE [Company] = '*co*' AND [Tax_Id] = '*taxid*' "
    "AND [Name] = '*name*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectTaxByName =
    "SELECT [Id] FROM *database*.[taxes] WHERE [Company] = '*co*' AND [Tax_Type] = '*name*' "
    "AND [SAT_TasaOCuota_ValorMaximo] = '*rate*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectTaxByCode =
    "SELECT [Id] FROM *database*.[taxes] WHERE [Company] = '*co*' AND [SAT_Impuesto_Id] = '*code*' "
    "AND [SAT_TasaOCuota_ValorMaximo] = '*rate*' AND [SAT_TipoFactor] = '*factor*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectTaxByPercentage =
    "SELECT [Id] FROM *database*.[taxes] WHERE [Company] = '*co*' AND [Tax_Type] = '*name*' "
    "AND [Percentage] = '*rate*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectTaxByType =
    "SELECT [Id] FROM *database*.[taxes] WHERE [Company] = '*co*' AND [Tax_Type] = '*name*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectRetentionByCode =
    "SELECT [Id] FROM *database*.[taxes] WHERE [Company] = '*co*' AND [SAT_Impuesto_Id] = '*code*' "
    "AND [SAT_TasaOCuota_ValorMaximo] = '*rate*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectInvoiceLink =
    "SELECT [Id], [Source_Id], [UUID], [Total_Amount], [Sender_TaxId], [Receptor_TaxId] FROM "
    "*database*.[electronic_invoice] WHERE [Id] = '*cfdi*' AND [Company] = '*co*'";
constexpr std::string_view kSelectAccount =
    "SELECT [Id] FROM *database*.[gl_accounts] WHERE [Company] = '*co*' AND [Account] = '*number*' ORDER BY [Id] "
    "LIMIT 1";
constexpr std::string_view kSelectItem =
    "SELECT [Id] FROM *database*.[items] WHERE [Company] = '*co*' AND [Item_Number] = '*number*' ORDER BY [Id] "
    "LIMIT 1";
constexpr std::string_view kSelectAttachments =
    "SELECT * FROM *database*.[attachments] WHERE [Link_Id] = '*currentid*'";

constexpr std::string_view kForeignTaxId = "XEXX010101000";
constexpr int kDefaultStatus = 12;

TCurrency Amount(std::string_view text) { return TCurrency::FromText(Trim(text)).value_or(TCurrency{}); }
// TipoCambio, 1 when absent or 0.
TCurrency ExchangeRate(std::string_view text) {
  const TCurrency rate = Amount(text);
  return rate == TCurrency{} ? TCurrency::FromRaw(10000) : rate;
}
// Beyond the range of an amount both throw EAmountOutOfRange.
double Float(std::string_view text) { return ParseAmount(text).value_or(0.0); }
// A rate as the six-decimal text the catalogue compares with.
std::string RateText(std::string_view text) { return FormatFixed(RoundHalfEven(Float(text), 6), 6); }

std::string TransferredName(std::string_view code) {
  if (code == "001") return "ISR";
  if (code == "002") return "IVA";
  if (code == "003") return "IEPS";
  return "";
}
std::string RetainedName(std::string_view code) {
  if (code == "001") return "ISRRET";
  if (code == "002") return "IVARET";
  return "";
}

int64_t WholeNumber(std::string_view text, std::string_view what) {
  const std::optional<int64_t> number = ParseInteger(Trim(text));
  if (!number) throw std::runtime_error("'" + std::string(text) + "' is not a whole number (" + std::string(what) + ")");
  return *number;
}

// The first column of the first row, or "" for none.
std::string FirstValue(TZRKUserSession& db, std::string_view sql, const TSqlParams& params) {
  TQuery query{std::string(kTag)};
  statements::Open(db, query, sql, kTag, {}, params);
  return query.IsEmpty() ? "" : NoNullString(query.FieldByIndex(0));
}

// The company parameters of the session are put back when the conversion
// ends, however it ends.
class TCompanyParametersBack {
 public:
  explicit TCompanyParametersBack(TZRKUserSession& db) : db_(db), text_(db.UserSessionParams().ParametersEntityINI) {}
  ~TCompanyParametersBack() { db_.ParametersEntitySet(text_); }

 private:
  TZRKUserSession& db_;
  std::string text_;
};

struct TTransferredRow {
  std::string tax_type, tax_code;
  TCurrency amount, percentage;
};
struct TRetainedRow {
  std::string tax_type;
  TCurrency amount;
};

// The text between `mark` and the next ")"; nullopt without the mark.
std::optional<std::string> Marked(std::string_view value, std::string_view mark) {
  const size_t at = value.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + mark.size();
  const size_t to = value.find(')', from);
  return to == std::string_view::npos ? std::string() : std::string(value.substr(from, to - from));
}

TDateTime CfdiDate(std::string_view fecha) {
  const std::optional<int64_t> year = fecha.size() >= 10 ? ParseInteger(fecha.substr(0, 4)) : std::nullopt;
  const std::optional<int64_t> month = fecha.size() >= 10 ? ParseInteger(fecha.substr(5, 2)) : std::nullopt;
  const std::optional<int64_t> day = fecha.size() >= 10 ? ParseInteger(fecha.substr(8, 2)) : std::nullopt;
  const std::optional<TDateTime> date =
      year && month && day ? EncodeDate(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day))
                           : std::nullopt;
  if (!date) throw std::runtime_error("'" + std::string(fecha) + "' is not a date (Fecha)");
  return *date;
}


// What a conversion of either version starts from: the document's kind and
// the registration of the CFDI with the API server, which stays whatever
// follows.
struct TConversion {
  bool purchase = false, credit = false;
  std::string document_type, section;
  std::string S = "OK";
  std::string registered;
  bool folio_is_number = false;
};

// `version`: "3.2", "3.3" or "4.0"; `b64`: the CFDI's bytes in Base64.
std::string Registration(TZRKUserSession& db, const std::string& Company, const std::string& b64,
                         std::string_view version, std::string& registered) {
  const std::string refused = RequestCompanyToken(db, Company);
  if (!refused.empty()) return "Error: CreateBearerToken: " + refused;
  const IServiceCFDI cfdi(db.RestClient());
  const std::string answer = version == "4.0"   ? cfdi.CfdiAddCfdi40(b64)
                             : version == "3.3" ? cfdi.CfdiAddCfdi33(b64)
                                                : cfdi.CfdiAddCfdi32(b64);
  if (answer.find("error") != std::string::npos) return "error";
  registered = TZRKRestClient::ResponseValue(answer, "value");
  return "OK";
}

// The registration made ahead of the row's unit when there is one (taken
// once), else the server's answer now.
std::string TakeRegistration(TZRKUserSession& db, std::optional<TCfdiRegistration>& ahead, const std::string& Company,
                             const std::string& FileName, std::string_view version, std::string& registered) {
  if (!ahead) return Registration(db, Company, FileToBase64(FileName), version, registered);
  const TCfdiRegistration taken = *std::exchange(ahead, std::nullopt);
  if (!taken.thrown.empty()) throw std::runtime_error(taken.thrown);
  registered = taken.registered;
  return taken.S;
}

// Registers the CFDI and takes the company's parameters into the session.
TConversion StartConversion(TZRKUserSession& db, std::optional<TCfdiRegistration>& ahead, const std::string& Company,
                            const std::string& TypeCode, const std::string& kind, const std::string& FileName,
                            bool v40) {
  TConversion c;
  c.purchase = TypeCode == "PI";
  c.credit = kind == "E";
  c.document_type = c.credit ? (c.purchase ? "PC" : "SC") : TypeCode;
  c.S = TakeRegistration(db, ahead, Company, FileName, v40 ? "4.0" : "3.3", c.registered);
  db.ParametersEntitySet(FirstValue(db, kSelectConfig, {{"*currentid*", Company}}));
  c.section = c.purchase ? "processCFDIs_to_PI" : "processCFDIs_to_SI";
  c.folio_is_number = db.ParametersEntityRead(c.section, "Next_Number_IsCFDIFolio", "false") == "true";
  return c;
}

TSqlParams WithCompany(const std::string& Company, TSqlParams params) {
  params.push_back(Param("co", Company));
  return params;
}

constexpr std::string_view kDuplicateQueryFailed = "No se puede verificar el UUID en otros documentos, error en query ";

// Opens the live documents that already hold the registered CFDI. False
// when the query failed: the database's text goes to the log with the
// converted row's Id, and the answer is the fixed text.
bool OpenDocumentsWithCfdi(TZRKUserSession& db, TQuery& found, const std::string& Company,
                           const std::string& registered, const std::string& row_id) {
  try {
    statements::Open(db, found, kSelectCfdiInDocument, kTag, {}, WithCompany(Company, {Param("cfdi", registered)}));
    return true;
  } catch (const std::exception& error) {
    LogQueueRowFailure(db, kTag, row_id, "the documents holding the CFDI were not read: " + std::string(error.what()));
    return false;
  }
}

// The refusal of a CFDI already in a live document or of a folio taken;
// empty when neither.
std::string Refusal(TZRKUserSession& db, const std::string& Company, const TConversion& c, const std::string& folio,
                    const std::string& row_id) {
  if (!c.registered.empty()) {
    TQuery found{std::string(kTag)};
    if (!OpenDocumentsWithCfdi(db, found, Company, c.registered, row_id)) return std::string(kDuplicateQueryFailed);
    if (!found.IsEmpty())
      return "XML cargado previamente en documento " + found.AsString("Type_Code") + " " +
             std::to_string(NoNullNumber(found.FieldByName("Number")).AsInteger());
  }
  if (c.folio_is_number) {
    const int64_t number = WholeNumber(folio, "Folio");
    if (!FirstValue(db, kSelectFolio,
                    WithCompany(Company, {Param("type", c.document_type), Param("number", std::to_string(number))}))
             .empty())
      return "Error: Ya existe previamente";
  }
  return "";
}

// The document's number: a sales document may take its CFDI's folio (and
// the counter follows it up); every other takes the next of its counter.
int64_t DocumentNumber(TZRKUserSession& db, const std::string& Company, const TConversion& c,
                       const std::string& folio) {
  const std::string counter = c.purchase ? (c.credit ? "Purchase_CreditNote" : "Purchase_Invoice")
                                         : (c.credit ? "Sales_CreditNote" : "Sales_Invoice");
  if (c.purchase || !c.folio_is_number) {
    TNextNumberOptions options;
    options.create_missing = false;
    return TakeNextNumber(db, "next_numbers", counter, Company, options);
  }
  const int64_t number = WholeNumber(folio, "Folio");
  TNextNumberOptions options;
  options.create_missing = false;
  RaiseNextNumber(db, "next_numbers", counter, Company, number, options);
  return number;
}

std::string CurrencyId(TZRKUserSession& db, const std::string& Company, std::string moneda) {
  if (UpperCase(moneda) == "MXP") moneda = "MXN";
  return FirstValue(db, kSelectCurrency, WithCompany(Company, {Param("code", moneda)}));
}

// Reads the company's electronic_invoice row of the registration into
// `link` and points it at the document.
void LinkInvoice(TZRKUserSession& db, const std::string& Company, const std::string& registered,
                 const std::string& document_id, TQuery& link) {
  if (registered.empty()) return;
  statements::Open(db, link, kSelectInvoiceLink, kTag, {}, WithCompany(Company, {Param("cfdi", registered)}));
  if (!link.IsEmpty() && link.AsString("Source_Id") != document_id)
    statements::Update(db, "electronic_invoice", registered, {{"Source_Id", Value(document_id)}});
}

struct TContact {
  std::string id, default_account, default_item;
};

// The counterpart of the CFDI among the company's contacts, or a new one
// (registered as a GL auxiliary when `register_auxiliary`). A foreign
// party's generic tax id is told apart by name too.
TContact Counterpart(TZRKUserSession& db, const std::string& Company, bool purchase, bool credit,
                     const std::string& tax_id, const std::string& name, bool register_auxiliary) {
  TQuery found{std::string(kTag)};
  if (!purchase && tax_id == kForeignTaxId)
    statements::Open(db, found, kSelectContactByTaxIdAndName, kTag, {},
                     WithCompany(Company, {Param("taxid", tax_id), Param("name", name)}));
  else
    statements::Open(db, found, kSelectContactByTaxId, kTag, {}, WithCompany(Company, {Param("taxid", tax_id)}));
  TContact contact;
  if (!found.IsEmpty()) {
    contact.id = found.AsString("Id");
    if (purchase) {
      contact.default_account =
          found.AsString(credit ? "GL_CFDI_Default_Account_Purchases_Credit" : "GL_CFDI_Default_Account_Purchases");
      contact.default_item = found.AsString("Item_CFDI_Default_Id");
    }
    return contact;
  }
  contact.id = db.NewId10();
  const std::string stored_name(LeftCharacters(name, 255));
  statements::Insert(db, "contacts_legal_entities",
                     {{"Id", Value(contact.id)}, {"Company", Value(Company)}, {"Name", Value(stored_name)},
                      {"Tax_Id", Value(LeftCharacters(tax_id, 15))}});
  if (register_auxiliary) Update_gl_auxiliaries(db, contact.id, Company, "2", "", stored_name);
  return contact;
}

using TParameterReader = std::function<std::string(std::string_view)>;

// The auxiliaries of line `line` from its INI section, with the parameters'
// defaults; the contact's default account and item win. Accounts and items
// named by number ("ACT(601-1)", "SKU(A1)") are the company's.
void SetLineAuxiliaries(TZRKUserSession& db, const std::string& Company, const TMemIniFile& in1, int line,
                        const TParameterReader& parameter, const TContact& contact, bool with_cost_center,
                        const TTableRows& lines, std::vector<Value>& row) {
  const std::string section = "Concepto" + std::to_string(line);
  auto ini = [&](std::string_view key) { return in1.ReadString(section, key, ""); };
  auto set = [&](std::string_view column, std::string value) { row[lines.ColumnIndex(column)] = Value(value); };
  auto or_parameter = [&](std::string value, std::string_view key) { return value.empty() ? parameter(key) : value; };
  auto looked_up = [&](const std::string& value, std::string_view mark, std::string_view sql) {
    const std::optional<std::string> number = Marked(value, mark);
    return number ? FirstValue(db, sql, WithCompany(Company, {Param("number", *number)})) : value;
  };
  std::string aux_contact = ini("Aux_CT");
  if (aux_contact.empty()) aux_contact = contact.id;
  ReplaceAllText(aux_contact, "*rfc*", contact.id);
  set("Auxiliary_Contact_Id", aux_contact);
  set("Auxiliary_Business_Unit_Id", or_parameter(ini("Aux_BU"), "Detail_Auxiliary_Business_Unit_Id"));
  set("Auxiliary_Project_Id", or_parameter(ini("Aux_PJ"), "Detail_Auxiliary_Project_Id"));
  if (with_cost_center)
    set("Auxiliary_Cost_Center_Id", or_parameter(ini("Aux_CC"), "Detail_Auxiliary_Cost_Center_Id"));
  if (contact.default_account.empty())
    set("Auxiliary_Account_Id",
        or_parameter(looked_up(ini("Aux_AC"), "ACT(", kSelectAccount), "Detail_Auxiliary_Account_Id"));
  set("Measure_Id", parameter("Detail_Measure_Id"));
  if (contact.default_item.empty())
    set("Item_Id", or_parameter(looked_up(ini("Aux_IT"), "SKU(", kSelectItem), "Detail_Item_Id"));
}

// The header values both versions write.
template <class Comprobante>
TFieldValues HeaderValues(TZRKUserSession& db, const std::string& Company, const TConversion& c,
                          const Comprobante& cfdi, const TMemIniFile& in1, const std::string& document_id,
                          int64_t number, const std::string& currency_id, TCurrency transferred_total,
                          TCurrency retained_total) {
  auto parameter = [&](std::string_view key) { return Value(db.ParametersEntityReadAsIs(c.section, key, "")); };
  const std::string reference = cfdi.Get_Serie() + cfdi.Get_Folio();
  std::string your_reference = c.purchase ? reference : "", our_reference = c.purchase ? "" : reference;
  if (const std::string v = in1.ReadString("Extras", "YourReference", ""); !v.empty()) your_reference = v;
  if (const std::string v = in1.ReadString("Extras", "OurReference", ""); !v.empty()) our_reference = v;
  const TCurrency exchange = ExchangeRate(cfdi.Get_TipoCambio());
  return {{"Id", Value(document_id)},
          {"Company", Value(Company)},
          {"Type_Code", Value(c.document_type)},
          {"Number", Value(number)},
          {"DateTime", Value::DateTime(CfdiDate(cfdi.Get_Fecha()))},
          {"Your_Reference", your_reference.empty() ? Value() : Value(your_reference)},
          {"Our_Reference", our_reference.empty() ? Value() : Value(our_reference)},
          {"Total_Subtotal", Value(Amount(cfdi.Get_SubTotal()))},
          {"Total_Amount", Value(Amount(cfdi.Get_Total()))},
          {"Total_Discount", Value(Amount(cfdi.Get_Descuento()))},
          {"Total_Tax_Sales", Value(transferred_total)},
          {"Total_Tax_Retentions", Value(retained_total)},
          {"Currency_Exchange", Value(exchange)},
          {"Currency_Id", Value(currency_id)},
          {"GL_Account_Receivable_Payable_Id", parameter("Master_GL_Account_Receivable_Payable_Id")},
          {"Business_Unit_Id", parameter("Master_Business_Unit_Id")},
          {"Project_Id", parameter("Master_Project_Id")},
          {"Cost_Center_Id", parameter("Master_Cost_Center_Id")}};
}

void StoreHeader(TZRKUserSession& db, const TFieldValues& values) {
  std::vector<std::string> columns;
  for (const auto& [column, value] : values) columns.push_back(column);
  TTableRows header("purchases_sales_master", columns);
  std::vector<Value>& row = header.Append();
  for (size_t i = 0; i < values.size(); ++i) row[i] = values[i].second;
  const std::string stored = header.Insert(db, db.EntityDatabase());
  if (!IsOkResult(stored)) throw std::runtime_error(stored);
}

// Master_Status as stored, 12 when empty.
int64_t MasterStatus(std::string_view value) {
  return value.empty() ? kDefaultStatus : WholeNumber(value, "Master_Status");
}

// The CFDI file, zipped, beside each attachment of the source row.
void CopyAttachments(TZRKUserSession& db, const std::string& link_id, const std::string& document_id,
                     const std::string& FileName) {
  TQuery attachments{std::string(kTag)};
  statements::Open(db, attachments, kSelectAttachments, kTag, link_id);
  if (attachments.IsEmpty()) return;
  const std::string file_name = fs::path(FileName).filename().string();
  const std::string zipped = WriteZipEntries({{file_name, Base64ToBytes(FileToBase64(FileName))}});
  for (attachments.First(); !attachments.Eof(); attachments.Next())
    statements::Insert(db, "attachments",
                       {{"Id", Value(db.NewId10())}, {"Link_Id", Value(document_id)}, {"File", Value::Blob(zipped)},
                        {"File_Name", Value(file_name)}, {"File_Size", Value(static_cast<int64_t>(zipped.size()))},
                        {"File_DateTime", attachments.FieldByName("File_DateTime")},
                        {"File_Type", attachments.FieldByName("File_Type")},
                        {"Description", attachments.FieldByName("Description")},
                        {"Company", attachments.FieldByName("Company")}});
}


// Tried once: the row ends at 70 with what the conversion answered.
std::string EndWaitingRow(TZRKUserSession& db, const std::string& id, const std::string& result) {
  return db.UpdateRow("electronic_invoice", id,
                      {{"Status", Value(QueueStatus::Done)}, {"Last_Status", Value(LeftCharacters(result, 999))}});
}

// The mark of a registration the API server answered, written on the row at
// 71 before its unit with the registered id after it; the row's end writes
// its result over it. No other writer leaves a waiting row with this text.
constexpr std::string_view kRegistered = "CFDI registrado: ";
// The mark of a CFDI 4.0 document whose header is committed and which the
// API server has still to complete and approve, written in the header's
// unit: the registered id and the document's id after it, separated by a
// space. The next cycle finds the document by it instead of making a second.
constexpr std::string_view kHeaderStored = "Documento creado, falta completarlo: ";

bool IsStepMark(std::string_view text) { return text.starts_with(kRegistered) || text.starts_with(kHeaderStored); }

struct TStoredHeader {
  std::string registered, document;
};

// The registration and document a header mark names; nullopt for any other text.
std::optional<TStoredHeader> HeaderMark(std::string_view text) {
  if (!text.starts_with(kHeaderStored)) return std::nullopt;
  const std::string_view rest = text.substr(kHeaderStored.size());
  const size_t space = rest.rfind(' ');
  if (space == std::string_view::npos || space + 1 == rest.size()) return std::nullopt;
  return TStoredHeader{std::string(rest.substr(0, space)), std::string(rest.substr(space + 1))};
}

// Whether the row's conversion registers its CFDI: every CFDI 3.2, and one of
// 3.3 or 4.0 of a kind that becomes a document (not N, P or T). An XML whose
// binding fails fails its conversion before the registration.
bool ConversionRegisters(const std::string& type, const std::string& xml) {
  try {
    if (type == "ECfdi32In") {
      TCfdi32 document;
      document.LoadFromString(xml);
      return true;
    }
    std::string kind;
    if (type.starts_with("ECfdi33")) {
      TCfdi33 document;
      document.LoadFromString(xml);
      kind = document.Datos().Get_TipoDeComprobante();
    } else {
      TCfdi40 document;
      document.LoadFromString(xml);
      kind = document.Datos().Get_TipoDeComprobante();
    }
    return kind != "N" && kind != "P" && kind != "T";
  } catch (const std::exception&) {
    return false;
  }
}

// The outcome an earlier run of a CFDI 4.0 row wrote before the row's end,
// which was not written: its text ends with the id of the document the run
// made, which the row links (Source_Id) and which is there, not reversed.
std::optional<std::string> EarlierOutcome(TZRKUserSession& db, const TDataset& row) {
  const std::string outcome = row.AsString("Last_Status"), document = row.AsString("Source_Id");
  if (document.empty() || IsStepMark(outcome) || !outcome.ends_with(" " + document)) return std::nullopt;
  TQuery live{std::string(kTag)};
  statements::Open(db, live, kSelectLiveDocument, kTag, document, {Param("co", row.AsString("Company"))});
  if (live.IsEmpty()) return std::nullopt;
  return outcome;
}

// The header an earlier run of the CFDI 4.0 row `id` committed, named by
// the row's mark, when that document is there and not reversed.
std::optional<TStoredHeader> StoredHeader(TZRKUserSession& db, const std::string& id, const std::string& Company) {
  TQuery row{std::string(kTag)};
  statements::Open(db, row, kSelectInvoice, kTag, id);
  if (row.IsEmpty()) return std::nullopt;
  std::optional<TStoredHeader> stored = HeaderMark(row.AsString("Last_Status"));
  if (!stored) return std::nullopt;
  TQuery live{std::string(kTag)};
  statements::Open(db, live, kSelectLiveDocument, kTag, stored->document, {Param("co", Company)});
  if (live.IsEmpty()) return std::nullopt;
  return stored;
}

// Whether the API server has completed the document: one of its lines
// carries the registered CFDI.
bool CompletedDocument(TZRKUserSession& db, const std::string& Company, const std::string& document,
                       const std::string& registered) {
  if (registered.empty()) return false;
  TQuery lines{std::string(kTag)};
  statements::Open(db, lines, kSelectCompletedLine, kTag, document,
                   WithCompany(Company, {Param("cfdi", registered)}));
  return !lines.IsEmpty();
}

}  // namespace

std::optional<TCfdiRegistration> TprocessCFDIs_to_SI_PI::RegisterAhead(const std::string& id) {
  TZRKUserSession& db = session();
  TQuery row{std::string(kTag)};
  statements::Open(db, row, kSelectInvoice, kTag, id);
  if (row.IsEmpty()) return std::nullopt;
  const std::string earlier = row.AsString("Last_Status");
  if (earlier.starts_with(kRegistered)) return TCfdiRegistration{"OK", earlier.substr(kRegistered.size()), ""};
  if (const std::optional<TStoredHeader> stored = HeaderMark(earlier))
    return TCfdiRegistration{"OK", stored->registered, ""};
  const std::string type = row.AsString("Type_Code"), xml = row.AsString("XML");
  if (!ConversionRegisters(type, xml)) return std::nullopt;
  TCfdiRegistration registration;
  try {
    const std::string_view version = type == "ECfdi32In" ? "3.2" : type.starts_with("ECfdi33") ? "3.3" : "4.0";
    registration.S = Registration(db, row.AsString("Company"), StringToBase64(xml), version, registration.registered);
  } catch (const std::exception& error) {
    registration.thrown = error.what();
    return registration;
  }
  if (registration.S != "OK") return registration;
  // Not recorded, the conversion still goes on with the answer; only a row
  // whose end then fails too asks again.
  try {
    statements::Update(db, "electronic_invoice", id,
                       {{"Last_Status", Value(std::string(kRegistered) + registration.registered)}});
  } catch (const std::exception& error) {
    LogQueueRowFailure(db, kTag, id, "the registration of its CFDI was not recorded: " + std::string(error.what()));
  }
  return registration;
}

std::string TprocessCFDIs_to_SI_PI::Execute_EInvoices_Bulk_to_SI_PI() {
  TZRKUserSession& db = session();
  TQuery rows{std::string(kTag)};
  statements::Open(db, rows, kSelectWaiting, kTag);
  TResultTexts results;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const std::string id = rows.AsString("Id");
    registration_.reset();
    if (!rows.AsString("Type_Code").starts_with("ECfdi40")) {
      // The registration is asked before the unit and recorded: the document
      // and the row's end are one unit, and a row whose end is not written
      // leaves no document; the next cycle makes it once with the recorded
      // registration.
      try {
        registration_ = RegisterAhead(id);
      } catch (const std::exception& error) {
        LogQueueRowFailure(db, kTag, id, "the row was not read, it waits: " + std::string(error.what()));
        results.Add("Error: " + std::string(error.what()));
        continue;
      }
      results.Add(WorkQueueRow(
          db, id, kTag, [&] { return Execute_EInvoices_to_SI_PI(id); },
          [&](const std::string& result) { return EndWaitingRow(db, id, result); }));
      registration_.reset();
      continue;
    }
    // A CFDI 4.0 document is completed by the API server after its header's
    // commit: the outcome is written on the row before its end, so that a row
    // whose end was not written is ended with it, and the server is not asked
    // to register, complete and approve the document a second time.
    try {
      std::optional<std::string> result = EarlierOutcome(db, rows);
      if (!result) {
        registration_ = RegisterAhead(id);
        result = Execute_EInvoices_to_SI_PI(id);
        statements::Update(db, "electronic_invoice", id, {{"Last_Status", Value(LeftCharacters(*result, 999))}});
      }
      registration_.reset();
      results.Add(*result);
      const std::string ended = EndWaitingRow(db, id, *result);
      if (!IsOkResult(ended)) throw std::runtime_error(ended);
    } catch (const std::exception& error) {
      registration_.reset();
      LogQueueRowFailure(db, kTag, id,
                         std::string(ServiceAnswerMissing(error) ? "the API server gave no answer"
                                                                 : "the row's end was not written") +
                             ", the row waits: " + error.what());
      results.Add("Error: " + std::string(error.what()));
    }
  }
  return results.Text();
}

std::string TprocessCFDIs_to_SI_PI::Execute_EInvoices_to_SI_PI(const std::string& vid) {
  TZRKUserSession& db = session();
  converting_id_ = vid;
  TQuery row{std::string(kTag)};
  const std::string opened = db.OpenDataset(row, kSelectInvoice, "", vid, kTag);
  if (!IsOkResult(opened)) return opened;
  if (row.IsEmpty()) return "Error: No recs";
  fs::path file;
  try {
    TZRKServerController* controller = db.ZRKServerController();
    if (!controller) throw std::logic_error("no server controller for the temporary folder");
    file = controller->RequireTempDirectory() + db.EntityId() + db.NewId10() + ".xml";
    const std::string xml = row.AsString("XML");
    WriteFileBytes(file, xml);
    const std::string type = row.AsString("Type_Code");
    const bool sales = type == "ECfdi32In" || type == "ECfdi33In" || type == "ECfdi33Eg" || type == "ECfdi40In" || type == "ECfdi40Eg";
    const bool received = type == "ECfdi33InR" || type == "ECfdi33EgR" || type == "ECfdi40InR" || type == "ECfdi40EgR";
    const std::string document_type = sales ? "SI" : "PI";
    std::string result;
    if (!sales && !received)
      result = "Error: the conversion of " + type + " is not part of this build";
    else if (type == "ECfdi32In")
      result = CFDI_Insert32(row.AsString("Company"), document_type, xml, file.string(), row.AsString("Source_Text"),
                             false);
    else if (type.starts_with("ECfdi33"))
      result = CFDI_Insert33(row.AsString("Company"), document_type, "*", xml, file.string(),
                             row.AsString("Source_Text"), false);
    else
      result = CFDI_Insert40(row.AsString("Company"), document_type, vid, xml, file.string(),
                             row.AsString("Source_Text"), false);
    std::error_code ignored;
    fs::remove(file, ignored);
    return result;
  } catch (const std::exception& error) {
    std::error_code ignored;
    if (!file.empty()) fs::remove(file, ignored);
    // No answer of the API server (it may have completed or approved the
    // document) is no outcome: the row waits and asks again.
    // Nor is the database gone or a resource run out (a full TempDir).
    if (ServiceAnswerMissing(error) || NotTheRowsFault(db, error.what())) throw;
    return "Error: " + std::string(error.what());
  }
}

std::string TprocessCFDIs_to_SI_PI::CFDI_Insert33(const std::string& Company, const std::string& TypeCode,
                                                  const std::string& processId, const std::string& XML,
                                                  const std::string& FileName, const std::string& IN1Text,
                                                  bool ConsolidaEnUnRenglon) {
  TZRKUserSession& db = session();
  if (TypeCode != "SI" && TypeCode != "PI") return "Error: param0 SI/PI";
  TCfdi33 document;
  document.LoadFromString(XML);
  const auto& cfdi = document.Datos();
  const std::string kind = cfdi.Get_TipoDeComprobante();
  if (kind == "N" || kind == "P" || kind == "T") return "OK";
  TMemIniFile in1;
  MemIniSetText(in1, IN1Text);
  const TCompanyParametersBack parameters_back(db);
  const TConversion c = StartConversion(db, registration_, Company, TypeCode, kind, FileName, false);
  const bool purchase = c.purchase, credit = c.credit;
  const std::string& registered = c.registered;
  auto parameter = [&](std::string_view key) { return db.ParametersEntityReadAsIs(c.section, key, ""); };
  const std::string document_id = db.NewId10();
  if (!IsOkResult(c.S)) return c.S + " " + document_id;
  auto with = [&](TSqlParams params) { return WithCompany(Company, std::move(params)); };

  TTransactionGuard unit(db);
  const std::string folio = cfdi.Get_Folio();
  if (const std::string refusal = Refusal(db, Company, c, folio, converting_id_); !refusal.empty()) return refusal + " " + document_id;
  const int64_t number = DocumentNumber(db, Company, c, folio);

  // Document-level taxes and the local-tax adjustment.
  std::vector<TTransferredRow> transferred;
  std::vector<TRetainedRow> retained;
  TCurrency transferred_total, retained_total, local;
  const auto traslados = cfdi.Get_Impuestos().Get_Traslados();
  for (int i = 0; i < traslados.Count(); ++i) {
    const auto t = traslados.Get_Traslado(i);
    const std::string name = TransferredName(t.Get_Impuesto());
    const TCurrency rate = Amount(t.Get_TasaOCuota()), amount = Amount(t.Get_Importe());
    auto row = std::find_if(transferred.begin(), transferred.end(),
                            [&](const TTransferredRow& r) { return r.tax_type == name && r.percentage == rate; });
    if (row != transferred.end()) row->amount += amount;
    else transferred.push_back({name, t.Get_Impuesto(), amount, rate});
    transferred_total += amount;
  }
  std::stable_sort(transferred.begin(), transferred.end(),
                   [](const TTransferredRow& a, const TTransferredRow& b) { return a.tax_code < b.tax_code; });
  const auto retenciones = cfdi.Get_Impuestos().Get_Retenciones();
  for (int i = 0; i < retenciones.Count(); ++i) {
    const auto r = retenciones.Get_Retencion(i);
    const std::string name = RetainedName(r.Get_Impuesto());
    const TCurrency amount = Amount(r.Get_Importe());
    auto row = std::find_if(retained.begin(), retained.end(), [&](const TRetainedRow& x) { return x.tax_type == name; });
    if (row != retained.end()) row->amount += amount;
    else retained.push_back({name, amount});
    retained_total += amount;
  }
  const TXMLNodeList complements = cfdi.Get_Complemento().ChildNodes();
  for (int c = 0; c < complements.Count(); ++c) {
    if (complements[c].NodeName().find("implocal:ImpuestosLocales") == std::string::npos) continue;
    const TXMLNodeList taxes = complements[c].ChildNodes();
    for (int t = 0; t < taxes.Count(); ++t) {
      const std::string name = taxes[t].NodeName();
      const TCurrency amount = Amount(XmlAttrValueOrEmpty("Importe", taxes[t].XML()));
      if (name.find("implocal:RetencionesLocales") != std::string::npos) local -= amount;
      else if (name.find("implocal:TrasladosLocales") != std::string::npos) local += amount;
    }
  }

  // Currency and counterpart.
  const std::string currency_id = CurrencyId(db, Company, cfdi.Get_Moneda());
  const TContact contact = Counterpart(db, Company, purchase, credit,
                                       purchase ? cfdi.Get_Emisor().Get_Rfc() : cfdi.Get_Receptor().Get_Rfc(),
                                       purchase ? cfdi.Get_Emisor().Get_Nombre() : cfdi.Get_Receptor().Get_Nombre(),
                                       true);
  const std::string& contact_id = contact.id;
  const std::string& default_account = contact.default_account;
  const std::string& default_item = contact.default_item;

  // The electronic invoice the registration stored, linked to the document.
  TQuery link{std::string(kTag)};
  LinkInvoice(db, Company, registered, document_id, link);

  // Lines.
  TTableRows lines("purchases_sales_detail",
                   {"Id", "Company", "Purchases_Sales_Id", "Line", "Quantity", "Description", "BaseItem_Currency_Id",
                    "SAT_ClaveProdServ", "SAT_ClaveUnidad", "Document_Discount_Amount", "BaseItem_Currency_Exchange",
                    "BaseItem_Unit_Cost_Price", "Document_Unit_Cost_Price", "Document_Subtotal",
                    "Document_Total_Amount", "Local_Unit_Cost_Price", "Auxiliary_Account_Id", "Item_Id",
                    "Document_Tax_Sales_Total", "Document_Tax_Retentions_Total", "SAT_Cfdi_UUID", "SAT_Cfdi_Amount",
                    "SAT_Cfdi_TaxId", "SAT_Cfdi_Id", "Auxiliary_Contact_Id", "Auxiliary_Business_Unit_Id",
                    "Auxiliary_Project_Id", "Auxiliary_Cost_Center_Id", "Measure_Id", "Document_Tax_Sales1_Id",
                    "Document_Tax_Sales1_Percentage", "Document_Tax_Sales1_Amount", "Document_Tax_Sales1_Base",
                    "Document_Tax_Sales1_Impuestos", "Document_Tax_Sales1_TipoFactor", "Document_Tax_Sales2_Id",
                    "Document_Tax_Sales2_Percentage", "Document_Tax_Sales2_Amount", "Document_Tax_Sales2_Base",
                    "Document_Tax_Sales2_Impuestos", "Document_Tax_Sales2_TipoFactor", "Document_Tax_Sales3_Id",
                    "Document_Tax_Sales3_Percentage", "Document_Tax_Sales3_Amount", "Document_Tax_Sales3_Base",
                    "Document_Tax_Sales3_Impuestos", "Document_Tax_Sales3_TipoFactor", "Document_Tax_Retention1_Id",
                    "Document_Tax_Retention1_Percentage", "Document_Tax_Retention1_Amount",
                    "Document_Tax_Retention1_Base", "Document_Tax_Retention1_Impuestos",
                    "Document_Tax_Retention1_TipoFactor", "Document_Tax_Retention2_Id",
                    "Document_Tax_Retention2_Percentage", "Document_Tax_Retention2_Amount",
                    "Document_Tax_Retention2_Base", "Document_Tax_Retention2_Impuestos",
                    "Document_Tax_Retention2_TipoFactor"});
  auto set = [&](std::vector<Value>& row, std::string_view column, Value value) {
    row[lines.ColumnIndex(column)] = std::move(value);
  };
  const TCurrency exchange = ExchangeRate(cfdi.Get_TipoCambio());
  const bool consolidate = ConsolidaEnUnRenglon && retained.empty();
  const auto conceptos = cfdi.Get_Conceptos();
  std::string last_description;
  for (int i = 0; i < conceptos.Count(); ++i) {
    const auto concepto = conceptos.Get_Concepto(i);
    std::vector<Value>& row = lines.Append();
    const bool first_line = i == 0;
    TCurrency subtotal, discount, unit_price;
    double quantity = 1;
    std::string description;
    if (consolidate) {
      for (int c = 0; c < conceptos.Count(); ++c) {
        const std::string part(Trim(conceptos.Get_Concepto(c).Get_Descripcion()));
        description += (description.empty() ? "" : ", ") + part;
        subtotal += Amount(conceptos.Get_Concepto(c).Get_Importe());
        discount += Amount(conceptos.Get_Concepto(c).Get_Descuento());
      }
      unit_price = subtotal;
    } else {
      subtotal = Amount(concepto.Get_Importe());
      unit_price = Amount(concepto.Get_ValorUnitario());
      discount = Amount(concepto.Get_Descuento());
      description = concepto.Get_Descripcion();
      const std::optional<double> parsed = ParseNumber(concepto.Get_Cantidad());
      if (!parsed) throw std::runtime_error("'" + concepto.Get_Cantidad() + "' is not a quantity (Cantidad)");
      quantity = *parsed;
    }
    last_description = description;
    const TCurrency adjustment = first_line ? local : TCurrency{};
    set(row, "Id", Value(db.NewId10()));
    set(row, "Company", Value(Company));
    set(row, "Purchases_Sales_Id", Value(document_id));
    set(row, "Line", Value(i + 1));
    set(row, "Quantity", Value(quantity));
    set(row, "Description", Value(description));
    set(row, "BaseItem_Currency_Id", Value(currency_id));
    set(row, "SAT_ClaveProdServ", Value(concepto.Get_ClaveProdServ()));
    set(row, "SAT_ClaveUnidad", Value(concepto.Get_ClaveUnidad()));
    set(row, "Document_Discount_Amount", Value(discount));
    set(row, "BaseItem_Currency_Exchange", Value(exchange));
    set(row, "BaseItem_Unit_Cost_Price", Value(unit_price + adjustment));
    set(row, "Document_Unit_Cost_Price", Value(unit_price + adjustment));
    set(row, "Document_Subtotal", Value(subtotal + adjustment));
    set(row, "Local_Unit_Cost_Price", Value(subtotal + adjustment));
    if (!default_account.empty()) set(row, "Auxiliary_Account_Id", Value(default_account));
    if (!default_item.empty()) set(row, "Item_Id", Value(default_item));

    double sales_taxes = 0;
    if (consolidate) {
      for (size_t n = 0; n < transferred.size() && n < 2; ++n) {
        const TTransferredRow& t = transferred[n];
        const std::string slot = "Document_Tax_Sales" + std::to_string(n + 1);
        const std::string rate = FormatFixed(t.percentage.ToDouble(), 6);
        std::string tax = FirstValue(db, kSelectTaxByName, with({Param("name", t.tax_type), Param("rate", rate)}));
        if (tax.empty() && purchase && t.tax_type == "IEPS")
          tax = FirstValue(db, kSelectTaxByName, with({Param("name", t.tax_type), Param("rate", "0")}));
        set(row, slot + "_Id", Value(tax));
        set(row, slot + "_Percentage", Value(t.percentage));
        set(row, slot + "_Amount", Value(t.amount));
        sales_taxes += t.amount.ToDouble();
      }
    } else {
      const auto own = concepto.Get_Impuestos().Get_Traslados();
      if (own.Count() > 3) throw std::runtime_error("concept " + std::to_string(i + 1) + " has more than three Traslado");
      for (int k = 0; k < own.Count(); ++k) {
        const auto t = own.Get_Traslado(k);
        const std::string slot = "Document_Tax_Sales" + std::to_string(k + 1);
        std::string tax = FirstValue(db, kSelectTaxByCode,
                                     with({Param("code", t.Get_Impuesto()), Param("rate", RateText(t.Get_TasaOCuota())),
                                           Param("factor", t.Get_TipoFactor())}));
        if (tax.empty() && purchase && t.Get_Impuesto() == "003")
          tax = FirstValue(db, kSelectTaxByCode,
                           with({Param("code", t.Get_Impuesto()), Param("rate", "0"), Param("factor", "Tasa")}));
        set(row, slot + "_Id", Value(tax));
        set(row, slot + "_Percentage", Value(Float(t.Get_TasaOCuota())));
        set(row, slot + "_Amount", Value(Float(t.Get_Importe())));
        set(row, slot + "_Base", Value(Float(t.Get_Base())));
        set(row, slot + "_Impuestos", Value(t.Get_Impuesto()));
        set(row, slot + "_TipoFactor", Value(t.Get_TipoFactor()));
        sales_taxes += Float(t.Get_Importe());
      }
      const auto withheld = concepto.Get_Impuestos().Get_Retenciones();
      if (withheld.Count() > 2)
        throw std::runtime_error("concept " + std::to_string(i + 1) + " has more than two Retencion");
      for (int k = 0; k < withheld.Count(); ++k) {
        const auto r = withheld.Get_Retencion(k);
        const std::string slot = "Document_Tax_Retention" + std::to_string(k + 1);
        set(row, slot + "_Id",
            Value(FirstValue(db, kSelectRetentionByCode,
                             with({Param("code", r.Get_Impuesto()), Param("rate", RateText(r.Get_TasaOCuota()))}))));
        set(row, slot + "_Percentage", Value(Float(r.Get_TasaOCuota())));
        set(row, slot + "_Amount", Value(Float(r.Get_Importe())));
        set(row, slot + "_Base", Value(Float(r.Get_Base())));
        set(row, slot + "_Impuestos", Value(r.Get_Impuesto()));
        set(row, slot + "_TipoFactor", Value(r.Get_TipoFactor()));
      }
    }
    set(row, "Document_Tax_Sales_Total", Value(sales_taxes));
    set(row, "Document_Total_Amount",
        Value(RoundHalfEven((subtotal - discount + adjustment).ToDouble() + sales_taxes, 4)));
    TCurrency line_retentions;
    if (first_line)
      for (size_t n = 0; n < retained.size() && n < 2; ++n) line_retentions += retained[n].amount;
    set(row, "Document_Tax_Retentions_Total", Value(line_retentions));

    if (!link.IsEmpty()) {
      set(row, "SAT_Cfdi_UUID", Value(link.AsString("UUID")));
      set(row, "SAT_Cfdi_Amount", NoNullNumber(link.FieldByName("Total_Amount")));
      set(row, "SAT_Cfdi_TaxId", Value(link.AsString(purchase ? "Sender_TaxId" : "Receptor_TaxId")));
      set(row, "SAT_Cfdi_Id", Value(registered));
    }
    SetLineAuxiliaries(db, Company, in1, i + 1, parameter, contact, true, lines, row);
    if (consolidate) break;
  }
  const std::string inserted = lines.Insert(db, db.EntityDatabase());
  if (!IsOkResult(inserted)) throw std::runtime_error(inserted);

  // Header.
  TFieldValues header = HeaderValues(db, Company, c, cfdi, in1, document_id, number, currency_id, transferred_total,
                                     retained_total);
  std::string description = last_description;
  if (const std::string v = in1.ReadString("Extras", "Description", ""); !v.empty()) description = v;
  int64_t status = MasterStatus(parameter("Master_Status"));
  if (parameter("Master_Status_ContactLegalEntity_Exception_List_Id").find(contact_id) != std::string::npos)
    status = WholeNumber(parameter("Master_Status_ContactLegalEntity_Exception"),
                         "Master_Status_ContactLegalEntity_Exception");
  header.insert(header.end(), {{"Description", Value(description)},
                               {"SAT_MetodoPago_Id", Value(cfdi.Get_MetodoPago())},
                               {"SAT_FormaPago_Id", Value(cfdi.Get_FormaPago())},
                               {"SAT_UsoCFDI_Id", Value(cfdi.Get_Receptor().Get_UsoCFDI())},
                               {"Customer_Supplier_Contact_Legal_Entity_Id", Value(contact_id)},
                               {"Status", Value(status)}});
  StoreHeader(db, header);
  CopyAttachments(db, processId, document_id, FileName);
  unit.Commit();
  return "OK " + document_id;
}

std::string TprocessCFDIs_to_SI_PI::CFDI_Insert40(const std::string& Company, const std::string& TypeCode,
                                                  const std::string& eInvoiceId, const std::string& XML,
                                                  const std::string& FileName, const std::string& IN1Text,
                                                  bool /*ConsolidaEnUnRenglon*/) {
  TZRKUserSession& db = session();
  if (TypeCode != "SI" && TypeCode != "PI") return "Error: param0 SI/PI";
  TCfdi40 document;
  document.LoadFromString(XML);
  const auto& cfdi = document.Datos();
  const std::string kind = cfdi.Get_TipoDeComprobante();
  if (kind == "N" || kind == "P" || kind == "T") return "OK";
  TMemIniFile in1;
  MemIniSetText(in1, IN1Text);
  const TCompanyParametersBack parameters_back(db);
  const TConversion c = StartConversion(db, registration_, Company, TypeCode, kind, FileName, true);
  std::string document_id = db.NewId10();
  if (!IsOkResult(c.S)) return c.S + " " + document_id;
  std::string registered = c.registered;

  // A header an earlier run committed for this row, still there, is the
  // row's document: the run goes on from it instead of making a second.
  if (const std::optional<TStoredHeader> stored = StoredHeader(db, eInvoiceId, Company)) {
    document_id = stored->document;
    registered = stored->registered;
  } else {
    TTransactionGuard unit(db);
    const std::string folio = cfdi.Get_Folio();
    if (const std::string refusal = Refusal(db, Company, c, folio, converting_id_); !refusal.empty())
      return refusal + " " + document_id;
    const int64_t number = DocumentNumber(db, Company, c, folio);
    TCurrency transferred_total, retained_total;
    const auto traslados = cfdi.Get_Impuestos().Get_Traslados();
    for (int i = 0; i < traslados.Count(); ++i) transferred_total += Amount(traslados.Get_Traslado(i).Get_Importe());
    const auto retenciones = cfdi.Get_Impuestos().Get_Retenciones();
    for (int i = 0; i < retenciones.Count(); ++i) retained_total += Amount(retenciones.Get_Retencion(i).Get_Importe());
    TFieldValues header = HeaderValues(db, Company, c, cfdi, in1, document_id, number,
                                       CurrencyId(db, Company, cfdi.Get_Moneda()), transferred_total, retained_total);
    if (const std::string v = in1.ReadString("Extras", "Description", ""); !v.empty())
      header.emplace_back("Description", Value(v));
    header.emplace_back("Status", Value(0));
    TQuery link{std::string(kTag)};
    LinkInvoice(db, Company, registered, document_id, link);
    StoreHeader(db, header);
    CopyAttachments(db, eInvoiceId, document_id, FileName);
    statements::Update(db, "electronic_invoice", eInvoiceId,
                       {{"Last_Status", Value(std::string(kHeaderStored) + registered + " " + document_id)}});
    unit.Commit();
  }

  // The API server completes the document from the registered CFDI. The
  // lines it writes carry the CFDI: a document that holds them was completed
  // by a run that stopped before its outcome, and is not completed again.
  const bool completed = CompletedDocument(db, Company, document_id, registered);
  const std::string refused = RequestCompanyToken(db, Company);
  if (!refused.empty()) return "Error: CreateBearerToken: " + refused + " " + document_id;
  const IServicePS documents(db.RestClient());
  if (!completed) {
    const bool group_by_cfdi =
        db.ParametersDatabaseRead("PurchasesSales", "Insert_XML_Transactions", "true") == "false";
    const std::string added = documents.DocumentAddCfdi40(document_id, registered, group_by_cfdi, "");
    if (added.find("error") != std::string::npos || ResponseJson(added, "result") == "false")
      return added + " " + document_id;
  }
  const std::string approved = documents.DocumentApprove(document_id);
  const std::string outcome = (approved.find("error") != std::string::npos ? approved : "OK") + " " + document_id;
  // The header's status and the row's outcome together: a row whose outcome
  // is written has its document finished.
  TTransactionGuard unit(db);
  statements::Update(db, "purchases_sales_master", document_id,
                     {{"Status", Value(MasterStatus(db.ParametersEntityReadAsIs(c.section, "Master_Status", "")))}});
  statements::Update(db, "electronic_invoice", eInvoiceId, {{"Last_Status", Value(LeftCharacters(outcome, 999))}});
  unit.Commit();
  return outcome;
}

std::string TprocessCFDIs_to_SI_PI::CFDI_Insert32(const std::string& Company, const std::string& TypeCode,
                                                  const std::string& XML, const std::string& FileName,
                                                  const std::string& IN1Text, bool ConsolidaEnUnRenglon) {
  TZRKUserSession& db = session();
  if (TypeCode != "SI" && TypeCode != "PI") return "Error: param0 SI/PI";
  TConversion c;
  c.purchase = TypeCode == "PI";
  c.document_type = TypeCode;
  c.section = c.purchase ? "processCFDIs_to_PI" : "processCFDIs_to_SI";
  c.folio_is_number = db.ParametersDatabaseRead(c.section, "Next_Number_IsCFDIFolio", "false") == "true";
  auto parameter = [&](std::string_view key) { return db.ParametersDatabaseReadAsIs(c.section, key, ""); };
  TCfdi32 document;
  document.LoadFromString(XML);
  const auto& cfdi = document.Datos();
  TMemIniFile in1;
  MemIniSetText(in1, IN1Text);
  c.S = TakeRegistration(db, registration_, Company, FileName, "3.2", c.registered);
  if (!IsOkResult(c.S)) return c.S;

  TTransactionGuard unit(db);
  if (!c.registered.empty()) {
    TQuery found{std::string(kTag)};
    if (!OpenDocumentsWithCfdi(db, found, Company, c.registered, converting_id_))
      return std::string(kDuplicateQueryFailed);
    if (!found.IsEmpty())
      return "XML en documento no." + std::to_string(NoNullNumber(found.FieldByName("Number")).AsInteger());
  }
  // Numbering: the counter, or the folio (and the counter follows it up).
  const std::string counter = c.purchase ? "Purchase_Invoice" : "Sales_Invoice";
  int64_t number = TakeNextNumber(db, "next_numbers", counter, Company);
  if (c.folio_is_number) {
    const int64_t folio = WholeNumber(cfdi.Get_folio(), "folio");
    if (number < folio) RaiseNextNumber(db, "next_numbers", counter, Company, folio);
    number = folio;
    if (!FirstValue(db, kSelectFolio,
                    WithCompany(Company, {Param("type", TypeCode), Param("number", std::to_string(folio))}))
             .empty())
      return "Error: Ya existe previamente";
  }

  // Document-level taxes by name (letter case ignored) and rate.
  std::vector<TTransferredRow> transferred;
  std::vector<TRetainedRow> retained;
  TCurrency transferred_total, retained_total;
  const auto traslados = cfdi.Get_Impuestos().Get_Traslados();
  for (int i = 0; i < traslados.Count(); ++i) {
    const auto t = traslados.Get_Traslado(i);
    const TCurrency rate = Amount(t.Get_tasa()), amount = Amount(t.Get_importe());
    const std::string name = UpperCase(t.Get_impuesto());
    auto row = std::find_if(transferred.begin(), transferred.end(), [&](const TTransferredRow& r) {
      return UpperCase(r.tax_type) == name && r.percentage == rate;
    });
    if (row != transferred.end()) row->amount += amount;
    else transferred.push_back({std::string(LeftCharacters(t.Get_impuesto(), 10)), "", amount, rate});
    transferred_total += amount;
  }
  const auto retenciones = cfdi.Get_Impuestos().Get_Retenciones();
  for (int i = 0; i < retenciones.Count(); ++i) {
    const auto r = retenciones.Get_Retencion(i);
    const std::string name = r.Get_impuesto() + "RET";
    const TCurrency amount = Amount(r.Get_importe());
    auto row = std::find_if(retained.begin(), retained.end(),
                            [&](const TRetainedRow& x) { return UpperCase(x.tax_type) == UpperCase(name); });
    if (row != retained.end()) row->amount += amount;
    else retained.push_back({std::string(LeftCharacters(name, 10)), amount});
    retained_total += amount;
  }

  const std::string currency_id = CurrencyId(db, Company, cfdi.Get_Moneda());
  const TContact contact = Counterpart(db, Company, c.purchase, false,
                                       c.purchase ? cfdi.Get_Emisor().Get_rfc() : cfdi.Get_Receptor().Get_rfc(),
                                       c.purchase ? cfdi.Get_Emisor().Get_nombre() : cfdi.Get_Receptor().Get_nombre(),
                                       false);
  const std::string document_id = db.NewId10();
  TQuery link{std::string(kTag)};
  LinkInvoice(db, Company, c.registered, document_id, link);

  TTableRows lines("purchases_sales_detail",
                   {"Id", "Company", "Purchases_Sales_Id", "Line", "Quantity", "Description", "BaseItem_Currency_Id",
                    "BaseItem_Currency_Exchange", "BaseItem_Unit_Cost_Price", "Document_Unit_Cost_Price",
                    "Document_Subtotal", "Document_Total_Amount", "Local_Unit_Cost_Price", "Document_Tax_Sales1_Id",
                    "Document_Tax_Sales1_Percentage", "Document_Tax_Sales1_Amount", "Document_Tax_Sales2_Id",
                    "Document_Tax_Sales2_Percentage", "Document_Tax_Sales2_Amount", "Document_Tax_Sales_Total",
                    "Document_Tax_Retention1_Id", "Document_Tax_Retention1_Amount", "Document_Tax_Retention2_Id",
                    "Document_Tax_Retention2_Amount", "Document_Tax_Retentions_Total", "SAT_Cfdi_UUID",
                    "SAT_Cfdi_Amount", "SAT_Cfdi_TaxId", "SAT_Cfdi_Id", "Auxiliary_Contact_Id",
                    "Auxiliary_Business_Unit_Id", "Auxiliary_Project_Id", "Auxiliary_Account_Id", "Measure_Id",
                    "Item_Id"});
  auto set = [&](std::vector<Value>& row, std::string_view column, Value value) {
    row[lines.ColumnIndex(column)] = std::move(value);
  };
  const TCurrency exchange = ExchangeRate(cfdi.Get_TipoCambio());
  const auto conceptos = cfdi.Get_Conceptos();
  std::string last_description;
  for (int i = 0; i < conceptos.Count(); ++i) {
    const auto concepto = conceptos.Get_Concepto(i);
    std::vector<Value>& row = lines.Append();
    TCurrency subtotal, unit_price;
    double quantity = 1;
    std::string description;
    if (ConsolidaEnUnRenglon) {
      for (int k = 0; k < conceptos.Count(); ++k) {
        const std::string part(Trim(conceptos.Get_Concepto(k).Get_descripcion()));
        description += (description.empty() ? "" : ", ") + part;
        subtotal += Amount(conceptos.Get_Concepto(k).Get_importe());
      }
      unit_price = subtotal;
    } else {
      subtotal = Amount(concepto.Get_importe());
      unit_price = Amount(concepto.Get_valorUnitario());
      description = concepto.Get_descripcion();
      const std::optional<double> parsed = ParseNumber(concepto.Get_cantidad());
      if (!parsed) throw std::runtime_error("'" + concepto.Get_cantidad() + "' is not a quantity (cantidad)");
      quantity = *parsed;
    }
    last_description = description;
    set(row, "Id", Value(db.NewId10()));
    set(row, "Company", Value(Company));
    set(row, "Purchases_Sales_Id", Value(document_id));
    set(row, "Line", Value(i + 1));
    set(row, "Quantity", Value(quantity));
    set(row, "Description", Value(description));
    set(row, "BaseItem_Currency_Id", Value(currency_id));
    set(row, "BaseItem_Currency_Exchange", Value(exchange));
    set(row, "BaseItem_Unit_Cost_Price", Value(unit_price));
    set(row, "Document_Unit_Cost_Price", Value(unit_price));
    set(row, "Document_Subtotal", Value(subtotal));
    set(row, "Local_Unit_Cost_Price", Value(subtotal));
    double sales_taxes = 0;
    for (size_t n = 0; n < 2; ++n) {
      const std::string slot = "Document_Tax_Sales" + std::to_string(n + 1);
      std::string name, rate_text;
      double rate = 0, amount = 0;
      if (ConsolidaEnUnRenglon) {
        if (n >= transferred.size()) continue;
        name = transferred[n].tax_type;
        rate = transferred[n].percentage.ToDouble();
        amount = transferred[n].amount.ToDouble();
      } else {
        // Per concept, the taxes come from the CFDI's INI text only.
        const std::string section = "Concepto" + std::to_string(i + 1);
        const std::string key = "Imp_Tra" + std::to_string(n + 1) + "_";
        name = in1.ReadString(section, key + "Impuesto", "");
        rate = Float(in1.ReadString(section, key + "Tasa", ""));
        amount = Float(in1.ReadString(section, key + "Importe", ""));
      }
      set(row, slot + "_Id",
          Value(FirstValue(db, kSelectTaxByPercentage,
                           WithCompany(Company, {Param("name", name), Param("rate", FormatFixed(rate, 6))}))));
      set(row, slot + "_Percentage", Value(rate));
      set(row, slot + "_Amount", Value(amount));
      sales_taxes += amount;
    }
    set(row, "Document_Tax_Sales_Total", Value(RoundHalfEven(sales_taxes, 4)));
    set(row, "Document_Total_Amount", Value(RoundHalfEven(subtotal.ToDouble() + sales_taxes, 4)));
    TCurrency line_retentions;
    for (size_t n = 0; n < retained.size() && n < 2; ++n) {
      const std::string slot = "Document_Tax_Retention" + std::to_string(n + 1);
      set(row, slot + "_Id",
          Value(FirstValue(db, kSelectTaxByType, WithCompany(Company, {Param("name", retained[n].tax_type)}))));
      set(row, slot + "_Amount", Value(retained[n].amount));
      line_retentions += retained[n].amount;
    }
    set(row, "Document_Tax_Retentions_Total", Value(line_retentions));
    // The summaries serve the first line only.
    transferred.clear();
    retained.clear();
    if (!link.IsEmpty()) {
      set(row, "SAT_Cfdi_UUID", Value(link.AsString("UUID")));
      set(row, "SAT_Cfdi_Amount", NoNullNumber(link.FieldByName("Total_Amount")));
      set(row, "SAT_Cfdi_TaxId", Value(link.AsString(c.purchase ? "Sender_TaxId" : "Receptor_TaxId")));
      set(row, "SAT_Cfdi_Id", Value(c.registered));
    }
    SetLineAuxiliaries(db, Company, in1, i + 1, parameter, contact, false, lines, row);
    if (ConsolidaEnUnRenglon) break;
  }
  const std::string inserted = lines.Insert(db, db.EntityDatabase());
  if (!IsOkResult(inserted)) throw std::runtime_error(inserted);

  const std::string reference = cfdi.Get_serie() + cfdi.Get_folio();
  std::string your_reference = c.purchase ? reference : "", our_reference = c.purchase ? "" : reference;
  if (const std::string v = in1.ReadString("Extras", "YourReference", ""); !v.empty()) your_reference = v;
  if (const std::string v = in1.ReadString("Extras", "OurReference", ""); !v.empty()) our_reference = v;
  std::string description = last_description;
  if (const std::string v = in1.ReadString("Extras", "Description", ""); !v.empty()) description = v;
  int64_t status = MasterStatus(parameter("Master_Status"));
  if (parameter("Master_Status_ContactLegalEntity_Exception_List_Id").find(contact.id) != std::string::npos)
    status = WholeNumber(parameter("Master_Status_ContactLegalEntity_Exception"),
                         "Master_Status_ContactLegalEntity_Exception");
  StoreHeader(db, {{"Id", Value(document_id)},
                   {"Company", Value(Company)},
                   {"Type_Code", Value(TypeCode)},
                   {"Number", Value(number)},
                   {"DateTime", Value::DateTime(CfdiDate(cfdi.Get_fecha()))},
                   {"Your_Reference", your_reference.empty() ? Value() : Value(your_reference)},
                   {"Our_Reference", our_reference.empty() ? Value() : Value(our_reference)},
                   {"Description", Value(description)},
                   {"Total_Subtotal", Value(Amount(cfdi.Get_subTotal()))},
                   {"Total_Discount", Value(Amount(cfdi.Get_descuento()))},
                   {"Total_Tax_Sales", Value(transferred_total)},
                   {"Total_Tax_Retentions", Value(retained_total)},
                   {"Total_Amount", Value(Amount(cfdi.Get_total()))},
                   {"Currency_Exchange", Value(exchange)},
                   {"Payment_Method", Value(cfdi.Get_metodoDePago())},
                   {"Payment_Form", Value(cfdi.Get_formaDePago())},
                   {"Payment_Account_Number", Value(cfdi.Get_NumCtaPago())},
                   {"Discount_Reason", Value(cfdi.Get_motivoDescuento())},
                   {"Customer_Supplier_Contact_Legal_Entity_Id", Value(contact.id)},
                   {"Currency_Id", Value(currency_id)},
                   {"GL_Account_Receivable_Payable_Id", Value(parameter("Master_GL_Account_Receivable_Payable_Id"))},
                   {"Status", Value(status)}});
  unit.Commit();
  return "OK";
}

}  // namespace brulon
