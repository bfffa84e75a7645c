#pragma once
// TprocessCFDIs_to_SI_PI turns CFDIs into purchase and sales documents
// through the API server: every XML of the ZIP archives attached to a queue
// row ('CFDIZ2PS', or a treasury 'TrPayReq' handed to Execute_CurrentRec) is
// stored as a CFDI, made into a document of the row's type (Parameters_0:
// SI, SC, PI or PC), filled, calculated and closed by the server. Each row
// gets its run log attached ("log_<id>.txt") and ends at 70 ("OK") or, when
// the log holds an error line, at 9 ("Log anexo").
//
// The archives are read in memory, so nothing of them is left on disk.
//
// The local road converts electronic_invoice rows in Status 71 of nine type
// codes (CFDI_Insert32, CFDI_Insert33, CFDI_Insert40); each ends at 70 with
// the result in Last_Status. The CFDI's registration with the API server is
// asked before the row's unit and recorded on the row, so that a row whose
// end was not written is converted again with the recorded answer, without a
// second registration. A 3.2 or 3.3 document is written in the unit of its
// row's end. A 4.0 document is completed by the API server after its
// header's commit: the header's unit marks the row with the document, so a
// run stopped after it goes on with that document in the next cycle, and the
// result is written on the row before its end, so a row whose end was not
// written is ended with it.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/process_base.h"

namespace brulon {

// What the API server answered to a CFDI's registration: the conversion's
// working result ("OK", "error", a refused token) and the registered id, or
// the failure of the call itself (`thrown`).
struct TCfdiRegistration {
  std::string S;
  std::string registered;
  std::string thrown;
};

class TprocessCFDIs_to_SI_PI : public TProcessBase {
 public:
  static constexpr std::string_view kProcessType = "CFDIZ2PS";

  // Every 'CFDIZ2PS' row in Status 10. "OK", or "|" + each failing row's
  // result.
  std::string Execute_Bulk() override;
  // The local road over every waiting electronic_invoice row. "OK", or "|" +
  // each failing row's result.
  std::string Execute_EInvoices_Bulk_to_SI_PI() override;
  // One electronic_invoice row: its conversion's result, "Error: No recs",
  // or "Error: " + the reason.
  std::string Execute_EInvoices_to_SI_PI(const std::string& vid);
  // One CFDI 3.3 made into a document of `Company`: TypeCode "SI" (the
  // company issued it) or "PI" (received); an "E" CFDI makes the credit note
  // "SC" or "PC". The CFDI is registered with the API server first; then
  // everything else (contact and its GL auxiliary, number, lines, header,
  // the invoice's link, attachments) is written in one transaction, so a
  // failure leaves only the registration. Answers "OK " + the document id,
  // the refusal + " " + the id, or raises. The session's company
  // parameters are as before after the call.
  std::string CFDI_Insert33(const std::string& Company, const std::string& TypeCode, const std::string& processId,
                            const std::string& XML, const std::string& FileName, const std::string& IN1Text,
                            bool ConsolidaEnUnRenglon);
  // One CFDI 3.2 (or 2.2) made into a document of type TypeCode ("SI" or
  // "PI"), with the database parameters, its lines' taxes and auxiliaries
  // from IN1Text, all in one transaction after the registration. "OK", the
  // refusal, or raises.
  std::string CFDI_Insert32(const std::string& Company, const std::string& TypeCode, const std::string& XML,
                            const std::string& FileName, const std::string& IN1Text, bool ConsolidaEnUnRenglon);
  // One CFDI 4.0: registered, then only the header is written (Status 0),
  // in one transaction with the counter step, the invoice's link and the
  // mark of the header on the row `eInvoiceId`; the API server then
  // completes it (DocumentAddCfdi40) and approves it (DocumentApprove), and
  // the header takes its Master_Status with the result on the row. A row
  // whose mark names a header still there goes on with it, completing it
  // only when none of its lines carries the CFDI. A completion that fails is
  // the result, the approval is not asked for and the header stays at 0.
  // Answers "OK " + the document id, the failure + " " + the id, or raises.
  // ConsolidaEnUnRenglon is not used.
  std::string CFDI_Insert40(const std::string& Company, const std::string& TypeCode, const std::string& eInvoiceId,
                            const std::string& XML, const std::string& FileName, const std::string& IN1Text,
                            bool ConsolidaEnUnRenglon);
  // One queue row. "Error: param0 SI/SC/PI/PC" or "Error: No incluye archivos
  // anexos zip" leave the row pending; "OK" once the row is written (70 or 9).
  // A refused token or a failed download or log upload answers its error and
  // leaves the row pending too, to be tried again. The row's logs of earlier
  // runs are no input: a CFDI they list as processed without error is the
  // row's own document, not one loaded before, and a log the same as an
  // earlier one is not attached again. So is a CFDI of the row's journal,
  // which a run that stopped before its log was attached left behind.
  std::string Execute_CurrentRec(const std::string& vid);
  // The work of one downloaded archive (its bytes; `name` for the log).
  void ProcessCfdiZipFile(std::string_view zip_bytes, std::string_view name);
  // The type code and number of a document of the company (not in Status
  // 75) that already holds the CFDI with this UUID ("PI1234"); "" for none.
  std::string FindDocumentsWithCfdi(const std::string& UUID);

  std::string TypeDoc;

 private:
  // True when the entry made its document.
  bool ProcessXmlEntry(const std::string& name, std::string_view bytes);
  // Adds an entry that made its document without error to the row's
  // journal (Delivery_File, its names in CR LF lines), written as each one
  // is made and emptied when the row ends.
  void RecordMade(const std::string& name);
  void Error(std::string line) { errors_.push_back(std::move(line)); }

  // State of one Execute_CurrentRec call.
  std::string document_type_;
  std::string company_;
  std::vector<std::string> log_;
  std::vector<std::string> errors_;
  std::string row_id_;
  // The electronic_invoice row the local road converts, named by log lines.
  std::string converting_id_;
  // The registration of that row's CFDI, asked (or found recorded) before
  // its unit; the conversion takes it instead of asking the server.
  std::optional<TCfdiRegistration> registration_;
  // Asks for (or reads the recorded) registration of a waiting row's CFDI
  // when its conversion would register it; nullopt otherwise.
  std::optional<TCfdiRegistration> RegisterAhead(const std::string& id);
  // Entries whose documents an earlier run of the row made.
  std::set<std::string> made_before_;
  // Those and the ones this run made: the journal.
  std::set<std::string> made_;
  // Why an entry failed through no fault of its own (the database went
  // away, the API server gave no answer): the row waits. Empty otherwise.
  std::string wait_reason_;
};

}  // namespace brulon
