// The CFDI document rows of imported journal lines and the folio reader
// that the linking steps and the balance loaders share. A line keeps its
// first CFDI in its own columns; every further CFDI linked to it is one row
// of gl_journals_import_detail_documents, at most one per UUID.
#include "addons/falbrook/falbrook_addon.h"
#include "base/numbers.h"
#include "base/text_case.h"
#include "db/require_ok.h"
#include "db/user_session.h"

namespace brulon {

namespace {

constexpr std::string_view kDocumentsTag = "Taddon_falbrook_processFiles CFDI_Update_transaction";
constexpr std::string_view kSelectDocuments =
    "SELECT * FROM *database*.[gl_journals_import_detail_documents] WHERE [id_import_detail]='*currentid*'";

}  // namespace

std::string Taddon_falbrook_processFiles::CFDI_Update_transaction(const std::string& vId_detail,
                                                                  const std::string& vUUID,
                                                                  const std::string& vTaxid, TCurrency vTotalAmount,
                                                                  const std::string& vCurrency, TCurrency vExchange,
                                                                  const std::string& vProcessID) {
  TZRKUserSession& db = session();
  TQuery documents{"gl_journals_import_detail_documents"};
  if (db.OpenDataset(documents, kSelectDocuments, "", vId_detail, kDocumentsTag) != "OK") return "Error";
  for (documents.First(); !documents.Eof(); documents.Next()) {
    if (!SameText(documents.AsString("UUID_CFDI"), vUUID)) continue;
    // A second link of the same CFDI only says which run linked it last.
    RequireOk(db.UpdateRow("gl_journals_import_detail_documents", {{"id", Value(documents.AsString("id"))}},
                           {{"Process_Id", Value(vProcessID)}}));
    return "OK";
  }
  RequireOk(db.InsertRow("gl_journals_import_detail_documents",
                         {{"id", Value(db.NewId10())},
                          {"id_import_detail", Value(vId_detail)},
                          {"UUID_CFDI", Value(vUUID)},
                          {"RFC_CFDI", Value(vTaxid)},
                          {"MontoTotal_CFDI", Value(vTotalAmount)},
                          {"Moneda_CFDI", Value(vCurrency)},
                          {"TipCamb_CFDI", Value(vExchange)},
                          {"Process_Id", Value(vProcessID)}}));
  return "OK";
}

int64_t Taddon_falbrook_processFiles::CFDI_Folio(std::string_view vValue) {
  // A whole signed number as it stands; blanks only before it.
  if (vValue.empty() || vValue.back() != ' ')
    if (std::optional<int64_t> number = ParseInteger(vValue)) return *number;
  const std::string digits = StripNonNumeric(vValue);
  if (digits.empty()) return 0;
  return ParseInteger(digits).value_or(0);
}

std::string Taddon_falbrook_processFiles::StripNonConforming(std::string_view S, const TCharSet& ValidChars) {
  // Texts are UTF-8: a character is a code point, and only codes up to 255
  // can be in the set.
  std::string kept;
  kept.reserve(S.size());
  size_t i = 0;
  while (i < S.size()) {
    const unsigned char lead = static_cast<unsigned char>(S[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > S.size()) length = 1;
    uint32_t code = lead;
    if (length == 2) {
      const unsigned char next = static_cast<unsigned char>(S[i + 1]);
      code = (next & 0xC0) == 0x80 ? ((lead & 0x1Fu) << 6) | (next & 0x3Fu) : 0x100;  // broken: dropped
    } else if (length > 2 || lead >= 0x80) {
      code = 0x100;  // above 255, or a stray byte
    }
    if (code <= 255 && ValidChars.test(code)) kept.append(S.substr(i, length));
    i += length;
  }
  return kept;
}

std::string Taddon_falbrook_processFiles::StripNonNumeric(std::string_view S) {
  static const TCharSet kDigits = [] {
    TCharSet set;
    for (int code = '0'; code <= '9'; ++code) set.set(static_cast<size_t>(code));
    return set;
  }();
  return StripNonConforming(S, kDigits);
}

}  // namespace brulon
