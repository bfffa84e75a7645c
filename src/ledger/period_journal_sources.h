// What still brings journals to a period of a company: the rows whose
// journals are still to be posted or made. The month's readers of posted
// journals (the electronic accounting's journal entries and folios, the
// renumbering) wait while one is pending, or they would miss it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brulon {

class TZRKUserSession;

// What holds `month` (its number, as text) of `year` for `company`: a journal
// of it still to be posted ("the posting of journal <Id>") or its renumbering
// still to run ("the renumbering <Id>"), else what JournalStillToBeMade
// names; empty when nothing does. `tag` marks the
// statements in the logs. `producer`, when given, is set to the dispatch row
// whose process brings what was found (empty where several may).
std::string PendingJournalSource(TZRKUserSession& db, std::string_view company, int64_t year, std::string_view month,
                                 std::string_view tag, std::string* producer = nullptr);
// The first row found whose journal of that period does not exist yet (a
// document or treasury document to post, a cancellation of an invoice of the
// period not settled yet, a received CFDI still to become its document, a
// due depreciation, a paycheck, a request that makes journals),
// named as "the posting of document <Id>" and the like; empty when there is
// none.
std::string JournalStillToBeMade(TZRKUserSession& db, std::string_view company, int64_t year, std::string_view month,
                                 std::string_view tag, std::string* producer = nullptr);

}  // namespace brulon
