#include "db/entity_lists.h"

#include <filesystem>
#include <string>

#include "base/ini_files.h"
#include "base/strings.h"
#include "db/server_controller.h"
#include "db/user_session.h"

namespace brulon {

bool EntityInServerList(const TZRKUserSession& session, std::string_view list_key, std::string_view section) {
  const TZRKServerController* controller = session.ZRKServerController();
  if (!controller || controller->ConfigDirectory().empty() || session.EntityId().empty()) return false;
  const std::filesystem::path server_ini = std::filesystem::path(controller->ConfigDirectory()) / "server.ini";
  const std::string list = IniFileReadString(server_ini, section, list_key, "");
  for (const std::string& id : SplitByDelimiters(list, " ,\t"))
    if (id == session.EntityId()) return true;
  return false;
}

}  // namespace brulon
