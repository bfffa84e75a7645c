// The frame of both CFDI INI builders: the reads, the stages in catalogue
// order, the transport form and the one error type.
#include "cfdi/ini/cfdi_ini_document.h"

#include <exception>

#include "base/base64.h"
#include "base/date_utils.h"
#include "base/ini_files.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "cfdi/ini/cfdi_ini_build.h"
#include "db/process_queue.h"

namespace brulon {
namespace cfdi_ini {
namespace {

constexpr std::string_view kSelectConfig = "SELECT `Config_File`,`DB_Version`,`Id` FROM *database*.[database_config] ";
constexpr std::string_view kSelectDocument = "SELECT * FROM *database*.[purchases_sales_master] WHERE [Id]='*currentid*'";
// Id breaks ties between equal Line values. The lines are walked more than once and concepts are
// numbered by position, so the order has to be definite.
constexpr std::string_view kSelectLines =
    "SELECT * FROM *database*.[purchases_sales_detail] WHERE [Purchases_Sales_Id]='*currentid*' ORDER BY [Line],[Id]";
// Shared by the issuer and business unit queries. It has no comma before it: the text put in front
// must end with one, as kSelectIssuerHead and kPlaceColumns do.
constexpr std::string_view kCertificateColumns =
    " [Certificate_Id], [certificates].[Number] AS Certificate_Number,[certificates].[ValidFrom],[certificates].[ValidTo]";
constexpr std::string_view kSelectIssuerHead = "SELECT [legal_entities].*, ";
constexpr std::string_view kFromIssuer =
    " FROM *database*.[legal_entities]"
    " LEFT JOIN *database*.[certificates] ON [legal_entities].[Certificate_Id] = [certificates].[Id]"
    " WHERE [legal_entities].[Id]='*currentid*'";
constexpr std::string_view kSelectCustomer =
    "SELECT * FROM *database*.[contacts_legal_entities] WHERE [Id]='*currentid*'";
constexpr std::string_view kPlaceColumns =
    "SELECT [Name],[Street],[External_Number],[Internal_Number],[District],[Place],[Reference],[Town],[State],"
    "[Country],[Zip_Code],";
constexpr std::string_view kFromBusinessUnit =
    " FROM *database*.[business_units]"
    " LEFT JOIN *database*.[certificates] ON [business_units].[Certificate_Id] = [certificates].[Id]"
    " WHERE [business_units].[Id]='*currentid*' ";
// The subquery ties the entity to the Id held in this database's own configuration row.
constexpr std::string_view kSelectEntity =
    "SELECT [Sat_Pac_Cfdi], [Id] FROM *globaldatabase*.[entities] WHERE [Id]= (SELECT [Id] FROM "
    "*database*.[database_config])";
constexpr std::string_view kSelectCurrency = "SELECT * FROM *database*.[currencies] WHERE [Id]='*currentid*'";
constexpr std::string_view kSelectRelated =
    "SELECT * FROM *database*.[purchases_sales_master_sat_cfdirelacionados] WHERE [purchases_sales_Id]='*currentid*'";

// Steps 2 to 10: the rows every stage reads.
void ReadSources(TBuild& build, std::string_view id) {
  // The order of the reads matters: the document supplies the ids for lines, issuer, customer and
  // currency, and the issuer's configuration text decides which query fills build.place. A failed
  // query raises inside Open; beyond that, only a missing document or entity is treated as an
  // error here.
  build.Open(build.config, kSelectConfig, "");
  build.database_ini = Text(build.config, "Config_File");
  build.Open(build.document, kSelectDocument, id);
  if (build.document.IsEmpty()) throw std::runtime_error("Id:" + std::string(id) + " purchases_sales_master not found");
  const std::string document_id = Text(build.document, "Id");
  build.Open(build.lines, kSelectLines, document_id);
  const std::string company = Text(build.document, "Company");
  // A function-local static is put together on the first call only and then reused; nothing in it
  // depends on the document.
  static const std::string select_issuer =
      std::string(kSelectIssuerHead) + std::string(kCertificateColumns) + std::string(kFromIssuer);
  build.Open(build.issuer, select_issuer, company);
  build.company_ini = Text(build.issuer, "Config_File");
  build.Open(build.customer, kSelectCustomer, Text(build.document, "Customer_Supplier_Contact_Legal_Entity_Id"));
  // Compared exactly, case included: "On" is off.
  build.per_business_unit = IniTextReadString(build.company_ini, "Invoice", "Invoice_BU", "off") == "on";
  static const std::string select_place_unit =
      std::string(kPlaceColumns) + std::string(kCertificateColumns) + std::string(kFromBusinessUnit);
  static const std::string select_place_issuer =
      std::string(kPlaceColumns) + std::string(kCertificateColumns) + std::string(kFromIssuer) + " ";
  // Both queries return the same column names, so later stages can read build.place without
  // knowing whether it holds a business unit or the legal entity.
  if (build.per_business_unit)
    build.Open(build.place, select_place_unit, Text(build.document, "Business_Unit_Id"));
  else
    build.Open(build.place, select_place_issuer, company);
  build.Open(build.entity, kSelectEntity, "");
  if (build.entity.IsEmpty()) throw std::runtime_error("Error: PAC Selection");
  // Exact comparison: only the lower-case key "cfd" sets the flag.
  build.cfd22 = Text(build.entity, "Sat_Pac_Cfdi") == "cfd";
  build.Open(build.currency, kSelectCurrency, Text(build.document, "Currency_Id"));
  build.Open(build.related, kSelectRelated, id);
}

// Runs the reads and then the three writing stages on one TBuild, which carries the rows, the
// output text and the tax table between them. The text is encoded only after the last stage, so a
// failure at any point gives the caller an exception and never a partial document.
std::string Build(TZRKDatabase0& gateway, std::string_view id, TVersion version) {
  try {
    TBuild build(gateway, version);
    ReadSources(build, id);
    build.out.Clear();
    WriteHeader(build);
    WriteConceptsAndTaxes(build);
    WriteExtrasAndComplements(build);
    return StringToBase64(build.out.Text());
  } catch (const std::exception& error) {
    // Gives failures derived from std::exception a single form, keeping only their message. Code
    // below can therefore throw a plain runtime_error with a readable text.
    throw EXDataHttpException(999, "9", error.what());
  }
}

}  // namespace

// Turns a non-OK answer into an exception, so callers do not check a result. An empty result set
// is not a failure; callers that need a row must test IsEmpty themselves.
void TBuild::Open(TQuery& query, std::string_view sql, std::string_view current_id, const TSqlParams& extra) {
  std::string answer = gateway.OpenDataset(query, sql, "", current_id, kTag, extra);
  if (!IsOkResult(answer)) throw std::runtime_error(answer);
}

std::string Text(const TDataset& row, std::string_view field) { return NoNullString(row.FieldByName(field)); }

double Number(const TDataset& row, std::string_view field) { return NoNullNumber(row.FieldByName(field)).AsFloat(); }

int64_t Integer(const TDataset& row, std::string_view field) {
  return NoNullNumber(row.FieldByName(field)).AsInteger();
}

std::string DateSlash(const TDataset& row, std::string_view field) {
  const Value& value = row.FieldByName(field);
  // NULL is tested before the conversion, so a missing date becomes an empty value and not some
  // default day.
  return value.IsNull() ? std::string() : DateToYMDSlash(value.AsDateTime());
}

// Reuses the slash form and swaps the separators, for example 2024/03/05 to 2024-03-05; a NULL
// date stays empty because there is nothing to replace.
std::string DateDashes(const TDataset& row, std::string_view field) {
  std::string date = DateSlash(row, field);
  for (char& c : date)
    if (c == '/') c = '-';
  return date;
}

// Text made only of white space counts as blank, which a plain empty() test would miss.
bool Blank(std::string_view text) { return Trim(text).empty(); }

std::string CurrencyForm(double value) { return TCurrency::FromDouble(value).ToText(); }

}  // namespace cfdi_ini

std::string Cfdi33CreateIniB64(TZRKDatabase0& gateway, std::string_view id) {
  return cfdi_ini::Build(gateway, id, cfdi_ini::TVersion::Cfdi33);
}

std::string Cfdi40CreateIniB64(TZRKDatabase0& gateway, std::string_view id) {
  return cfdi_ini::Build(gateway, id, cfdi_ini::TVersion::Cfdi40);
}

}  // namespace brulon
