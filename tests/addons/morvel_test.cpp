// The Morvel add-on: its INI rewrites as golden texts, the hooks it fills,
// and the "FillExtras" and "FillContacts" repairs on the scratch server.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addons/morvel/addon_Morvel_processUtilities.h"
#include "addons_fixture.h"
#include "support/queue_check.h"
#include "base/value.h"
#include "cfdi/inbox/inbox_send_to_einvoice.h"
#include "documents/sales_invoice_ini.h"
#include "treasury/sat_payments.h"

namespace brulon::test {
namespace {

using Morvel = Taddon_Morvel_processUtilities;

// Lines joined as the normalised INI text writes them: CR LF after each.
std::string Lines(const std::vector<std::string>& lines) {
  // An empty element gives a bare CR LF, the blank line that closes a section in the normalised
  // text.
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A document with a comment, keys in another case and a repeated section,
// as the outside ERP writes them.
const std::string kInvoice =
    "; exported\n[Comprobante]\nserie = A \nFOLIO=123\nCondicionesDePago= Contado \n[Extras]\n"
    "ExtrasTexto01=C001\nextrastexto03= urgente \nExtrasTexto04=PO-9\n[Receptor]\nNombre=Cliente Uno\n"
    "CodigoPostal=01000\n[Comprobante]\nSerie=B\n";

TEST(MorvelRewrites, InvoiceSubjectAndConditionsAreWrittenIntoTheNormalisedText) {
  // The repeated [Comprobante] is dropped and its Serie=B with it, so the subject says A123. Keys
  // are found whatever their case but keep their spelling, blanks around values go, and the
  // comment line is lost.
  EXPECT_EQ(Morvel::ActualizaDatosCorreoSI(kInvoice),
            Lines({"[Comprobante]", "serie=A", "FOLIO=123", "CondicionesDePago=Contado",
                   "eMailSubject=FACTURA PARA PAGO: A123 PO: PO-9", "", "[Extras]", "ExtrasTexto01=C001",
                   "extrastexto03=urgente", "ExtrasTexto04=PO-9", "", "[Receptor]", "Nombre=Cliente Uno",
                   "CodigoPostal=01000", ""}));
  // The order first, then the observations.
  EXPECT_EQ(Morvel::ActualizaExtras(kInvoice),
            Lines({"[Comprobante]", "serie=A", "FOLIO=123",
                   "CondicionesDePago=Contado Pedido: PO-9 Observaciones: urgente", "", "[Extras]",
                   "ExtrasTexto01=C001", "extrastexto03=urgente", "ExtrasTexto04=PO-9", "", "[Receptor]",
                   "Nombre=Cliente Uno", "CodigoPostal=01000", ""}));
  // Neither key: nothing added, and still the normalised text.
  EXPECT_EQ(Morvel::ActualizaExtras("; c\n[Comprobante]\nFolio=1\n"), Lines({"[Comprobante]", "Folio=1", ""}));
  // A missing section is added at the end. The value starts with a blank because each part brings
  // its own in front, and here there is no earlier condition to follow. Without an ExtrasTexto04
  // the order part is left out.
  EXPECT_EQ(Morvel::ActualizaExtras("[Extras]\nExtrasTexto03=x\n"),
            Lines({"[Extras]", "ExtrasTexto03=x", "", "[Comprobante]", "CondicionesDePago= Observaciones: x", ""}));
  // Even an empty text gets the section and the subject. The two blanks before "PO:" surround the
  // missing series and folio.
  EXPECT_EQ(Morvel::ActualizaDatosCorreoSI(""),
            Lines({"[Comprobante]", "eMailSubject=FACTURA PARA PAGO:  PO: ", ""}));
}

// Two rules in one call. In [Extras] and the concepts the target's own values win and only missing
// keys are added, empty if the source has none. In [Receptor] the address keys are overwritten in
// any case.
TEST(MorvelRewrites, MissingValuesAreCopiedAndTheAddressReplaced) {
  const std::string source =
      "[Extras]\nExtrasTexto01=SRC1\nExtrasTexto02=SRC2\nExtrasTexto10=SRC10\n[Concepto1]\nConceptoTexto01=s11\n"
      "ConceptoTexto02=s12\n[Concepto2]\nConceptoTexto01=s21\n[Concepto3]\nConceptoTexto01=s31\n"
      "[Receptor]\nCalle=Reforma\nCodigoPostal=06600\n";
  // Colonia=Centro is there to be lost: the source has no Colonia, so the result is empty, and the
  // old address does not mix with the new one. Nombre is no address key and stays.
  const std::string target =
      "[Extras]\nExtrasTexto01=OWN\n[Concepto1]\nCantidad=1\nConceptoTexto02=own\n[Concepto2]\nImporte=5\n"
      "[Concepto3]\nCantidad=2\n[Receptor]\nNombre=X\nColonia=Centro\n";
  // Concepto2 has no quantity: the copying stops there, Concepto3 included.
  EXPECT_EQ(Morvel::CopyMissingIniValues(source, target),
            Lines({"[Extras]", "ExtrasTexto01=OWN", "ExtrasTexto02=SRC2", "ExtrasTexto03=", "ExtrasTexto04=",
                   "ExtrasTexto05=", "ExtrasTexto06=", "ExtrasTexto07=", "ExtrasTexto08=", "ExtrasTexto09=",
                   "ExtrasTexto10=SRC10", "", "[Concepto1]", "Cantidad=1", "ConceptoTexto02=own",
                   "ConceptoTexto01=s11", "ConceptoTexto03=", "ConceptoTexto04=", "ConceptoTexto05=",
                   "ConceptoTexto06=", "", "[Concepto2]", "Importe=5", "", "[Concepto3]", "Cantidad=2", "",
                   "[Receptor]", "Nombre=X", "Colonia=", "Calle=Reforma", "NoExterior=", "NoInterior=",
                   "Localidad=", "Referencia=", "Municipio=", "Estado=", "Pais=", "CodigoPostal=06600", ""}));
}

// Runs the add-on on a logged-in session, with helpers that store contacts and inbox files. The
// static rewrites that look up data get the session and the company as arguments; the repairs
// start from queued commands through Execute_Bulk.
class MorvelTest : public AddonTest {
 protected:
  void SetUp() override {
    AddonTest::SetUp();
    // The base SetUp may have skipped or failed, and its return does not end this function.
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"files_inbox", "xx_contacts_external"});
    addon_.SetZRKUserSession(&session_);
  }
  // The name "stored" marks a contact that nobody has updated, which a test can check afterwards.
  void Contact(const std::string& id, const std::string& code, const std::string& zip,
               const std::string& company = "co1") {
    Sql("INSERT INTO contacts_legal_entities (Id, Code, Company, Zip_Code, Name) VALUES ('" + id + "', '" + code +
        "', '" + company + "', '" + zip + "', 'stored')");
  }
  // The ASSERT ends only this helper, so after a refused insert the test is marked as failed but
  // goes on.
  void Inbox(const std::string& id, const std::string& name, const std::string& action, const std::string& text,
             const std::string& company = "co1") {
    ASSERT_EQ(session_.InsertRow("files_inbox", {{"Id", Value(id)},
                                                 {"Company", Value(company)},
                                                 {"File_Name", Value(name)},
                                                 {"Action", Value(action)},
                                                 {"File_Text", Value(text)},
                                                 {"Status", Value(70)}}),
              "OK");
  }
  // The column may be any SQL expression, such as a CONCAT_WS over several columns, since it is
  // put into the statement as it is. NULL comes back as the text "NULL".
  std::string Column(const std::string& table, const std::string& column, const std::string& id) {
    return Scalar("SELECT COALESCE(" + column + ", 'NULL') FROM " + table + " WHERE Id = '" + id + "'");
  }
  Morvel addon_;
};

// The references are found in two steps: the UUID of a related document leads to the company's
// invoice, and its Source_Id to the document with Our_Reference.
TEST_F(MorvelTest, PaymentSubjectListsTheReferencesOfTheFirstPaymentOnly) {
  Sql("INSERT INTO purchases_sales_master (Id, Company, Our_Reference) VALUES ('ps1', 'co1', 'REF-1'), "
      "('ps2', 'co1', 'REF-2')");
  // Invoice ei3 points to a document of co1 but belongs to co2 itself, so a lookup for co1 must
  // not find it.
  Sql("INSERT INTO electronic_invoice (Id, Company, UUID, Source_Id) VALUES ('ei1', 'co1', 'U-1', 'ps1'), "
      "('ei2', 'co1', 'U-2', 'ps2'), ('ei3', 'co2', 'U-3', 'ps2')");
  // Reads the subject back through the INI class; "?" would mean that the key was not written.
  auto subject = [&](const std::string& related) {
    const std::string text = Morvel::ActualizaDatosCorreoPA(
        session_, "[Comprobante]\nSerie=P\nFolio=7\n" + related, "co1");
    TMemIniFile ini;
    ini.SetText(text);
    return ini.ReadString("Comprobante", "eMailSubject", "?");
  };
  // The stored value is trimmed on reading; the text itself ends in the blank.
  EXPECT_EQ(Morvel::ActualizaDatosCorreoPA(session_, "[Comprobante]\nSerie=P\nFolio=7\n", "co1"),
            Lines({"[Comprobante]", "Serie=P", "Folio=7", "eMailSubject=COMPLEMENTO DE PAGO: P7 FACTURA: ", ""}));
  // Unknown documents still take their place in the list: two empty references joined by a comma
  // and a blank, whose final blank is lost on reading.
  EXPECT_EQ(subject("[PagosDoctoRelacionado1.1]\nIdDocumento=NONE-1\n[PagosDoctoRelacionado1.2]\nIdDocumento=NONE-2\n"),
            "COMPLEMENTO DE PAGO: P7 FACTURA: ,");
  // U-3 leaves a gap between the two references because it is another company's. The section 2.1
  // belongs to the second payment; if it were read, REF-2 would appear twice.
  EXPECT_EQ(subject("[PagosDoctoRelacionado1.1]\nIdDocumento=U-1\n[PagosDoctoRelacionado1.2]\nIdDocumento=U-3\n"
                    "[PagosDoctoRelacionado1.3]\nIdDocumento=U-2\n[PagosDoctoRelacionado2.1]\nIdDocumento=U-2\n"),
            "COMPLEMENTO DE PAGO: P7 FACTURA: REF-1, , REF-2");
}

TEST_F(MorvelTest, PostalCodeComesFromTheCompanysContactOrTheInputStaysByteForByte) {
  // Only c1 can supply a postal code for co1. The others are near misses: no postal code, another
  // company, and an empty code that must not match a file without one.
  Contact("c1", "C001", "44100");
  Contact("c2", "C002", "");
  Contact("c3", "C003", "44100", "co2");
  Contact("c4", "", "99999");
  // The comment line, the mixed line ends and the repeated [Receptor] added below would not
  // survive normalising, so equality shows that the input itself was returned.
  const std::string base = "; keep\r\n[Extras]\nExtrasTexto01=";
  for (const std::string code : {"NOPE", "C002", "C003", ""}) {
    const std::string text = base + code + "\n[Receptor]\nCodigoPostal=01000\n[Receptor]\nX=1\n";
    EXPECT_EQ(Morvel::ActualizaCP(session_, text, "co1"), text) << code;
  }
  // The postal code is already right, yet the text comes back normalised: finding a contact
  // decides this, not whether the value changes.
  EXPECT_EQ(Morvel::ActualizaCP(session_, base + "C001\n[Receptor]\nCodigoPostal=44100\n", "co1"),
            Lines({"[Extras]", "ExtrasTexto01=C001", "", "[Receptor]", "CodigoPostal=44100", ""}));
  // The blanks around the code are no part of it, and a missing [Receptor] is created for the
  // postal code.
  EXPECT_EQ(Morvel::ActualizaCP(session_, "[Extras]\nExtrasTexto01= C001 \n", "co1"),
            Lines({"[Extras]", "ExtrasTexto01=C001", "", "[Receptor]", "CodigoPostal=44100", ""}));
}

// The hooks are filled by RegisterMorvelRewrites and called here as their users would call them,
// then compared with the rewrites or with fixed texts.
TEST_F(MorvelTest, TheThreeHooksCallTheRewrites) {
  RegisterMorvelRewrites();
  Contact("c1", "C001", "44100");
  // An ASSERT, since the next line calls the hook and an unset one cannot be called.
  ASSERT_TRUE(MailSubjectRewriteSI());
  EXPECT_EQ(MailSubjectRewriteSI()(kInvoice), Morvel::ActualizaDatosCorreoSI(kInvoice));
  ASSERT_TRUE(RegisteredActualizaDatosCorreoPA());
  EXPECT_EQ(RegisteredActualizaDatosCorreoPA()(session_, "[Comprobante]\nSerie=P\n", "co1"),
            Lines({"[Comprobante]", "Serie=P", "eMailSubject=COMPLEMENTO DE PAGO: P FACTURA: ", ""}));
  ASSERT_TRUE(InboxAddonRewrite());
  // The inbox hook does the work of two rewrites on one text: the conditions get order and
  // observations, and the postal code changes from 01000 to the contact's 44100.
  EXPECT_EQ(InboxAddonRewrite()(session_, kInvoice, "co1"),
            Lines({"[Comprobante]", "serie=A", "FOLIO=123",
                   "CondicionesDePago=Contado Pedido: PO-9 Observaciones: urgente", "", "[Extras]",
                   "ExtrasTexto01=C001", "extrastexto03=urgente", "ExtrasTexto04=PO-9", "", "[Receptor]",
                   "Nombre=Cliente Uno", "CodigoPostal=44100", ""}));
}

TEST_F(MorvelTest, FillExtrasKeepsTheFirstTextAndLeavesInvoicesWithoutAFile) {
  // The text before the repair, with one extra of its own and an old address, so that keeping and
  // replacing can both be seen.
  const std::string stamped = "[Extras]\nExtrasTexto02=own\n[Receptor]\nCalle=Old\n";
  // Only ei1 qualifies. For ei2 there is no file with 502 in its name, ei3 has another status, and
  // ei4 has the right number but belongs to co2.
  Sql("INSERT INTO electronic_invoice (Id, Company, Type_Code, Status, Number, Source_Text) VALUES "
      "('ei1', 'co1', 'ECfdi33In', 70, 501, '" + stamped + "'), ('ei2', 'co1', 'ECfdi33In', 70, 502, 'x'), "
      "('ei3', 'co1', 'ECfdi33In', 10, 501, 'y'), ('ei4', 'co2', 'ECfdi33In', 70, 501, 'z')");
  Inbox("f1", "ORACLE_AR_KESTRUM_501.ini", "CreateSI33", "[Extras]\nExtrasTexto01=C9\n[Receptor]\nCalle=New\n");
  // Bears the same name as f1 but was stored later; its LATER must not reach the invoice.
  Inbox("f2", "ORACLE_AR_KESTRUM_501.ini", "CreateSI33", "[Extras]\nExtrasTexto01=LATER\n");
  const std::string first = Queue("Addons", "FillExtras", "");
  const std::string other = Queue("Addons", "Other", "");
  EXPECT_EQ(addon_.Execute_Bulk(), "");
  EXPECT_EQ(Outcome(first).substr(0, 2), "70");
  // A command name that the add-on does not know stays in the queue as it was.
  EXPECT_EQ(Outcome(other).substr(0, 2), "10");
  const std::string filled = Column("electronic_invoice", "Source_Text", "ei1");
  TMemIniFile ini;
  ini.SetText(filled);
  EXPECT_EQ(ini.ReadString("Extras", "ExtrasTexto01", ""), "C9");
  EXPECT_EQ(ini.ReadString("Extras", "ExtrasTexto02", ""), "own");
  EXPECT_EQ(ini.ReadString("Receptor", "Calle", ""), "New");
  // The text from before the repair is kept in this column, byte for byte.
  EXPECT_EQ(Column("electronic_invoice", "Source_Text_Cancel", "ei1"), stamped);
  // The column is still NULL, so no repair has touched these rows.
  for (const char* untouched : {"ei2", "ei3", "ei4"})
    EXPECT_EQ(Column("electronic_invoice", "Source_Text_Cancel", untouched), "NULL") << untouched;

  const std::string second = Queue("Addons", "FillExtras", "");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(second).substr(0, 2), "70");
  // The second run finds the invoice already filled. If it saved the current text again, the
  // original would be overwritten and lost, so the column must still hold the first text.
  EXPECT_EQ(Column("electronic_invoice", "Source_Text_Cancel", "ei1"), stamped);
  // Filling from the same file once more changes nothing, so the repair can be repeated.
  EXPECT_EQ(Column("electronic_invoice", "Source_Text", "ei1"), filled);
}

