#pragma once
// The statutory payroll tables of db/statutory/payroll_tables.sql, loaded
// into the scratch global database and read back through the payroll's own
// reader.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "db/user_session.h"
#include "payroll/payroll_tables.h"
#include "support/scratch_database.h"

namespace brulon::test {

inline void LoadStatutorySeed(ScratchDatabases& scratch) {
  std::ifstream in(std::filesystem::path(BRULON_SOURCE_DIR) / "db/statutory/payroll_tables.sql");
  std::stringstream text;
  text << in.rdbuf();
  scratch.Exec(TSchemaDatabase::Global, text.str());
}

inline const TPayrollStatutoryTables& SeededTables(ScratchDatabases& scratch) {
  static const TPayrollStatutoryTables tables = [&] {
    LoadStatutorySeed(scratch);
    TZRKUserSession session;
    scratch.Connect(session);
    return TPayrollStatutoryTables::Load(session);
  }();
  return tables;
}

}  // namespace brulon::test
