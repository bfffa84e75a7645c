// Steps shared by the document creators of CFDI INI texts.
#include "cfdi/ini/ps_ini_steps.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "base/base64.h"
#include "base/dataset.h"
#include "base/date_time.h"
#include "base/ini_files.h"
#include "base/strings.h"
#include "db/next_number.h"
#include "db/statements.h"
#include "model/schema_registry.h"
#include "office/memory_stream.h"
#include "office/zip_helpers.h"

namespace brulon {
namespace {

using statements::Param;

constexpr std::string_view kEnvelope = "(B64)";
constexpr std::string_view kForeignTaxId = "XEXX010101000";

constexpr std::string_view kSelectInvoiceByUuid =
    "SELECT [Id] FROM *database*.[electronic_invoice] WHERE [UUID] = '*relateduuid*' LIMIT 2";
constexpr std::string_view kSelectContactByTaxId =
    "SELECT [Id] FROM *database*.[contacts_legal_entities] "
    "WHERE [Company] = '*contactcompany*' AND [Tax_Id] = '*contacttaxid*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectContactByTaxIdAndName =
    "SELECT [Id] FROM *database*.[contacts_legal_entities] "
    "WHERE [Company] = '*contactcompany*' AND [Tax_Id] = '*contacttaxid*' AND [Name] = '*contactname*' "
    "ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectContactByCode =
    "SELECT [Id] FROM *database*.[contacts_legal_entities] "
    "WHERE [Company] = '*contactcompany*' AND [Code] = '*contactcode*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectContactWithoutTaxId =
    "SELECT [Id] FROM *database*.[contacts_legal_entities] "
    "WHERE [Company] = '*contactcompany*' AND COALESCE([Tax_Id], '') = '' AND [Name] = '*contactname*' "
    "ORDER BY [Id] LIMIT 1";

struct TCounter {
  std::string_view code;
  std::string_view column;
};
constexpr std::array<TCounter, 9> kCounters = {{{"SQ", "Sales_Quotation"},
                                                {"SO", "Sales_Order"},
                                                {"SS", "Sales_Shipment"},
                                                {"SI", "Sales_Invoice"},
                                                {"SC", "Sales_CreditNote"},
                                                {"PO", "Purchase_Order"},
                                                {"PR", "Purchase_Receipt"},
                                                {"PI", "Purchase_Invoice"},
                                                {"PC", "Purchase_CreditNote"}}};

// [Receptor] key -> contacts_legal_entities column.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kReceptorColumns = {{
    {"RFC", "Tax_Id"},
    {"Nombre", "Name"},
    {"ResidenciaFiscal", "SAT_Pais_Id"},
    {"NumRegIdTrib", "SAT_NumRegIdTrib"},
    {"UsoCFDI", "SAT_UsoCFDI_Id"},
    {"Calle", "Street"},
    {"NoExterior", "External_Number"},
    {"NoInterior", "Internal_Number"},
    {"Colonia", "District"},
    {"Localidad", "Place"},
    {"Referencia", "Reference"},
    {"Municipio", "Town"},
    {"Estado", "State"},
    {"Pais", "Country"},
    {"CodigoPostal", "Zip_Code"},
}};

std::string FirstId(TZRKUserSession& session, std::string_view sql, std::string_view reference,
                    const TSqlParams& params) {
  TQuery found("contacts_legal_entities");
  statements::Open(session, found, sql, reference, {}, params);
  return found.IsEmpty() ? std::string() : found.AsString("Id");
}

// The text in the code page the readers of these attachments try second,
// when it holds every character; else as it is, in UTF-8.
std::string AttachmentBytes(std::string_view text) {
  std::string ansi = Utf8ToAnsi(text);
  return AnsiToUtf8(ansi) == text ? ansi : std::string(text);
}

}  // namespace

std::string FitToColumn(std::string_view table, std::string_view column, std::string_view text) {
  const TSchemaTable* schema = FindSchemaTable(TSchemaDatabase::Company, table);
  const TSchemaColumn* found = schema ? FindSchemaColumn(*schema, column) : nullptr;
  if (!found || found->type != TColumnType::Text || found->size <= 0) return std::string(text);
  return std::string(LeftCharacters(text, static_cast<size_t>(found->size)));
}

TFieldValues FitValues(std::string_view table, const TFieldValues& values) {
  TFieldValues fitted = values;
  for (auto& [column, value] : fitted)
    if (value.Kind() == TValueKind::Text) value = Value(FitToColumn(table, column, value.AsText()));
  return fitted;
}

std::string DocumentIniText(std::string_view file_text) {
  if (!file_text.starts_with(kEnvelope)) return std::string(file_text);
  return TextAnyEncoding(Base64ToBytes(file_text.substr(kEnvelope.size())));
}

