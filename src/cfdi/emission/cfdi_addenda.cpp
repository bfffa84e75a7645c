// Customer adjustments of CFDI INI documents. Every rewrite goes through the
// line-preserving editor, so that repeated sections and comments survive.
#include "cfdi/emission/cfdi_addenda.h"

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "base/ini_files.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "cfdi/model/raw_xml_text.h"
#include "db/server_controller.h"
#include "db/statements.h"
#include "db/user_session.h"

namespace brulon {
namespace {

constexpr std::string_view kTag = " ActualizaIn1";

// The names between asterisks are placeholders: those starting with "addenda" are filled by the
// statements::Param of the same name at each Open.
constexpr std::string_view kSelectInvoiceSource =
    "SELECT Source_Id FROM *database*.electronic_invoice "
    "WHERE Company = '*addendacompany*' AND Unique_Id = '*addendauniqueid*'";
constexpr std::string_view kSelectSource =
    "SELECT User_Group_Code1, Customer_Supplier_Contact_Legal_Entity_Id, User_Field3, User_Field4, User_Field5, "
    "User_Field6, Currency_Id FROM *database*.purchases_sales_master WHERE Id = '*addendasource*'";
constexpr std::string_view kSelectCustomer =
    "SELECT User_Field1, User_Field2 FROM *database*.contacts_legal_entities WHERE Id = '*addendacustomer*'";
constexpr std::string_view kSelectGroupCode = "SELECT Item FROM *database*.group_codes WHERE Id = '*addendagroup*'";

std::string Trimmed(const TIniTextEditor& ini, std::string_view section, std::string_view key) {
  return std::string(Trim(ini.ReadString(section, key, "")));
}

// A number of the INI text ("." decimals), 0 when it is not one.
double NumberOrZero(std::string_view text) {
  // Blanks must go first, because from_chars does not skip leading white space.
  text = Trim(text);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed: "12.50" gives 12.5, but "1,250.00" stops at the comma and
  // gives 0, as does empty text. Callers therefore cannot tell a real zero from text that is no
  // number.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// Starts with a blank so that calls can be chained straight after an element name. Only the value
// is escaped, so the name must already be valid XML; an empty value still writes the attribute.
std::string Attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + XmlEscapeAttribute(value) + "\"";
}

struct BankData {
  std::string name, agreement, reference, account;
};

// The bank row of the addenda, by the group's bank code and the document's
// currency. A group code that names no bank row gives empty values, "REF"
// included.
BankData ChooseBank(const TAddendaSettings& s, std::string_view group_code, std::string_view bank_code,
                    std::string_view currency, std::string_view company, std::string_view field1,
                    std::string_view field2) {
  BankData bank;
  // Picks agreement and account by currency. The first configured currency uses the row the caller
  // passes, the second and third share row 1, and any other currency leaves both fields empty. An
  // unset currency setting is skipped, so a document without currency does not match it.
  auto by_currency = [&](int for_a) {
    if (!s.currency_a.empty() && currency == s.currency_a) {
      bank.agreement = s.agreements[for_a];
      bank.account = s.accounts[for_a];
    } else if ((!s.currency_b.empty() && currency == s.currency_b) ||
               (!s.currency_c.empty() && currency == s.currency_c)) {
      bank.agreement = s.agreements[1];
      bank.account = s.accounts[1];
    }
  };
  // The test for an empty setting keeps an unset bank code from matching a group that has no code.
  auto is_code = [&](int i) { return !s.bank_codes[i].empty() && bank_code == s.bank_codes[i]; };
  if (is_code(0) || is_code(1)) {
    const int i = is_code(0) ? 0 : 1;
    // Codes 0 and 1 fix agreement and account by themselves, without looking at the currency; both
    // use the first bank name.
    bank = {s.bank_name_1, s.agreements[i], std::string(field1), s.accounts[i]};
  } else if (is_code(2)) {
    bank.name = s.bank_name_2;
    // Only for this bank does the special company take its reference from the customer's second
    // field.
    bank.reference = std::string(!s.special_company.empty() && company == s.special_company ? field2 : field1);
    // With the third bank code, the first currency takes row 2 (Agreement3, Account3), while the
    // second and third currencies take row 1 (Agreement2, Account2).
    by_currency(2);
  } else if (group_code.empty() && bank_code.empty()) {
    // Default for a document without group: first bank, with row 0 for the first currency. A group
    // code that is present but leads to no known bank code does not get here and returns an empty
    // row.
    bank.name = s.bank_name_1;
    bank.reference = std::string(field1);
    by_currency(0);
  }
  return bank;
}

// The one-line addenda of the source document of `source_id`.
std::string PradelinAddenda(TZRKUserSession& session, const TAddendaSettings& settings, const TIniTextEditor& ini,
                            std::string_view source_id, std::string_view company) {
  TQuery source, customer, group;
  // This query must be opened first, since the customer id and group code that the next two look
  // up come from its row.
  statements::Open(session, source, kSelectSource, kTag, {}, {statements::Param("addendasource", source_id)});
  const std::string group_code = source.AsString("User_Group_Code1");
  statements::Open(session, customer, kSelectCustomer, kTag, {},
                   {statements::Param("addendacustomer", source.AsString("Customer_Supplier_Contact_Legal_Entity_Id"))});
  statements::Open(session, group, kSelectGroupCode, kTag, {}, {statements::Param("addendagroup", group_code)});
  const BankData bank = ChooseBank(settings, group_code, group.AsString("Item"), source.AsString("Currency_Id"), company,
                                   customer.AsString("User_Field1"), customer.AsString("User_Field2"));

  std::string xml = "<PRADELIN" + Attribute("OBSERVACIONES", source.AsString("User_Field6")) + ">";
  xml += "<DATOS" + Attribute("POLIZA", source.AsString("User_Field3")) + Attribute("INICIO", source.AsString("User_Field4")) +
         Attribute("HASTA", source.AsString("User_Field5")) + " />";
  xml += "<BANCO" + Attribute("NOMBRE", bank.name) + Attribute("CIE", bank.agreement) + Attribute("REF", bank.reference) +
         Attribute("TRASN", bank.account) + " />";
  const std::string uuid = Trimmed(ini, "CfdiRelacionado1", "UUID");
  // The related document is optional: without a UUID the whole GLOBAL element is left out, whereas
  // DATOS and BANCO are written even when their values are empty.
  if (!uuid.empty())
    xml += "<GLOBAL" + Attribute("FOLIO", uuid) +
           Attribute("RELACION", Trimmed(ini, "CfdiRelacionados", "TipoRelacionDescripcion")) +
           Attribute("FECHA", Trimmed(ini, "CfdiRelacionado1", "Fecha")) +
           Attribute("IMPORTE", Trimmed(ini, "CfdiRelacionado1", "Total")) + "/>";
  return xml + "</PRADELIN>";
}

}  // namespace

// Loads the "Addenda" section of server.ini in the controller's configuration directory. Without a
// controller the settings stay at their defaults, and each key missing from the file reads as
// empty text.
TAddendaSettings TAddendaSettings::Read(const TZRKUserSession& session) {
  TAddendaSettings s;
  const TZRKServerController* controller = session.ZRKServerController();
  if (!controller) return s;
  const std::filesystem::path file = std::filesystem::path(controller->ConfigDirectory()) / "server.ini";
  const std::string text = LoadIniText(file);
  auto read = [&](std::string_view key) { return std::string(Trim(IniTextReadString(text, "Addenda", key, ""))); };
  s.pradelin_entities = read("Pradelin_Entities");
  s.tax_fix_entities = read("TaxFix_Entities");
  for (int i = 0; i < 3; ++i) {
    // Keys count from 1 and the arrays from 0: index 0 holds Bank1_Code, Agreement1 and Account1.
    const std::string n = std::to_string(i + 1);
    s.bank_codes[i] = read("Bank" + n + "_Code");
    s.agreements[i] = read("Agreement" + n);
    s.accounts[i] = read("Account" + n);
  }
  s.bank_name_1 = read("BankName1");
  s.bank_name_2 = read("BankName2");
  s.currency_a = read("CurrencyA");
  s.currency_b = read("CurrencyB");
  s.currency_c = read("CurrencyC");
  s.special_company = read("SpecialCompany");
  return s;
}

// Compares whole entries of a list separated by blanks or tabs, case included: id "12" is not
// found in "123 45". An empty id belongs to no list.
bool EntityListHas(std::string_view list, std::string_view id) {
  if (id.empty()) return false;
  for (const std::string& part : SplitByDelimiters(list, " \t"))
    if (part == id) return true;
  return false;
}

// Chooses the rewrite by the entity of the session. The Pradelin list is tested first, so an
// entity named in both lists gets that rewrite and no tax fix; an entity in neither gets its
// document back as it came.
std::string AddendaDispatch(TZRKUserSession& session, std::string_view document, std::string_view company) {
  const TAddendaSettings settings = TAddendaSettings::Read(session);
  if (EntityListHas(settings.pradelin_entities, session.EntityId()))
    return AddendaPradelin(session, settings, document, company);
  if (EntityListHas(settings.tax_fix_entities, session.EntityId())) return AddendaIniTaxFix(document);
  return std::string(document);
}

// Adds the custom addenda and the document type to the INI text. Invoices and credit notes ("I",
// "E") need a stored source document; if none is found, neither section is written. Payments ("P")
// need no lookup and receive only the type. Other types pass through without edits.
std::string AddendaPradelin(TZRKUserSession& session, const TAddendaSettings& settings, std::string_view document,
                            std::string_view company) {
  TIniTextEditor ini(document);
  const std::string type = UpperCase(Trimmed(ini, "Comprobante", "TipoDeComprobante"));
  if (type == "I" || type == "E") {
    // The stored id is the two values joined without separator: Tipo "FA" and FolioInterno "123"
    // look for "FA123".
    const std::string unique_id = Trimmed(ini, "Comprobante", "Tipo") + Trimmed(ini, "Comprobante", "FolioInterno");
    TQuery invoice;
    statements::Open(session, invoice, kSelectInvoiceSource, kTag, {},
                     {statements::Param("addendacompany", company), statements::Param("addendauniqueid", unique_id)});
    // A missing invoice row and a row with an empty Source_Id are treated alike.
    const std::string source_id = invoice.IsEmpty() ? std::string() : invoice.AsString("Source_Id");
    if (!source_id.empty()) {
      ini.WriteString("ReachCore_CustomData", "Value", PradelinAddenda(session, settings, ini, source_id, company));
      ini.WriteString("ReachCore_TransactionProperties", "Key", "tipoDocumento");
      ini.WriteString("ReachCore_TransactionProperties", "Value", type == "I" ? "FACTURA" : "NOTA DE CREDITO");
    }
  }
  if (type == "P") {
    ini.WriteString("ReachCore_TransactionProperties", "Key", "tipoDocumento");
    ini.WriteString("ReachCore_TransactionProperties", "Value", "PAGO");
  }
  return ini.Text();
}

// Sends payments to one fix and invoices and credit notes to the other. The type is compared in
// upper case, so "p" counts as "P".
std::string AddendaIniTaxFix(std::string_view document) {
  const std::string type = UpperCase(Trim(IniTextReadString(document, "Comprobante", "TipoDeComprobante", "")));
  if (type == "P") return AddendaIniTaxFixPayments(document);
  if (type == "I" || type == "E") return AddendaIniTaxFixConcepts(document);
  return std::string(document);
}

// Blanks the transfer taxes of related documents whose base is zero. It covers the documents of
// payment 1 and at most three transfers of each.
std::string AddendaIniTaxFixPayments(std::string_view document) {
  TIniTextEditor ini(document);
  auto section = [](int n, int i) {
    return "PagosDoctoRelacionado1." + std::to_string(n) + "_ImpuestosDR_TrasladosDR_TrasladoDR" + std::to_string(i);
  };
  // The walk ends at the first document whose first transfer has no BaseDR, so numbering must be
  // without gaps: if document 2 lacks it, document 3 is not visited.
  for (int n = 1; !Trimmed(ini, section(n, 1), "BaseDR").empty(); ++n)
    for (int i = 1; i <= 3; ++i) {
      const std::string base = Trimmed(ini, section(n, i), "BaseDR");
      // An absent base is skipped so that no new section is written for it. "100.00" is left
      // alone, while "0.00" passes on to the blanking, as does text that is no number.
      if (base.empty() || NumberOrZero(base) != 0) continue;
      // The keys are written with an empty value, not removed.
      for (std::string_view key : {"BaseDr", "ImpuestoDR", "TipoFactorDR", "TasaOCuotaDR", "ImporteDR"})
        ini.WriteString(section(n, i), key, "");
    }
  return ini.Text();
}

// Gives each concept whose discount equals its amount a transfer tax at rate zero, then writes the
// matching totals. With Importe "150.00" and Descuento "150.00" the concept gets base "150.00" and
// tax "0.00". If no concept qualifies, the tax totals stay as they were.
std::string AddendaIniTaxFixConcepts(std::string_view document) {
  TIniTextEditor ini(document);
  double sum = 0;
  bool marked = false;
  for (int n = 1;; ++n) {
    const std::string section = "Concepto" + std::to_string(n);
    const std::string amount = Trimmed(ini, section, "Importe");
    // Concepts are numbered from 1 without gaps; the first one without Importe ends the loop.
    if (amount.empty()) break;
    const double importe = NumberOrZero(amount);
    // Added before the discount test, so the sum holds the amount of every concept read, rewritten
    // or not.
    sum += importe;
    // A missing Descuento counts as 0, so a concept with amount zero and no discount also
    // qualifies.
    if (importe != NumberOrZero(ini.ReadString(section, "Descuento", ""))) continue;
    ini.WriteString(section, "ObjetoImp", "02");
    // The amount is copied as text, which keeps the decimals of the document.
    ini.WriteString(section, "Impuestostraslado1base", amount);
    ini.WriteString(section, "Impuestostraslado1impuesto", "002");
    ini.WriteString(section, "Impuestostraslado1tipofactor", "Tasa");
    ini.WriteString(section, "Impuestostraslado1tasaocuota", "0.000000");
    ini.WriteString(section, "Impuestostraslado1importe", "0.00");
    marked = true;
  }
  if (!marked) return ini.Text();
  char total[64];
  // The total is rounded to two decimals: 150 and 50.5 give "200.50".
  std::snprintf(total, sizeof total, "%.2f", sum);
  ini.WriteString("Impuestos", "Totalimpuestostrasladados", "0.00");
  ini.WriteString("Impuestos", "Impuestostraslado1base", total);
  ini.WriteString("Impuestos", "Impuestostraslado1impuesto", "002");
  ini.WriteString("Impuestos", "Impuestostraslado1tipofactor", "Tasa");
  ini.WriteString("Impuestos", "Impuestostraslado1tasaocuota", "0.000000");
  ini.WriteString("Impuestos", "Impuestostraslado1importe", "0.00");
  return ini.Text();
}

}  // namespace brulon
