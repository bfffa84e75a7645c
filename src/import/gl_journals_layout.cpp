// The GL journal layout: one row per journal line; consecutive rows of one
// journal type and number form a journal numbered from the company's GL
// journal counter, in a batch per year, month and type, left in Status 10
// for the posting. A spreadsheet is written all or nothing.
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/dataset.h"
#include "base/date_time.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "base/text_case.h"
#include "db/next_number.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/table_rows.h"
#include "db/transaction_guard.h"
#include "db/user_session.h"
#include "import/layout_rows.h"
#include "import/layout_values.h"
#include "import/process_import_layout.h"

namespace brulon {

using import_layout::LayoutDate;
using import_layout::LayoutNumber;
using import_layout::TRowsOf;
using statements::Param;

namespace {

// The intake uses this tag for its read of the process row, and prepare uses it again for the
// legal entity.
constexpr std::string_view kTagProcess = "TprocessImportLayout Insert_GL_Journals process";
constexpr std::string_view kTagAttachments = "TprocessImportLayout Insert_GL_Journals attachments";
constexpr std::string_view kTag = "TprocessImportLayout Insert_GL_Journals";
// Opens the text of both catch blocks below, followed by "Ln:" and the sheet row, as in "Ln:7 "
// and the reason.
constexpr std::string_view kFailure = "Error: TprocessImportLayout - Insert_GLJournals ";

// A row that stops the spreadsheet; the text is the reason.
class ERowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Blanks around the number are accepted, but the message quotes the cell untrimmed. The throw ends
// the whole sheet: import_sheet catches it and adds the row being read, so "Marzo" under Mes gives
// "Mes 'Marzo' is not a whole number" after its line number.
int64_t WholeNumber(const std::string& text, std::string_view column) {
  std::optional<int64_t> value = ParseInteger(Trim(text));
  if (!value) throw ERowError(std::string(column) + " '" + text + "' is not a whole number");
  return *value;
}

// What one spreadsheet writes, kept until its last row is read.
struct TJournalSheet {
  // Each of the five row sets is filled through Append, which is given the sheet row. That lets a
  // refusal at insert time, long after the reading, still name the row it came from.
  TRowsOf batches{"gl_batches", {"Id", "Company", "Month", "Year", "Description", "Status"}};
  TRowsOf journals{"gl_journals_master",
                   {"Number", "Type_Doc", "Date", "Month", "Year", "Description", "Ledger", "Reference", "Id_Batch",
                    "Status", "Company", "Id", "Last_Edit_Date", "Last_Edit_Time"}};
  TRowsOf lines{"gl_journals_detail",
                {"Line", "Account", "Description", "Debit", "Credit", "Auxiliary1", "Auxiliary2", "Auxiliary3",
                 "Project", "Item", "Business_Unit", "Date", "Month", "Year", "Status", "Company", "Id",
                 "Last_Edit_Date", "Last_Edit_Time", "Id_Journal"}};
  TRowsOf documents{"gl_journals_detail_documents",
                    {"Id_Detail", "Company", "Id", "SAT_Cfdi_UUID", "SAT_Cfdi_Amount", "SAT_Cfdi_TaxId",
                     "SAT_Cfdi_Currency", "SAT_Cfdi_Exchange", "CFD_CBB_Serie", "CFD_CBB_Number", "CFD_CBB_Amount",
                     "CFD_CBB_TaxId", "CFD_CBB_Currency", "CFD_CBB_Exchange", "Foreign_Invoice_Number",
                     "Foreign_TaxId", "Foreign_Amount", "Foreign_Currency", "Foreign_Exchange"}};
  TRowsOf payments{"gl_journals_detail_payments",
                   {"Id_Detail", "Company", "Id", "Check_Number", "Check_National_Bank_Issuer",
                    "Check_Foreign_Bank_Issuer", "Check_Origin_Account", "Check_Date", "Check_Beneficiary",
                    "Check_TaxId", "Check_Amount", "Check_Currency", "Check_Exchange", "Transfer_Origin_Account",
                    "Transfer_National_Bank_Issuer", "Transfer_Foreign_Bank_Issuer", "Transfer_Target_Account",
                    "Transfer_National_Bank_Destination", "Transfer_Foreign_Bank_Destination", "Transfer_Date",
                    "Transfer_Beneficiary", "Transfer_TaxId", "Transfer_Amount", "Transfer_Currency",
                    "Transfer_Exchange", "Other_Payment", "Other_Date", "Other_Beneficiary", "Other_TaxId",
                    "Other_Amount", "Other_Currency", "Other_Exchange"}};
};

// A date cell that may be empty: Null then.
Value OptionalDate(const std::string& text) {
  // The test comes before LayoutDate, so a missing payment date is stored as Null instead of being
  // parsed.
  if (text.empty()) return Value();
  return Value::DateTime(DateOf(LayoutDate(text)));
}

}  // namespace

// Hands RunIntake two callbacks that share the locals below by reference: prepare sets company and
// tax_id once from the process row, then import_sheet reads them for each spreadsheet. They must
// stay locals of this method, which outlives the RunIntake call.
std::string TprocessImportLayout::Insert_GLJournals(const std::string& vid) {
  TZRKUserSession& db = session();
  std::string tax_id;
  std::string company;
  // Read once per call, so every spreadsheet of the archive is handled the same way. Any value but
  // exactly "on" means the invoice data comes from the sheet's cells.
  const bool fill_uuid = db.ParametersDatabaseRead("Import", "fillUUID", "off") == "on";

  auto prepare = [&](const std::string& row_company) -> std::string {
    company = row_company;
    TQuery entity{"legal_entities"};
    std::string opened = db.OpenDataset(entity, "SELECT [Tax_Id] FROM *database*.[legal_entities] WHERE [Id]='*currentid*'",
                                        "", company, kTagProcess);
    if (!IsOkResult(opened)) return opened;
    // A company without a legal_entities row is no failure: tax_id stays empty and the import goes
    // on.
    if (!entity.IsEmpty()) tax_id = std::string(Trim(entity.AsString("Tax_Id")));
    return "OK";
  };

  // Reads the sheet twice: the first pass counts the journals so their numbers can be drawn as one
  // block, the second builds the rows in memory. The five tables are written only after the last
  // row has been read without an error.
  auto import_sheet = [&](TVirtualTable& sheet) -> std::string {
    // Declared outside the try so that it is still open in the catch blocks; each return from them
    // leaves without Commit. Every spreadsheet has a unit of its own, so a later sheet that fails
    // does not undo an earlier one.
    TTransactionGuard unit(db);
    TJournalSheet out;
    std::set<std::string> batch_ids;
    TQuery batches{"gl_batches"};
    statements::Open(db, batches, "SELECT [Id] FROM *database*.[gl_batches] WHERE [Company]='*currentid*'", kTag,
                     company);
    // Ids are kept in lower case, here and at the insert below, so that "202403-d" in the table
    // and "202403-D" from the sheet count as one batch.
    for (batches.First(); !batches.Eof(); batches.Next()) batch_ids.insert(LowerCase(batches.AsString("Id")));
    TQuery ledgers{"gl_ledgers"};
    statements::Open(db, ledgers, "SELECT [Id] FROM *database*.[gl_ledgers] WHERE [Company]='*currentid*' LIMIT 1", "",
                     company);
    // A company without a ledger gets journals with an empty Ledger; the import is not stopped.
    const std::string ledger = ledgers.IsEmpty() ? std::string() : ledgers.AsString("Id");
    // Taken once, so all journals and lines of the sheet carry the same edit time.
    const Value now = Value::DateTime(Now());

    // Counts rows as the spreadsheet shows them: 1 is the heading, and the increment at the top of
    // each loop makes the first data row 2.
    int row_number = 1;
    bool first = true;
    std::string previous_key;
    std::string journal_id;
    int64_t line = 0;
    try {
      // The journals of the sheet take their numbers in one step, and the
      // numbers the company has already are read once per journal type.
      std::vector<std::string> journal_types;
      // A journal starts wherever the key differs from the row before. Keys A, A, B, A give three
      // journals, because a key that returns after another one opens a new journal.
      for (sheet.First(); !sheet.Eof(); sheet.Next()) {
        ++row_number;
        const std::string type = UpperCase(sheet.AsString("Tipo_poliza"));
        const std::string key = std::string(Trim(type)) + std::string(Trim(sheet.AsString("NumUnidenPol")));
        // This test must stay the same as the one in the second pass: journal_types[j] is the type
        // of the journal that will receive first_number + j. The first flag is needed because a
        // row with empty type and reference has a key equal to the initial previous_key.
        if (first || key != previous_key) journal_types.push_back(type);
        first = false;
        previous_key = key;
      }
      int64_t first_number = 0;
      // A sheet without rows draws no number from the counter.
      if (!journal_types.empty()) {
        row_number = 2;  // a counter that fails fails the first journal
        first_number = TakeNextNumbers(db, "gr_next_numbers", "GL_Journal", company,
                                       static_cast<int64_t>(journal_types.size()));
      }
      row_number = 1;
      // previous_key still holds the last key of the first pass. Without this reset, a sheet whose
      // first and last rows share a key would open no journal at its first row.
      first = true;
      // A drawn number that the company already has is a clash, never a
      // journal to add lines to.
      std::set<int64_t> clashes;
      std::map<std::string, std::pair<int64_t, int64_t>> type_numbers;  // first and last of each type
      for (size_t j = 0; j < journal_types.size(); ++j) {
        const int64_t number = first_number + static_cast<int64_t>(j);
        auto [range, added] = type_numbers.try_emplace(journal_types[j], number, number);
        // Numbers rise with j, so the latest one is the highest and the lower bound never needs a
        // change.
        if (!added) range->second.second = number;
      }
      for (const auto& [type, range] : type_numbers) {
        TQuery existing{"gl_journals_master"};
        statements::Open(db, existing,
                         "SELECT [Number] FROM *database*.[gl_journals_master] WHERE [Type_Doc]='*currentid*' AND "
                         "[Number] BETWEEN *first* AND *last* AND [Company]='*company*'",
                         kTag, type,
                         {{"*first*", std::to_string(range.first)}, {"*last*", std::to_string(range.second)},
                          Param("company", company)});
        for (existing.First(); !existing.Eof(); existing.Next()) {
          const int64_t number = NoNullNumber(existing.FieldByName("Number")).AsInteger();
          const size_t j = static_cast<size_t>(number - first_number);
          if (j < journal_types.size() && journal_types[j] == type) clashes.insert(number);
        }
      }

      // Starts one below the block because the number is raised when a journal opens, its first
      // one included.
      int64_t number = first_number - 1;
      for (sheet.First(); !sheet.Eof(); sheet.Next()) {
        ++row_number;
        auto cell = [&](std::string_view column) { return sheet.AsString(column); };
        const std::string type = UpperCase(cell("Tipo_poliza"));
        const std::string reference = cell("NumUnidenPol");
        std::string month = cell("Mes");
        const std::string key = std::string(Trim(type)) + std::string(Trim(reference));
        if (first || key != previous_key) {
          first = false;
          previous_key = key;
          ++number;
          // Gives the batch id a two-digit month: year 2024, month "3" and type "D" make
          // "202403-D". A month of two characters is left as it is.
          if (month.size() == 1) month = "0" + month;
          const std::string year = cell("Anio");
          // Checked on the journal's first row, so the message carries that row's line.
          if (clashes.count(number))
            throw ERowError("la póliza " + type + " " + std::to_string(number) + " ya existe");
          const std::string batch = year + month + "-" + type;
          // The insert succeeds only for an id found neither in the table nor earlier in this
          // sheet. An existing batch is joined without being changed, and a new one is written
          // once however many journals use it.
          if (batch_ids.insert(LowerCase(batch)).second) {
            const size_t b = out.batches.Append(row_number);
            out.batches.Set(b, "Id", batch);
            out.batches.Set(b, "Company", company);
            out.batches.Set(b, "Month", month);
            out.batches.Set(b, "Year", year);
            out.batches.Set(b, "Description", batch);
            out.batches.Set(b, "Status", 10);
          }
          // Stays in force for the following rows until the next journal opens; it is what ties
          // the lines to their master through Id_Journal.
          journal_id = db.NewId10();
          line = 0;
          // The master takes its date, period, description and reference from the journal's first
          // row. Later rows may differ in these cells; their own date, month and year go to their
          // lines.
          const size_t j = out.journals.Append(row_number);
          out.journals.Set(j, "Number", number);
          out.journals.Set(j, "Type_Doc", type);
          out.journals.Set(j, "Date", Value::DateTime(DateOf(LayoutDate(cell("Fecha_Poliza")))));
          // The cell's own text, not the padded month: "3" stays "3" here, is "03" in the batch
          // and the whole number 3 on the line.
          out.journals.Set(j, "Month", cell("Mes"));
          out.journals.Set(j, "Year", year);
          out.journals.Set(j, "Description", cell("Concepto_Poliza"));
          out.journals.Set(j, "Ledger", ledger);
          out.journals.Set(j, "Reference", reference);
          out.journals.Set(j, "Id_Batch", batch);
          out.journals.Set(j, "Status", 10);
          out.journals.Set(j, "Company", company);
          out.journals.Set(j, "Id", journal_id);
          out.journals.Set(j, "Last_Edit_Date", now);
          out.journals.Set(j, "Last_Edit_Time", now);
        } else if (month.size() == 1) {
          month = "0" + month;
        }

        // Drawn before the line is filled because the document and payment rows below point to it
        // in Id_Detail.
        const std::string line_id = db.NewId10();
        const size_t l = out.lines.Append(row_number);
        out.lines.Set(l, "Line", ++line);
        out.lines.Set(l, "Account", cell("NumCta"));
        out.lines.Set(l, "Description", cell("Concepto_transaccion"));
        out.lines.Set(l, "Debit", LayoutNumber(cell("Debe")));
        out.lines.Set(l, "Credit", LayoutNumber(cell("Haber")));
        // These six columns are not read from the sheet; each line gets "#" in all of them.
        for (std::string_view column : {"Auxiliary1", "Auxiliary2", "Auxiliary3", "Project", "Item", "Business_Unit"})
          out.lines.Set(l, column, "#");
        out.lines.Set(l, "Date", Value::DateTime(DateOf(LayoutDate(cell("Fecha_Poliza")))));
        out.lines.Set(l, "Month", WholeNumber(month, "Mes"));
        out.lines.Set(l, "Year", WholeNumber(cell("Anio"), "Anio"));
        out.lines.Set(l, "Status", 0);
        out.lines.Set(l, "Company", company);
        out.lines.Set(l, "Id", line_id);
        out.lines.Set(l, "Last_Edit_Date", now);
        out.lines.Set(l, "Last_Edit_Time", now);
        out.lines.Set(l, "Id_Journal", journal_id);

        const std::string uuid = cell("UUID_CFDI");
        const std::string folio = cell("CFD_CBB_NumFol");
        const std::string foreign = cell("NumFactExt");
        // One line gets at most one document row, which can hold all three kinds side by side.
        // With the three identifying cells empty no row is written, even if amounts or tax ids are
        // filled.
        if (!uuid.empty() || !folio.empty() || !foreign.empty()) {
          const size_t d = out.documents.Append(row_number);
          out.documents.Set(d, "Id_Detail", line_id);
          out.documents.Set(d, "Company", company);
          out.documents.Set(d, "Id", db.NewId10());
          if (!uuid.empty()) {
            out.documents.Set(d, "SAT_Cfdi_UUID", uuid);
            // With the parameter off, the sheet's own cells describe the invoice. With it on,
            // those cells are ignored and the stored invoice is looked up by UUID within the
            // company.
            if (!fill_uuid) {
              out.documents.Set(d, "SAT_Cfdi_Amount", LayoutNumber(cell("MontoTotal_CFDI")));
              out.documents.Set(d, "SAT_Cfdi_TaxId", cell("RFC_CFDI"));
              out.documents.Set(d, "SAT_Cfdi_Currency", cell("Moneda_CFDI"));
              out.documents.Set(d, "SAT_Cfdi_Exchange", LayoutNumber(cell("TipCamb_CFDI")));
            } else {
              TQuery cfdi{"electronic_invoice"};
              statements::Open(db, cfdi,
                               "SELECT [Total_Amount], [Sender_TaxId], [Receptor_TaxId], [Currency_Id], "
                               "[Currency_Exchange] FROM *database*.[electronic_invoice] WHERE [UUID]='*currentid*' "
                               "AND [Company]='*company*' LIMIT 2",
                               kTag, uuid, {Param("company", company)});
              // LIMIT 2 is enough to tell a single match from several. With no match or two, just
              // the UUID is kept and the import continues, so no data is taken from an ambiguous
              // invoice.
              if (cfdi.RecordCount() == 1) {
                const std::string sender = cfdi.AsString("Sender_TaxId");
                out.documents.Set(d, "SAT_Cfdi_Amount", NoNullNumber(cfdi.FieldByName("Total_Amount")).AsFloat());
                // Stores the other party of the invoice: the receptor when the company itself is
                // the sender, otherwise the sender.
                out.documents.Set(d, "SAT_Cfdi_TaxId", sender == tax_id ? cfdi.AsString("Receptor_TaxId") : sender);
                out.documents.Set(d, "SAT_Cfdi_Currency", cfdi.FieldByName("Currency_Id"));
                out.documents.Set(d, "SAT_Cfdi_Exchange", cfdi.FieldByName("Currency_Exchange"));
              }
            }
          }
          // Presence is judged by the cell's text, so a folio of "0" still fills this group.
          if (!folio.empty()) {
            out.documents.Set(d, "CFD_CBB_Serie", cell("CFD_CBB_Serie"));
            out.documents.Set(d, "CFD_CBB_Number", static_cast<int64_t>(LayoutNumber(folio)));
            out.documents.Set(d, "CFD_CBB_Amount", LayoutNumber(cell("CFD_CBB_MontoTotal")));
            out.documents.Set(d, "CFD_CBB_TaxId", cell("CFD_CBB_RFC"));
            out.documents.Set(d, "CFD_CBB_Currency", cell("CFD_CBB_Moneda"));
            out.documents.Set(d, "CFD_CBB_Exchange", LayoutNumber(cell("CFD_CBB_TipCamb")));
          }
          if (!foreign.empty()) {
            out.documents.Set(d, "Foreign_Invoice_Number", foreign);
            out.documents.Set(d, "Foreign_TaxId", cell("TaxId_Ext"));
            out.documents.Set(d, "Foreign_Amount", LayoutNumber(cell("MontoTotal_Ext")));
            out.documents.Set(d, "Foreign_Currency", cell("Moneda_Ext"));
            out.documents.Set(d, "Foreign_Exchange", LayoutNumber(cell("TipCamb_Ext")));
          }
        }

        const std::string cheque = cell("Num_Chq");
        // This cell both decides whether the transfer columns are filled and supplies the national
        // issuer bank.
        const std::string transfer = cell("BancoOriNal_Transfer");
        const std::string other = cell("MetPagoPol_Otro");
        // As with documents, a line has at most one payment row, shared by cheque, transfer and
        // other payment. Each group is filled only when its own identifying cell has text.
        if (!cheque.empty() || !transfer.empty() || !other.empty()) {
          const size_t p = out.payments.Append(row_number);
          out.payments.Set(p, "Id_Detail", line_id);
          out.payments.Set(p, "Company", company);
          out.payments.Set(p, "Id", db.NewId10());
          if (!cheque.empty()) {
            out.payments.Set(p, "Check_Number", cheque);
            out.payments.Set(p, "Check_National_Bank_Issuer", cell("BanEmisNal_Chq"));
            out.payments.Set(p, "Check_Foreign_Bank_Issuer", cell("BanEmisExt_Chq"));
            out.payments.Set(p, "Check_Origin_Account", cell("CtaOri_Chq"));
            out.payments.Set(p, "Check_Date", OptionalDate(cell("Fecha_Chq")));
            out.payments.Set(p, "Check_Beneficiary", cell("Benef_Chq"));
            out.payments.Set(p, "Check_TaxId", cell("RFC_Chq"));
            out.payments.Set(p, "Check_Amount", LayoutNumber(cell("Monto_Chq")));
            out.payments.Set(p, "Check_Currency", cell("Moneda_Chq"));
            out.payments.Set(p, "Check_Exchange", LayoutNumber(cell("TipCamb_Chq")));
          }
          if (!transfer.empty()) {
            out.payments.Set(p, "Transfer_Origin_Account", cell("CtaOri_Transfer"));
            out.payments.Set(p, "Transfer_National_Bank_Issuer", transfer);
            out.payments.Set(p, "Transfer_Foreign_Bank_Issuer", cell("BancoOriExt_Transfer"));
            out.payments.Set(p, "Transfer_Target_Account", cell("CtaDest_Transfer"));
            out.payments.Set(p, "Transfer_National_Bank_Destination", cell("BancoDestNal_Transfer"));
            out.payments.Set(p, "Transfer_Foreign_Bank_Destination", cell("BancoDestExt_Transfer"));
            out.payments.Set(p, "Transfer_Date", OptionalDate(cell("Fecha_Transfer")));
            out.payments.Set(p, "Transfer_Beneficiary", cell("Benef_Transfer"));
            out.payments.Set(p, "Transfer_TaxId", cell("RFC_Transfer"));
            out.payments.Set(p, "Transfer_Amount", LayoutNumber(cell("Monto_Transfer")));
            out.payments.Set(p, "Transfer_Currency", cell("Moneda_Transfer"));
            out.payments.Set(p, "Transfer_Exchange", LayoutNumber(cell("TipCamb_Transfer")));
          }
          if (!other.empty()) {
            out.payments.Set(p, "Other_Payment", other);
            out.payments.Set(p, "Other_Date", OptionalDate(cell("Fecha_Otro")));
            out.payments.Set(p, "Other_Beneficiary", cell("Benef_Otro"));
            out.payments.Set(p, "Other_TaxId", cell("RFC_Otro"));
            out.payments.Set(p, "Other_Amount", LayoutNumber(cell("Monto_Otro")));
            out.payments.Set(p, "Other_Currency", cell("Moneda_Otro"));
            out.payments.Set(p, "Other_Exchange", LayoutNumber(cell("TipCamb_Otro")));
          }
        }
      }
      // Rows go in before those that refer to them: batches, then journals by Id_Batch, lines by
      // Id_Journal, and last the documents and payments by Id_Detail. By now row_number stands at
      // the last row, so it cannot tell which row an insert failed on.
      out.batches.Insert(db);
      out.journals.Insert(db);
      out.lines.Insert(db);
      out.documents.Insert(db);
      out.payments.Insert(db);
      // Must follow all five inserts, since a refusal in any of them has to leave the sheet
      // uncommitted.
      unit.Commit();
    } catch (const import_layout::TRefusedRow& refused) {
      // The row the database refused, not the last one read.
      return std::string(kFailure) + "Ln:" + std::to_string(refused.Line()) + " " + refused.what();
    } catch (const std::exception& error) {
      // For failures while reading, row_number is the row in hand, in either pass.
      return std::string(kFailure) + "Ln:" + std::to_string(row_number) + " " + error.what();
    }
    return "OK";
  };

  // An answer other than OK from import_sheet ends the intake, so the remaining spreadsheets are
  // not read; those committed before it stay.
  return RunIntake(vid, {kTagProcess, kTagAttachments, prepare, import_sheet});
}

}  // namespace brulon