// The inbox files are the source. By their customer code contacts are updated or created, by
// series and folio the sales documents are found and linked, and the contact's postal code is
// written back into the file.
TEST_F(MorvelTest, FillContactsCreatesAndUpdatesCustomersAndLinksTheirDocuments) {
  Contact("c1", "C001", "44100");
  // A contact with an empty code, which f5, a file without a code, would hit if empty codes were
  // looked up.
  Contact("c0", "", "");
  // Stored under co9, yet its e-mail is expected on the contact of co1: the lookup goes by code
  // without regard to the company.
  Sql("INSERT INTO xx_contacts_external (Id, Code, Company, email) VALUES ('x1', 'C002', 'co9', 'dos@example.com')");
  // The references are series and folio joined, so A-1 belongs to the file with Serie=A and
  // Folio=1. A-2 is the reference of f2, but its document is in co2.
  Sql("INSERT INTO purchases_sales_master (Id, Company, Our_Reference) VALUES ('ps1', 'co1', 'A-1'), "
      "('ps2', 'co2', 'A-2'), ('ps3', 'co1', 'A-3')");
  // Builds the file with plain LF ends, so a file that was rewritten differs from the one that was
  // stored.
  auto file = [](const std::string& code, const std::string& folio, const std::string& name,
                 const std::string& zip) {
    return "[Comprobante]\nSerie=A\nFolio=" + folio + "\n[Extras]\nExtrasTexto01=" + code + "\n[Receptor]\nNombre=" +
           name + "\nRFC=XEXX010101000\nCalle=Reforma\nCodigoPostal=" + zip + "\n";
  };
  // The action is written in three different cases over f1 to f3, and all three files count; f4
  // has another action and does not.
  Inbox("f1", "a.ini", "createsi33", file("C001", "1", "Uno SA", "01000"));
  Inbox("f2", "b.ini", "CreateSI33", file("C002", "2", "Dos primero", "02000"));
  Inbox("f3", "c.ini", "CREATESI33", file("C002", "3", "Dos ultimo", "03000"));
  Inbox("f4", "d.ini", "Ini32To33", file("C004", "4", "Otro", "04000"));
  Inbox("f5", "e.ini", "CreateSI33", file("", "5", "Sin codigo", "05000"));
  Inbox("f6", "f.ini", "CreateSI33", file("C006", "6", "Otra empresa", "06000"), "co2");
  const std::string row = Queue("Addons", "FillContacts", "");
  addon_.Execute_Bulk();
  EXPECT_EQ(Outcome(row).substr(0, 2), "70");

  // The existing contact: its postal code wins and goes back into the file.
  EXPECT_EQ(Column("contacts_legal_entities", "CONCAT_WS('|', Name, Tax_Id, Street, Zip_Code, COALESCE(email,''))",
                   "c1"),
            "Uno SA|XEXX010101000|Reforma|44100|");
  TMemIniFile ini;
  ini.SetText(Column("files_inbox", "File_Text", "f1"));
  EXPECT_EQ(ini.ReadString("Receptor", "CodigoPostal", ""), "44100");
  EXPECT_EQ(Column("purchases_sales_master", "Customer_Supplier_Contact_Legal_Entity_Id", "ps1"), "c1");

  // One new contact for both C002 files: the later file's data, the first
  // file's postal code (stored by then), the e-mail of the outside ERP.
  ASSERT_EQ(Count("contacts_legal_entities", "Code = 'C002'"), 1);
  // The trace: f2 creates the contact with 02000; f3 then finds it, takes 02000 in place of its
  // own 03000, and only then writes its name to the contact.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', Name, Zip_Code, email, Company) FROM contacts_legal_entities "
                   "WHERE Code = 'C002'"),
            "Dos ultimo|02000|dos@example.com|co1");
  ini.SetText(Column("files_inbox", "File_Text", "f3"));
  EXPECT_EQ(ini.ReadString("Receptor", "CodigoPostal", ""), "02000");
  EXPECT_EQ(Column("purchases_sales_master", "Customer_Supplier_Contact_Legal_Entity_Id", "ps3"),
            Scalar("SELECT Id FROM contacts_legal_entities WHERE Code = 'C002'"));

  // Another action, no code, another company: nothing of theirs changes.
  EXPECT_EQ(Count("contacts_legal_entities", "Code IN ('C004', 'C006')"), 0);
  // Still the name from Contact, so f5 did not fall onto the contact without a code.
  EXPECT_EQ(Column("contacts_legal_entities", "Name", "c0"), "stored");
  EXPECT_EQ(Column("files_inbox", "File_Text", "f5"), file("", "5", "Sin codigo", "05000"));
  // Reference A-2 exists only in co2, so the file of co1 with that folio leaves it unlinked.
  EXPECT_EQ(Column("purchases_sales_master", "COALESCE(Customer_Supplier_Contact_Legal_Entity_Id, 'NULL')", "ps2"),
            "NULL");
}

