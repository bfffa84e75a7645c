/*
 * Rewrites CFDI INI texts and repairs stored invoices and contacts from inbox files. Control
 * enters by two paths: RegisterMorvelRewrites hands the static rewrites to hooks as functions from
 * text to text, while Execute_Bulk takes the waiting process rows and runs ActualizaINI or
 * ActualizaSI_Contacts for the company of each row. The rewrites at most read the database; the
 * two bulk methods also write to it, and their changes belong to the queue row being worked. A
 * text is parsed into a TMemIniFile, changed there and written out again, so no INI state is
 * shared between calls.
 */
#include "addons/morvel/addon_Morvel_processUtilities.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "base/dataset.h"
#include "base/ini_files.h"
#include "base/ini_values.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/value.h"
#include "cfdi/inbox/inbox_send_to_einvoice.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "documents/sales_invoice_ini.h"
#include "treasury/sat_payments.h"

namespace brulon {

namespace {

constexpr std::string_view kTagPA = "Taddon_Morvel_processUtilities ActualizaDatosCorreoPA";
constexpr std::string_view kTagCP = "Taddon_Morvel_processUtilities ActualizaCP";
constexpr std::string_view kTagBulk = "Taddon_Morvel_processUtilities Execute_Bulk";
constexpr std::string_view kTagIni = "Taddon_Morvel_processUtilities ActualizaINI";
constexpr std::string_view kTagContacts = "Taddon_Morvel_processUtilities ActualizaSI_Contacts";

// The LEFT JOIN keeps a CFDI that has no document behind it: its row comes back with a null
// Our_Reference instead of disappearing. When several rows match, the lowest Id is taken, so
// repeated runs read the same one.
constexpr std::string_view kSelectPaidDocument =
    "SELECT ei.[Id], psm.[Our_Reference] FROM *database*.[electronic_invoice] ei "
    "LEFT JOIN *database*.[purchases_sales_master] psm ON psm.[Id] = ei.[Source_Id] "
    "WHERE ei.[UUID] = '*uuid*' AND ei.[Company] = '*co*' ORDER BY ei.[Id] LIMIT 1";
constexpr std::string_view kSelectContactZip =
    "SELECT [Zip_Code] FROM *database*.[contacts_legal_entities] WHERE [Code] = '*code*' AND [Company] = '*co*' "
    "ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectQueue =
    "SELECT [Id], [Company] FROM *database*.[process] WHERE [Process_Type]='Addons' AND [Parameters_0]='*command*' "
    "AND [Status]=10 ORDER BY [Id]";
constexpr std::string_view kSelectStampedInvoices =
    "SELECT [Id], [Number], [Source_Text], [Source_Text_Cancel] FROM *database*.[electronic_invoice] "
    "WHERE [Company] = '*co*' AND [Type_Code] = 'ECfdi33In' AND [Status] = 70 ORDER BY [Id]";
constexpr std::string_view kSelectInboxFile =
    "SELECT [File_Text] FROM *database*.[files_inbox] WHERE [Company] = '*co*' AND [File_Name] = '*name*' "
    "ORDER BY [Id] LIMIT 1";
// The in-box queue writes the action as "CreateSI33"; the comparison
// ignores letter case whatever the column's collation.
constexpr std::string_view kSelectInboxInvoices =
    "SELECT [Id], [Company], [File_Text] FROM *database*.[files_inbox] WHERE [Company] = '*co*' "
    "AND LOWER([Action]) = 'createsi33' ORDER BY [Id]";
constexpr std::string_view kSelectContact =
    "SELECT [Id], [Zip_Code] FROM *database*.[contacts_legal_entities] WHERE [Code] = '*code*' AND [Company] = '*co*' "
    "ORDER BY [Id] LIMIT 1";
// The external address is looked up by code alone, without a company filter, unlike the contact
// lookups above.
constexpr std::string_view kSelectExternalContact =
    "SELECT [email] FROM *database*.[xx_contacts_external] WHERE [Code] = '*code*' ORDER BY [Id] LIMIT 1";
constexpr std::string_view kSelectSalesDocument =
    "SELECT [Id] FROM *database*.[purchases_sales_master] WHERE [Company] = '*co*' AND [Our_Reference] = '*ref*' "
    "ORDER BY [Id] LIMIT 1";

constexpr std::string_view kInboxNamePrefix = "ORACLE_AR_KESTRUM_";

// The postal code belongs to this list, so CopyMissingIniValues replaces it together with the rest
// of the address. The contact repair works from kReceiverColumns instead, which leaves it out.
constexpr std::array<std::string_view, 10> kAddressKeys = {"Calle",     "NoExterior", "NoInterior", "Colonia",
                                                           "Localidad", "Referencia", "Municipio",  "Estado",
                                                           "Pais",      "CodigoPostal"};

// [Receptor] keys and the contact columns they fill; the postal code is
// handled apart (a stored one wins).
constexpr std::pair<std::string_view, std::string_view> kReceiverColumns[] = {
    {"Nombre", "Name"},
    {"RFC", "Tax_Id"},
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
    {"RegimenFiscalReceptor", "SAT_RegimenFiscal_Id"},
};

TMemIniFile ReadIni(std::string_view text) {
  TMemIniFile ini;
  ini.SetText(text);
  return ini;
}

// A missing section, a missing key and a blank value all come back as the empty text, so callers
// need one test, empty(), for the three cases.
std::string Read(const TMemIniFile& ini, std::string_view section, std::string_view key) {
  return std::string(Trim(ini.ReadString(section, key, "")));
}

// The numbered INI keys carry two digits: 3 gives "03", hence ExtrasTexto03, while 10 stays "10".
std::string TwoDigits(int n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

using statements::Param;

}  // namespace

std::string Taddon_Morvel_processUtilities::ActualizaDatosCorreoSI(const std::string& AFileInboxIni) {
  TMemIniFile ini = ReadIni(AFileInboxIni);
  // With Serie "A", Folio "123" and ExtrasTexto04 "77" the subject reads "FACTURA PARA PAGO: A123
  // PO: 77". Missing keys leave their place empty; the fixed words stay.
  ini.WriteString("Comprobante", "eMailSubject",
                  "FACTURA PARA PAGO: " + Read(ini, "Comprobante", "Serie") + Read(ini, "Comprobante", "Folio") +
                      " PO: " + Read(ini, "Extras", "ExtrasTexto04"));
  return ini.GetText();
}

std::string Taddon_Morvel_processUtilities::ActualizaDatosCorreoPA(TZRKUserSession& session,
                                                                   const std::string& AFileInboxIni,
                                                                   const std::string& company) {
  TMemIniFile ini = ReadIni(AFileInboxIni);
  std::string subject = "COMPLEMENTO DE PAGO: " + Read(ini, "Comprobante", "Serie") +
                        Read(ini, "Comprobante", "Folio") + " FACTURA: ";
  // Only the documents of the first payment are listed.
  for (int n = 1;; ++n) {
    // Sections are numbered from 1 without gaps: PagosDoctoRelacionado1.1, then 1.2, and so on.
    // The first one without an IdDocumento ends the list, so a later section behind a gap is not
    // read.
    const std::string uuid = Read(ini, "PagosDoctoRelacionado1." + std::to_string(n), "IdDocumento");
    if (uuid.empty()) break;
    TQuery found("electronic_invoice");
    statements::Open(session, found, kSelectPaidDocument, kTagPA, {}, {Param("uuid", uuid), Param("co", company)});
    // The separator goes in before the result is looked at, so each document keeps its position.
    // If the second of three is unknown, the references R1 and R3 give "R1, , R3".
    if (n > 1) subject += ", ";
    if (!found.IsEmpty()) subject += found.AsString("Our_Reference");
  }
  // The documents' references are stored texts: one line, or WriteString refuses them.
  ini.WriteString("Comprobante", "eMailSubject", IniValueOneLine(subject));
  return ini.GetText();
}

std::string Taddon_Morvel_processUtilities::ActualizaExtras(const std::string& AFileInboxIni) {
  TMemIniFile ini = ReadIni(AFileInboxIni);
  const std::string order = Read(ini, "Extras", "ExtrasTexto04");
  if (!order.empty())
    ini.WriteString("Comprobante", "CondicionesDePago",
                    Read(ini, "Comprobante", "CondicionesDePago") + " Pedido: " + order);
  // The second append reads CondicionesDePago again from the changed INI, which is why both texts
  // survive. "Contado" with order "77" becomes "Contado Pedido: 77", then "Contado Pedido: 77
  // Observaciones: Urgente". Taking the original value here would drop the order.
  const std::string observations = Read(ini, "Extras", "ExtrasTexto03");
  if (!observations.empty())
    ini.WriteString("Comprobante", "CondicionesDePago",
                    Read(ini, "Comprobante", "CondicionesDePago") + " Observaciones: " + observations);
  return ini.GetText();
}

std::string Taddon_Morvel_processUtilities::ActualizaCP(TZRKUserSession& session, const std::string& AFileInboxIni,
                                                        const std::string& ACompany) {
  TMemIniFile ini = ReadIni(AFileInboxIni);
  const std::string code = Read(ini, "Extras", "ExtrasTexto01");
  // An empty code would match any contact stored without one.
  if (code.empty()) return AFileInboxIni;
  TQuery contact("contacts_legal_entities");
  statements::Open(session, contact, kSelectContactZip, kTagCP, {}, {Param("code", code), Param("co", ACompany)});
  if (contact.IsEmpty()) return AFileInboxIni;
  const std::string zip = contact.AsString("Zip_Code");
  // A stored contact without a postal code must not blank the one the file already has, so this
  // case leaves before the write.
  if (zip.empty()) return AFileInboxIni;
  ini.WriteString("Receptor", "CodigoPostal", zip);
  return ini.GetText();
}

std::string Taddon_Morvel_processUtilities::CopyMissingIniValues(const std::string& source,
                                                                 const std::string& target) {
  // The source is only read; the result is built on the target, so sections and keys not named
  // below keep the target's values.
  const TMemIniFile from = ReadIni(source);
  TMemIniFile to = ReadIni(target);
  for (int k = 1; k <= 10; ++k) {
    const std::string key = "ExtrasTexto" + TwoDigits(k);
    // A value the target already has wins. If both sides are empty the key is still written, with
    // an empty value.
    if (Read(to, "Extras", key).empty()) to.WriteString("Extras", key, Read(from, "Extras", key));
  }
  // The target's concepts end at the first one without a quantity.
  for (int n = 1;; ++n) {
    // The target decides how many concepts are visited: with quantities in Concepto1 and Concepto2
    // the loop stops at 3, and further concepts of the source are not copied. Texts are paired by
    // concept number, not by content.
    const std::string section = "Concepto" + std::to_string(n);
    if (Read(to, section, "Cantidad").empty()) break;
    for (int k = 1; k <= 6; ++k) {
      const std::string key = "ConceptoTexto" + TwoDigits(k);
      if (Read(to, section, key).empty()) to.WriteString(section, key, Read(from, section, key));
    }
  }
  // Unlike the texts above, the address is overwritten without a test, so a key missing in the
  // source empties the target's. This keeps the address from becoming a mix of two.
  for (std::string_view key : kAddressKeys) to.WriteString("Receptor", key, Read(from, "Receptor", key));
  return to.GetText();
}

std::string Taddon_Morvel_processUtilities::Execute_Bulk() {
  TZRKUserSession& db = session();
  // Each command name is paired with the method that serves it. The order counts: the waiting
  // FillExtras rows are worked before the FillContacts rows are even selected.
  const std::pair<std::string_view, void (Taddon_Morvel_processUtilities::*)(const std::string&)> commands[] = {
      {"FillExtras", &Taddon_Morvel_processUtilities::ActualizaINI},
      {"FillContacts", &Taddon_Morvel_processUtilities::ActualizaSI_Contacts}};
  std::string failures;
  for (const auto& [command, run] : commands) {
    TQuery pending("process");
    try {
      statements::Open(db, pending, kSelectQueue, kTagBulk, {}, {Param("command", command)});
    } catch (const std::exception& e) {
      // A failed selection is logged and costs this command its turn; the next command still runs.
      LogQueueFailure(db, kTagBulk, e.what());
      failures += "|" + std::string(e.what());
      continue;
    }
    for (pending.First(); !pending.Eof(); pending.Next()) {
      const std::string id = pending.AsString("Id");
      const std::string company = pending.AsString("Company");
      // A row that fails by its data ends at 9 with the reason, its changes
      // undone; the rows after it still run.
      const std::string outcome = WorkQueueRow(
          db, id, kTagBulk,
          [&]() -> std::string {
            (this->*run)(company);
            return "OK";
          },
          [&](const std::string& result) {
            // Any result other than OK closes the row with the error status and its text, while OK
            // moves it to Done. Either way the row leaves the waiting status that kSelectQueue
            // asks for.
            if (!IsOkResult(result)) return FinishQueueRowWithStatus(db, id, QueueStatus::Error, result, {false, {}});
            return db.UpdateRow("process", id, {{"Status", Value(QueueStatus::Done)}});
          });
      if (!IsOkResult(outcome)) failures += "|" + outcome;
    }
  }
  // Each failure is added with a leading "|", so two of them read "|first|second". The text is
  // empty when nothing failed.
  return failures;
}

void Taddon_Morvel_processUtilities::ActualizaINI(const std::string& company) {
  TZRKUserSession& db = session();
  TQuery invoices("electronic_invoice");
  statements::Open(db, invoices, kSelectStampedInvoices, kTagIni, {}, {Param("co", company)});
  for (invoices.First(); !invoices.Eof(); invoices.Next()) {
    // The file is found by name alone: Number 1234 looks for ORACLE_AR_KESTRUM_1234.ini within the
    // company. An invoice without such a file is skipped and stays as it is.
    const std::string name =
        std::string(kInboxNamePrefix) + std::to_string(NoNullNumber(invoices.FieldByName("Number")).AsInteger()) +
        ".ini";
    TQuery file("files_inbox");
    statements::Open(db, file, kSelectInboxFile, kTagIni, {}, {Param("co", company), Param("name", name)});
    if (file.IsEmpty()) continue;
    const std::string current = invoices.AsString("Source_Text");
    TFieldValues values = {{"Source_Text", Value(CopyMissingIniValues(file.AsString("File_Text"), current))}};
    // The earlier text is saved only while Source_Text_Cancel is empty. On a second run
    // Source_Text already holds a completed text, and saving that would lose the one from before
    // the first rewrite.
    if (invoices.AsString("Source_Text_Cancel").empty()) values.push_back({"Source_Text_Cancel", Value(current)});
    statements::Update(db, "electronic_invoice", invoices.AsString("Id"), values);
  }
}

void Taddon_Morvel_processUtilities::ActualizaSI_Contacts(const std::string& company) {
  TZRKUserSession& db = session();
  TQuery files("files_inbox");
  statements::Open(db, files, kSelectInboxInvoices, kTagContacts, {}, {Param("co", company)});
  for (files.First(); !files.Eof(); files.Next()) {
    TMemIniFile ini = ReadIni(files.AsString("File_Text"));
    const std::string code = Read(ini, "Extras", "ExtrasTexto01");
    // Without a code the file names no customer of its own.
    if (code.empty()) continue;
    const std::string file_company = files.AsString("Company");

    TQuery contact("contacts_legal_entities");
    // The contact is looked up anew for each file, so a second file with the same new code finds
    // the contact the first one inserted and updates it instead of adding another.
    statements::Open(db, contact, kSelectContact, kTagContacts, {}, {Param("code", code), Param("co", company)});
    const bool found = !contact.IsEmpty();
    const std::string contact_id = found ? contact.AsString("Id") : db.NewId10();
    std::string zip = found ? contact.AsString("Zip_Code") : std::string();

    TFieldValues values;
    TQuery external("xx_contacts_external");
    statements::Open(db, external, kSelectExternalContact, kTagContacts, {}, {Param("code", code)});
    if (!external.IsEmpty()) values.push_back({"email", external.FieldByName("email")});
    // The columns are written even when the file has no value for them, so a contact already
    // stored takes over the file's blanks too. The email differs: it is set when the external
    // table has a row for the code.
    for (const auto& [key, column] : kReceiverColumns)
      values.emplace_back(std::string(column), Value(Read(ini, "Receptor", key)));
    // A stored postal code stays and later goes into the file; an empty one is filled from the
    // file. Stored "64000" against "01000" in the file leaves the contact alone and puts 64000
    // into the file.
    if (zip.empty()) {
      zip = Read(ini, "Receptor", "CodigoPostal");
      values.push_back({"Zip_Code", Value(zip)});
    }
    if (found) {
      statements::Update(db, "contacts_legal_entities", contact_id, values);
    } else {
      // A new contact needs its identity columns as well; an update leaves Id, Code and Company
      // untouched.
      values.insert(values.begin(),
                    {{"Id", Value(contact_id)}, {"Code", Value(code)}, {"Company", Value(file_company)}});
      statements::Insert(db, "contacts_legal_entities", values);
    }

    ini.WriteString("Receptor", "CodigoPostal", zip);
    statements::Update(db, "files_inbox", files.AsString("Id"), {{"File_Text", Value(ini.GetText())}});

    // Documents are matched on Serie and Folio joined by a hyphen, so "A" and "123" look for
    // Our_Reference "A-123". Without a match the contact and file changes still stand.
    const std::string reference = ini.ReadString("Comprobante", "Serie", "") + "-" +
                                  ini.ReadString("Comprobante", "Folio", "");
    TQuery document("purchases_sales_master");
    statements::Open(db, document, kSelectSalesDocument, kTagContacts, {},
                     {Param("co", company), Param("ref", reference)});
    if (!document.IsEmpty())
      statements::Update(db, "purchases_sales_master", document.AsString("Id"),
                         {{"Customer_Supplier_Contact_Legal_Entity_Id", Value(contact_id)}});
  }
}

void RegisterMorvelRewrites() {
  using T = Taddon_Morvel_processUtilities;
  RegisterMailSubjectRewriteSI([](const std::string& ini) { return T::ActualizaDatosCorreoSI(ini); });
  RegisterActualizaDatosCorreoPA([](TZRKUserSession& session, const std::string& ini, const std::string& company) {
    return T::ActualizaDatosCorreoPA(session, ini, company);
  });
  // The order matters: ActualizaCP receives the text with the payment conditions already added.
  // When it finds no postal code it returns that input, so the added conditions are kept.
  RegisterInboxAddonRewrite([](TZRKUserSession& session, const std::string& ini, const std::string& company) {
    return T::ActualizaCP(session, T::ActualizaExtras(ini), company);
  });
}

}  // namespace brulon
