#pragma once
// Work that fails because the database went away rather than refused it:
// like a unit lost to another transaction, it was not done and runs again
// later, once the database answers. No row ends at 9 for it.

#include <stdexcept>
#include <string_view>

namespace brulon {

class TZRKUserSession;

// What a unit throws when its database went away under it.
class TDatabaseAway : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when `error` (a result text or exception message of the session)
// means the database went away: the connection is lost or cannot be made,
// or the cluster node it reaches is not ready for work (1047, a node that
// is joining). The session being without its connection says so, and so
// does the text of such a failure, also once a later statement has
// connected again.
bool LostTheDatabase(TZRKUserSession& session, std::string_view error);

// For the failure of a queue row (an exception's message or the answer of
// a failed statement; an "OK" answer is none): true when it only says that
// the database went away or that a resource of the machine ran out (a full
// disk, too many open files: ResourceRanOut). The row is then left pending, with a log line
// naming `where` and the row, instead of ending at 9 for a fault that is not
// its own; the next cycle works it once the database answers (the resource
// is back).
bool RowWaitsAfter(TZRKUserSession& session, std::string_view where, std::string_view id,
                   std::string_view error);
// The test of RowWaitsAfter without its log line: the failure says that the
// database went away or a resource ran out, so its reason must reach the
// row's end (which then waits) rather than a text of the row's own.
bool NotTheRowsFault(TZRKUserSession& session, std::string_view error);

}  // namespace brulon