int IniNumberedSections(const TMemIniFile& ini, std::string_view word, std::string_view stop_key) {
  int count = 0;
  while (!Trim(ini.ReadString(std::string(word) + std::to_string(count + 1), stop_key, "")).empty()) ++count;
  return count;
}

std::string_view DocumentCounterColumn(std::string_view type_code) {
  for (const TCounter& counter : kCounters)
    if (counter.code == type_code) return counter.column;
  return {};
}

int64_t TakeDocumentNumber(TZRKUserSession& session, std::string_view type_code, std::string_view company) {
  std::string_view column = DocumentCounterColumn(type_code);
  if (column.empty()) throw std::invalid_argument("No document counter for type " + std::string(type_code));
  return TakeNextNumber(session, "next_numbers", column, company);
}

void LinkRelatedCfdis(TZRKUserSession& session, const TMemIniFile& ini, std::string_view document_id,
                      std::string_view company, std::string_view reference) {
  const int related = IniNumberedSections(ini, "CfdiRelacionado", "UUID");
  for (int n = 1; n <= related; ++n) {
    std::string uuid = ini.ReadString("CfdiRelacionado" + std::to_string(n), "UUID", "");
    TQuery invoices("electronic_invoice");
    statements::Open(session, invoices, kSelectInvoiceByUuid, reference, {}, {Param("relateduuid", uuid)});
    if (invoices.RecordCount() != 1) continue;
    statements::Insert(session, "purchases_sales_master_sat_cfdirelacionados",
                       {{"purchases_sales_id", Value(document_id)},
                        {"electronic_invoice_id", Value(invoices.AsString("Id"))},
                        {"company", Value(company)},
                        {"Id", Value(session.NewId10())}});
  }
}

TIniContact ReceptorContact(const TMemIniFile& ini) {
  TIniContact contact;
  for (const auto& [key, column] : kReceptorColumns)
    contact.values.emplace_back(std::string(column), Value(ini.ReadString("Receptor", key, "")));
  contact.tax_id = ini.ReadString("Receptor", "RFC", "");
  contact.name = ini.ReadString("Receptor", "Nombre", "");
  return contact;
}

std::string FindOrWriteContact(TZRKUserSession& session, const TIniContact& contact, std::string_view company,
                               std::string_view reference) {
  constexpr std::string_view kTable = "contacts_legal_entities";
  // Compared as they would be stored, so that a long name still finds its contact.
  const std::string tax_id = FitToColumn(kTable, "Tax_Id", contact.tax_id);
  const std::string name = FitToColumn(kTable, "Name", contact.name);
  const std::string code = FitToColumn(kTable, "Code", contact.code);
  const TSqlParams params = {Param("contactcompany", company), Param("contacttaxid", tax_id),
                             Param("contactname", name), Param("contactcode", code)};
  const TFieldValues values = FitValues(kTable, contact.values);

  std::string id;
  if (!code.empty()) {
    id = FirstId(session, kSelectContactByCode, reference, params);
    if (!id.empty()) {
      if (!tax_id.empty()) statements::Update(session, kTable, id, values);
      return id;
    }
  } else if (tax_id.empty()) {
    id = FirstId(session, kSelectContactWithoutTaxId, reference, params);
    if (!id.empty()) return id;
  } else {
    id = FirstId(session, tax_id == kForeignTaxId ? kSelectContactByTaxIdAndName : kSelectContactByTaxId,
                 reference, params);
    if (!id.empty()) {
      statements::Update(session, kTable, id, values);
      return id;
    }
  }
  id = session.NewId10();
  TFieldValues inserted = values;
  inserted.emplace_back("Code", Value(code));
  inserted.emplace_back("Company", Value(company));
  inserted.emplace_back("Id", Value(id));
  statements::Insert(session, kTable, inserted);
  return id;
}

std::string AttachIniText(TZRKUserSession& session, std::string_view ini_text, std::string_view document_id,
                          std::string_view company, const TIniAttachment& attachment) {
  const std::string id = session.NewId10();
  const std::string file_name = std::string(attachment.file_prefix) + session.NewId10() + ".In1";
  std::string bytes = AttachmentBytes(JoinLinesCrLf(SplitLines(ini_text)));
  if (attachment.zipped) {
    TMemoryStream entry(std::move(bytes)), zip;
    AddStreamToZipStream(entry, file_name, zip);
    bytes = std::move(zip.Bytes());
  }
  statements::Insert(session, "attachments",
                     {{"Description", Value("In133")},
                      {"File_Name", Value(file_name)},
                      {"File", Value::Blob(std::move(bytes))},
                      {"File_Unzipped", Value(0)},
                      {"File_Version", Value("1")},
                      {"File_Size", Value(0)},
                      {"File_DateTime", Value::DateTime(Now())},
                      {"File_Type", Value("In1")},
                      {"Link_Id", Value(document_id)},
                      {"Company", Value(company)},
                      {"Id", Value(id)}});
  return id;
}

}  // namespace brulon
