#pragma once
// Seeded company and global rows for the CFDI INI builders, a session on
// the scratch databases, and readers of the built documents.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"

namespace brulon::test {

enum class TIniVersion { V33, V40 };

class CfdiIniTest : public ScratchDatabaseTest {
 protected:
  void SetUp() override;

  void Exec(const std::string& sql);
  void ExecGlobal(const std::string& sql);
  // The decoded document of the builder of `version` for the document `id`.
  std::string Build(TIniVersion version, std::string_view id);
  // The failure of a build: "<status> <code> <message>", or "no failure".
  std::string Failure(TIniVersion version, std::string_view id);

  TZRKUserSession session_;
  TZRKServerController controller_;
};

// The lines of section `name` (without its header and its empty line);
// empty when the document has no such section.
std::vector<std::string> SectionLines(const std::string& ini, std::string_view name);
// The value of the first `key` of section `name`; nullopt when absent.
std::optional<std::string> IniValue(const std::string& ini, std::string_view name, std::string_view key);
// The section names in document order.
std::vector<std::string> SectionNames(const std::string& ini);

// Compares with tests/cfdi/ini/golden/<name> byte for byte, or rewrites it
// when BRULON_UPDATE_GOLDEN=1. Empty on a match, else what differs.
std::string CheckGolden(const std::string& name, const std::string& actual);

}  // namespace brulon::test
