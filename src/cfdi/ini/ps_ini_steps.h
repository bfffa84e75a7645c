#pragma once
// Steps shared by the routines that create a purchase or sales document
// from a CFDI INI text (the document INI of the purchase and sales INI
// process, the CFDI INI drafts of the in-box): the document INI's envelope,
// the numbered sections, the document's number, its links to related CFDIs
// already stored, its customer or supplier contact, and the INI kept as an
// attachment. The steps write through the session and throw
// std::runtime_error on a failed statement, so that the caller's transaction
// guard undoes the whole document, number included.

#include <cstdint>
#include <string>
#include <string_view>

#include "db/user_session.h"

namespace brulon {

class TMemIniFile;

// The INI of a file text: a text that begins exactly with "(B64)" carries
// the INI in Base64, read as UTF-8 or else as Windows-1252; any other text
// is the INI itself.
std::string DocumentIniText(std::string_view file_text);

// How many numbered sections word + "1", word + "2", ... are read: up to the
// first whose `stop_key` is empty or missing.
int IniNumberedSections(const TMemIniFile& ini, std::string_view word, std::string_view stop_key);

// The next_numbers column of a document type ("SO" -> "Sales_Order") of the
// nine purchase and sales types; empty for any other code.
std::string_view DocumentCounterColumn(std::string_view type_code);
// The document's number: the next of its type for the company, taken by the
// counter helper (a company without a counter row gets one, at 1). Throws
// std::invalid_argument for a code without counter.
int64_t TakeDocumentNumber(TZRKUserSession& session, std::string_view type_code, std::string_view company);

// Links the document to the related CFDIs of [CfdiRelacionado1],
// [CfdiRelacionado2], ... (up to the first empty "UUID"): one link row for a
// UUID that electronic_invoice holds exactly once, none otherwise.
void LinkRelatedCfdis(TZRKUserSession& session, const TMemIniFile& ini, std::string_view document_id,
                      std::string_view company, std::string_view reference);

// The customer or supplier an INI names, with the columns written on it.
// A contact known by its customer code (`code` not empty) is matched by it.
struct TIniContact {
  std::string tax_id;
  std::string name;
  std::string code;
  TFieldValues values;
};
// [Receptor]'s fifteen keys ("RFC" to Tax_Id, "Nombre" to Name, ...).
TIniContact ReceptorContact(const TMemIniFile& ini);

// The Id of the company's contact for `contact`, written or found:
// - a customer code matches the contact of that Code, whatever its RFC (an
//   INI without RFC uses it as it stands);
// - the generic foreign RFC "XEXX010101000" matches by tax id and name, any
//   other RFC by tax id alone; the first match gets the values written over
//   its columns and keeps its Code;
// - an empty RFC matches only a contact with an empty tax id and the same
//   name, which is used as it stands (no RFC never overwrites a contact);
// - without a match a new contact is inserted, with the customer code (empty
//   when there is none).
std::string FindOrWriteContact(TZRKUserSession& session, const TIniContact& contact, std::string_view company,
                               std::string_view reference);

struct TIniAttachment {
  std::string_view file_prefix;  // the file is prefix + a new id + ".In1"
  bool zipped = true;            // File is a ZIP archive of that one entry, else the text itself
};
// Keeps the INI text with the document: an attachments row ("In133", type
// "In1", version "1") linked to it. The text's lines end with CR LF and its
// bytes are Windows-1252 when every character fits, else UTF-8, so that no
// character is lost. Answers the attachment's Id.
std::string AttachIniText(TZRKUserSession& session, std::string_view ini_text, std::string_view document_id,
                          std::string_view company, const TIniAttachment& attachment);

// Puts the session's company parameters back as they were when it was made.
class TCompanyParametersRestore {
 public:
  explicit TCompanyParametersRestore(TZRKUserSession& session)
      : session_(session), saved_(session.UserSessionParams().ParametersEntityINI) {}
  ~TCompanyParametersRestore() { session_.ParametersEntitySet(saved_); }
  TCompanyParametersRestore(const TCompanyParametersRestore&) = delete;
  TCompanyParametersRestore& operator=(const TCompanyParametersRestore&) = delete;

 private:
  TZRKUserSession& session_;
  std::string saved_;
};

// The text cut to the size of a text column of the company schema, as the
// platform's string fields cut what is assigned to them.
std::string FitToColumn(std::string_view table, std::string_view column, std::string_view text);
// The text values cut to their columns, so that a long value is stored as
// the platform stores it instead of failing the whole document.
TFieldValues FitValues(std::string_view table, const TFieldValues& values);

}  // namespace brulon
