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
// is joining).
bool LostTheDatabase(TZRKUserSession& session, std::string_view error);

}  // namespace brulon
