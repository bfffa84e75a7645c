#pragma once
// Customer adjustments of a CFDI INI document before it is stamped, chosen by
// the entity: the Pradelin addenda with its ReachCore sections, and the
// zero-rate tax fix of fully discounted concepts and zero-base payment
// transfers. The entity lists and the customer data are settings of the
// installation (section "Addenda" of server.ini).

#include <string>
#include <string_view>
#include <vector>

namespace brulon {

class TZRKUserSession;

// Section "Addenda" of server.ini.
struct TAddendaSettings {
  std::string pradelin_entities;  // entity ids separated by blanks
  std::string tax_fix_entities;
  std::string bank_codes[3];  // group_codes.Item of the three coded bank rows
  std::string agreements[3];  // CIE 1 to 3
  std::string accounts[3];    // CLABE 1 to 3
  std::string bank_name_1, bank_name_2;
  std::string currency_a, currency_b, currency_c;
  std::string special_company;

  // Reads the section from the server.ini of the session's configuration
  // folder; every key defaults to empty.
  static TAddendaSettings Read(const TZRKUserSession& session);
};

// True when `id` is one of the blank-separated ids of `list` (whole ids).
bool EntityListHas(std::string_view list, std::string_view id);

// The document to stamp: Pradelin or tax fix for the entities of those lists,
// otherwise the document byte for byte.
std::string AddendaDispatch(TZRKUserSession& session, std::string_view document, std::string_view company);
std::string AddendaPradelin(TZRKUserSession& session, const TAddendaSettings& settings, std::string_view document,
                            std::string_view company);
// Pure text rewrites.
std::string AddendaIniTaxFix(std::string_view document);
std::string AddendaIniTaxFixPayments(std::string_view document);
std::string AddendaIniTaxFixConcepts(std::string_view document);

}  // namespace brulon