TEST_F(MorvelTest, AFailedCommandUndoesItsRowAndEndsItAloneWithItsReason) {
  auto file = [](const std::string& code) { return "[Extras]\nExtrasTexto01=" + code + "\n[Receptor]\nNombre=X\n"; };
  // A good file before the bad one: its contact is written first, so the checks can show that the
  // failure takes it back.
  Inbox("f1", "a.ini", "CreateSI33", file("C001"));
  // A code wider than the contact's column: its insert fails.
  Inbox("f2", "b.ini", "CreateSI33", file("C0020000000000"));
  const std::string row = Queue("Addons", "FillContacts", "");
  // A second command behind the failing one, to see whether the run goes on.
  const std::string after = Queue("Addons", "FillExtras", "");
  EXPECT_NE(addon_.Execute_Bulk(), "");
  // Eight characters cover the status 9, the bar and "Error:", the start of the reason stored with
  // the row.
  EXPECT_EQ(Outcome(row).substr(0, 8), "9|Error:") << Outcome(row);
  EXPECT_NE(Outcome(row).find("Code"), std::string::npos) << Outcome(row);
  // Zero, so the contact of f1 is gone too: the whole command is one unit and not file by file.
  EXPECT_EQ(Count("contacts_legal_entities"), 0);
  // The rewritten text of f1 is undone as well, so file and contacts still agree.
  EXPECT_EQ(Column("files_inbox", "File_Text", "f1"), file("C001"));
  // The next command still runs.
  EXPECT_EQ(Outcome(after), "70");
}

// A command whose end is refused once is undone and done once by the next
// cycle; the failing command above ends alone (a bad row before a good one).
TEST_F(MorvelTest, ACommandIsDoneOnceWhenItsEndFails) {
  const std::string ini = "[Extras]\nExtrasTexto01=C001\n[Receptor]\nNombre=X\n";
  // The helper is given the tables that the command writes, a query over the file texts, a step
  // that sets up the work and a step that runs one cycle. The query is needed because a rewritten
  // text changes no row count.
  ExpectDoneOnce(*scratch_, {"FillContacts",
                             {"contacts_legal_entities", "files_inbox"},
                             {"SELECT GROUP_CONCAT(File_Text) FROM files_inbox"},
                             [&] {
                               // Stored inside the step, so that the helper decides when the file
                               // and its command come into being.
                               Inbox("f1", "a.ini", "CreateSI33", ini);
                               Queue("Addons", "FillContacts", "");
                             },
                             [&] { addon_.Execute_Bulk(); }});
}

}  // namespace
}  // namespace brulon::test
