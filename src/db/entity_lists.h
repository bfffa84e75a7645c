#pragma once
// The configured lists of entity ids that switch a customer's variant of a
// document on: "server.ini" (in the worker's configuration folder), section
// [EntityLists] unless a list says otherwise, one key per list, the ids split
// at blanks or commas and matched whole.

#include <string_view>

namespace brulon {

class TZRKUserSession;

inline constexpr std::string_view kEntityListsSection = "EntityLists";

// Whether the session's entity is in list `list_key` of `section`. False
// without a server controller (or its configuration folder), a server.ini or
// the key.
bool EntityInServerList(const TZRKUserSession& session, std::string_view list_key,
                        std::string_view section = kEntityListsSection);

}  // namespace brulon
