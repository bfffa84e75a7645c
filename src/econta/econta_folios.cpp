// The auxiliary-folios document (AuxiliarFolios 1.3) of a company's month:
// each posted journal that books fiscal documents, with the CFDI UUIDs and
// the foreign invoices recorded on its lines.
#include "econta/econta_folios.h"

#include <exception>
#include <set>
#include <stdexcept>

#include "base/text_case.h"
#include "db/process_queue.h"
#include "db/statements.h"
#include "db/user_session.h"
#include "econta/auxiliar_folios_binding.h"
#include "econta/econta_document.h"
#include "econta/econta_schema.h"

namespace brulon {

using econta::TEContaRequest;
using econta::TJournalObserver;
using econta::TErrorMarks;
using namespace auxiliar_folios13;

namespace {

constexpr std::string_view kTag = "TprocessSATeConta1_3.CreateXMLAuxiliarFolios";

// One row per journal (not per shared number), by number then first line;
// a journal calls for receipts when any of its selected lines has a UUID
// and for foreign invoices when any of its documents has a number.
constexpr std::string_view kSelectJournals =
    "SELECT jm.Id AS Journal_Id, jm.Number AS Journal_Number, jm.Date AS Journal_Date, "
    "MAX(CASE WHEN jd.SAT_Cfdi_UUID <> '' THEN 1 ELSE 0 END) AS Has_UUID, "
    "MAX(CASE WHEN dd.Foreign_Invoice_Number <> '' THEN 1 ELSE 0 END) AS Has_Foreign "
    "FROM *database*.gl_journals_detail jd "
    "LEFT JOIN *database*.gl_journals_detail_documents dd ON dd.Id_Detail = jd.Id "
    "LEFT JOIN *database*.gl_journals_master jm ON jd.Id_Journal = jm.Id "
    "WHERE jd.Company = '*econtacompany*' AND jd.Year = *econtayear* AND jd.Month = ('*econtamonth*' + 0) "
    "AND ((jd.SAT_Cfdi_UUID IS NOT NULL AND jd.SAT_Cfdi_UUID <> '') OR dd.Foreign_Invoice_Number IS NOT NULL) "
    "AND jm.Status >= 70 AND jm.Status < 75 "
    "GROUP BY jm.Id ORDER BY jm.Number, MIN(jd.Line), jm.Id";
// Each distinct combination once, in the order of the first line that has it.
constexpr std::string_view kSelectLineReceipts =
    "SELECT jd.SAT_Cfdi_UUID, jd.SAT_Cfdi_Amount, jd.SAT_Cfdi_TaxId, ei.MetodoPago, ei.Currency_Id, "
    "ei.Currency_Exchange FROM *database*.gl_journals_detail jd "
    "LEFT JOIN *database*.electronic_invoice ei ON ei.UUID = jd.SAT_Cfdi_UUID "
    "WHERE jd.Id_Journal = '*currentid*' AND jd.SAT_Cfdi_UUID IS NOT NULL AND jd.SAT_Cfdi_UUID <> '' "
    "GROUP BY jd.SAT_Cfdi_UUID, jd.SAT_Cfdi_Amount, jd.SAT_Cfdi_TaxId, ei.MetodoPago, ei.Currency_Id, "
    "ei.Currency_Exchange ORDER BY MIN(jd.Line)";
// Reads the receipts recorded on the documents linked to the journal's lines, where the query
// above reads those on the lines themselves. The inner join ties each document to its journal
// through the line, and the grouping returns equal combinations once.
constexpr std::string_view kSelectDocumentReceipts =
    "SELECT d.SAT_Cfdi_UUID, d.SAT_Cfdi_Amount, d.SAT_Cfdi_TaxId, d.SAT_Cfdi_Currency, d.SAT_Cfdi_Exchange, "
    "ei.Folio, ei.MetodoPago, ei.Currency_Exchange FROM *database*.gl_journals_detail_documents d "
    "JOIN *database*.gl_journals_detail jd ON jd.Id = d.Id_Detail "
    "LEFT JOIN *database*.electronic_invoice ei ON ei.UUID = d.SAT_Cfdi_UUID "
    "WHERE jd.Id_Journal = '*currentid*' AND d.SAT_Cfdi_UUID <> '' "
    "GROUP BY d.SAT_Cfdi_UUID, d.SAT_Cfdi_Amount, d.SAT_Cfdi_TaxId, d.SAT_Cfdi_Currency, d.SAT_Cfdi_Exchange, "
    "ei.Folio, ei.MetodoPago, ei.Currency_Exchange ORDER BY MIN(jd.Line), MIN(d.Id)";
// The comparison with an empty text also drops null numbers, since in SQL a comparison with null
// is not true.
constexpr std::string_view kSelectForeignInvoices =
    "SELECT d.Foreign_Invoice_Number, d.Foreign_Amount, d.Foreign_TaxId, d.Foreign_Currency, d.Foreign_Exchange "
    "FROM *database*.gl_journals_detail_documents d "
    "JOIN *database*.gl_journals_detail jd ON jd.Id = d.Id_Detail "
    "WHERE jd.Id_Journal = '*currentid*' AND d.Foreign_Invoice_Number <> '' "
    "GROUP BY d.Foreign_Invoice_Number, d.Foreign_Amount, d.Foreign_TaxId, d.Foreign_Currency, d.Foreign_Exchange "
    "ORDER BY MIN(jd.Line), MIN(d.Id)";

// The folios' currency rule: MXN, no code, or a code of the peso list,
// writes no currency; with a list empty the code goes as read; a code of the
// dollar list goes as USD; any other gets none.
template <class Item>
void WriteCurrency(const Item& item, const std::string& code, double rate, const std::string& mxn,
                   const std::string& usd) {
  // The code is put in lower case but the lists are searched as they stand, so their entries have
  // to be in lower case to match. The search is for a part of the text: with the list "usd,dls"
  // the code "DLS" is found.
  const std::string lower = LowerCase(code);
  auto found = [&](const std::string& list) { return !lower.empty() && list.find(lower) != std::string::npos; };
  if (code == "MXN" || code.empty()) return;
  // The code goes out as read when there is no peso list, or when it is not a peso code and there
  // is no dollar list to test it against. With the peso list "mn" and no dollar list, "EUR" is
  // written as EUR with its rate, while "MN" passes on to the next test and is left out.
  if (mxn.empty() || (!found(mxn) && usd.empty())) {
    item.Set_Moneda(code);
    item.Set_TipCamb(econta::RateText(rate));
    return;
  }
  if (found(mxn)) return;
  // Reached with both lists filled: a dollar code is written as USD, and a code in neither list,
  // such as "EUR" with "mn" and "usd,dls", gets neither currency nor rate.
  if (found(usd)) {
    item.Set_Moneda("USD");
    item.Set_TipCamb(econta::RateText(rate));
  }
}

}  // namespace

// Builds the whole document in memory from one journal query and up to three more per journal,
// saves it, and leaves the ending of the row to CloseRequest. Failures after the request is read
// are gathered in outcome instead of returned, so that the row is closed with their reason.
std::string econta::CreateXMLAuxiliarFolios(TZRKUserSession& db, const std::string& vid,
                                            const TJournalObserver& observer) {
  TEContaRequest request;
  // The one early return: without a request row there is nothing to close.
  if (!econta::ReadEContaRequest(db, vid, request)) return "Error: No recs";
  const std::string request_type = request.Parameter(2);
  const std::string order_number = request.Parameter(3);
  const std::string procedure_number = request.Parameter(4);
  // Marks how far the work has come, for the error text and the observer: 2 and 3 around the
  // root's attributes, 4 for receipts of lines, 5 for receipts of documents, 6 for foreign
  // invoices.
  int stage = 1;

  TQuery entity;
  std::string outcome = econta::OpenCompany(db, request.company, entity);
  // A company that is not found does not stop the document: the empty tax id becomes an error mark
  // in the root, and the base name starts with the year, as in "202405XF".
  const std::string tax_id = IsOkResult(outcome) && !entity.IsEmpty() ? entity.AsString("Tax_Id") : "";
  econta::TCloseRequest close;
  close.base_name = econta::FileBaseName(tax_id, request.year, request.month, "XF");
  // The stage is captured by reference, so the message names the stage reached when the failure
  // happens, not the one at this line. The variable must therefore outlive the call of
  // CloseRequest below.
  close.on_error = [&stage](const std::string& message) {
    return "Error al generar el Catalogo (" + std::to_string(stage) + ") " + message;
  };
  TQuery journals;
  if (IsOkResult(outcome))
    outcome = db.OpenDataset(journals, kSelectJournals, "", "", kTag,
                             {statements::Param("econtacompany", request.company),
                              statements::Param("econtayear", std::to_string(request.year)),
                              statements::Param("econtamonth", request.month)});

  // Declared outside the try block because close.saved points to it until CloseRequest has
  // returned.
  econta::TSavedDocument saved;
  if (IsOkResult(outcome)) {
    try {
      TErrorMarks marks;
      TXMLRepAuxFol root = NewRepAuxFol();
      econta::WriteSchemaAttributes(root, kNamespace, "AuxiliarFolios_1_3.xsd", false);
      stage = 2;
      root.Set_Version("1.3");
      root.Set_RFC(marks.ValueOrMark(tax_id));
      root.Set_Mes(marks.ValueOrMark(request.month));
      // The typed setter takes a number, so the error mark has to be written as a plain attribute.
      // A year of 0 means that the parameter began with no digits.
      if (request.year != 0) root.Set_Anio(static_cast<int32_t>(request.year));
      else root.SetAttribute("Anio", marks.Mark());
      root.Set_TipoSolicitud(marks.ValueOrMark(request_type));
      // The order and procedure numbers are optional here: an empty one is left out and does not
      // flag the document.
      if (!order_number.empty()) root.Set_NumOrden(order_number);
      if (!procedure_number.empty()) root.Set_NumTramite(procedure_number);
      stage = 3;

      const std::string total = std::to_string(journals.RecordCount());
      int count = 0;
      for (journals.First(); !journals.Eof(); journals.Next()) {
        ++count;
        // With 250 journals the progress line is written twice, as "100 / 250" and "200 / 250".
        // The observer is told of such a journal twice, first after the progress line and then as
        // the journal begins.
        if (count % 100 == 0) {
          econta::WriteProgress(db, vid, std::to_string(count) + " / " + total);
          Notify(observer, count, stage, true);
        }
        // The stage is not set back between journals, so from the second one on it may still hold
        // 4, 5 or 6 from the journal before.
        Notify(observer, count, stage, false);
        TXMLRepAuxFol_DetAuxFol folio = root.Add();
        // A null number is written as 0.
        folio.Set_NumUnIdenPol(std::to_string(NoNullNumber(journals.FieldByName("Journal_Number")).AsInteger()));
        folio.Set_Fecha(econta::DateText(journals.FieldByName("Journal_Date")));
        const std::string journal_id = journals.AsString("Journal_Id");
        // The settings are read again for every receipt, as they are kept in memory.
        auto mxn = [&] { return db.ParametersDatabaseRead("Currencies", "MXN", ""); };
        auto usd = [&] { return db.ParametersDatabaseRead("Currencies", "USD", ""); };

        if (NoNullNumber(journals.FieldByName("Has_UUID")).AsInteger() != 0) {
          // Holds the UUIDs written from the lines, so that the documents' query below does not
          // bring the same receipt into the folio a second time. It starts empty for each journal,
          // as a receipt may belong to several of them.
          std::set<std::string> written;
          TQuery receipts;
          statements::Open(db, receipts, kSelectLineReceipts, kTag, journal_id);
          for (receipts.First(); !receipts.Eof(); receipts.Next()) {
            // The element is added before the stage moves on, so a failure in adding it is still
            // reported under the stage before.
            auto item = folio.Get_ComprNal().Add();
            stage = 4;
            Notify(observer, count, stage, false);
            const std::string uuid = receipts.AsString("SAT_Cfdi_UUID");
            item.Set_UUID_CFDI(uuid);
            // A null amount is written as "0", and 1234.50 as "1234.5".
            item.Set_MontoTotal(econta::AmountText(econta::NumberOf(receipts.FieldByName("SAT_Cfdi_Amount"))));
            item.Set_RFC(receipts.AsString("SAT_Cfdi_TaxId"));
            WriteCurrency(item, receipts.AsString("Currency_Id"),
                          econta::NumberOf(receipts.FieldByName("Currency_Exchange")), mxn(), usd());
            written.insert(uuid);
          }
          TQuery documents;
          statements::Open(db, documents, kSelectDocumentReceipts, kTag, journal_id);
          for (documents.First(); !documents.Eof(); documents.Next()) {
            const std::string uuid = documents.AsString("SAT_Cfdi_UUID");
            // The test has to come before Add, which would otherwise leave an element without
            // attributes in the folio.
            if (written.count(uuid)) continue;
            auto item = folio.Get_ComprNal().Add();
            stage = 5;
            Notify(observer, count, stage, false);
            item.Set_UUID_CFDI(uuid);
            item.Set_MontoTotal(econta::AmountText(econta::NumberOf(documents.FieldByName("SAT_Cfdi_Amount"))));
            item.Set_RFC(documents.AsString("SAT_Cfdi_TaxId"));
            WriteCurrency(item, documents.AsString("SAT_Cfdi_Currency"),
                          econta::NumberOf(documents.FieldByName("Currency_Exchange")), mxn(), usd());
          }
        }
        // Independent of the receipts above: one folio may hold both national receipts and foreign
        // invoices.
        if (NoNullNumber(journals.FieldByName("Has_Foreign")).AsInteger() != 0) {
          TQuery foreign;
          statements::Open(db, foreign, kSelectForeignInvoices, kTag, journal_id);
          for (foreign.First(); !foreign.Eof(); foreign.Next()) {
            auto item = folio.Get_ComprExt().Add();
            stage = 6;
            Notify(observer, count, stage, false);
            item.Set_NumFactExt(foreign.AsString("Foreign_Invoice_Number"));
            // A missing foreign tax id is left out instead of marked, so it does not flag the
            // document.
            if (!foreign.AsString("Foreign_TaxId").empty()) item.Set_TaxID(foreign.AsString("Foreign_TaxId"));
            item.Set_MontoTotal(econta::AmountText(econta::NumberOf(foreign.FieldByName("Foreign_Amount"))));
            WriteCurrency(item, foreign.AsString("Foreign_Currency"),
                          econta::NumberOf(foreign.FieldByName("Foreign_Exchange")), mxn(), usd());
          }
        }
      }

      // Read once the last value is written, since a mark set later would be missed. It decides
      // the file's extension, the attachment's description and the outcome.
      close.flagged = marks.Marked();
      // The opening tags are listed without their end, so they match whatever attributes follow
      // the name.
      saved = econta::SaveDocumentFile(
          db,
          econta::PrefixedDocumentText(root.XML(), "RepAux",
                                       {"<RepAuxFol", "<DetAuxFol", "<ComprNal", "</DetAuxFol>", "<ComprExt",
                                        "</RepAuxFol>"}),
          close.flagged);
      // Set only after the file is saved: a failure before this line leaves it null, and
      // CloseRequest then attaches nothing.
      close.saved = &saved;
      close.schema = econta::kAuxiliarFoliosSchema;
      outcome = close.flagged ? std::string(econta::kFlaggedOutcome) : "OK";
    } catch (const std::exception& e) {
      // The outcome carries the stage, for example "Error al generar el Catalogo (4) " and the
      // message, unless FailedOutcome finds that the row is not at fault and keeps the bare
      // reason.
      outcome = econta::FailedOutcome(db, close, e);
    }
  }
  // Copied last, when the queries, the building and the saving have all had their say;
  // CloseRequest may still replace it after the schema check or a failed attachment.
  close.outcome = outcome;
  return econta::CloseRequest(db, request, std::move(close));
}

}  // namespace brulon
