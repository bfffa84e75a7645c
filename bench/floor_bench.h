#pragma once
// A hot path measured against its floor: the least work that writes the same
// rows in the same units. Both start from the same seeded tables (a snapshot
// restored before every run), must leave the same rows behind (counted and
// checksummed, ids and times left out), take turns so that the load of the
// machine weighs on both alike, and are compared by their medians.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "support/scratch_database.h"

#include "median.h"

namespace brulon::bench {

// The rows a path writes into one table, compared leaving out `ignored`
// columns (record ids, ids that point to them, clock times).
struct TWrittenTable {
  std::string table;
  std::vector<std::string> ignored;
};

// The count and an order-free checksum of each table's rows, read through
// `scalar` (a query's first value, or nothing) on the database that holds them.
template <typename Scalar>
std::map<std::string, std::string> DigestRows(Scalar&& scalar, const std::vector<TWrittenTable>& tables) {
  std::map<std::string, std::string> digests;
  for (const TWrittenTable& written : tables) {
    std::string ignored = "''";
    for (const std::string& column : written.ignored) ignored += ",'" + column + "'";
    const std::string columns =
        scalar("SELECT GROUP_CONCAT(CONCAT('IFNULL(`', COLUMN_NAME, '`, ''~'')') ORDER BY "
               "ORDINAL_POSITION SEPARATOR ', ') FROM information_schema.COLUMNS WHERE "
               "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" + written.table +
               "' AND COLUMN_NAME NOT IN (" + ignored + ")")
            .value_or("");
    if (columns.empty()) {
      std::fprintf(stderr, "floor bench: table %s has no columns to compare\n", written.table.c_str());
      std::exit(1);
    }
    digests[written.table] =
        scalar("SELECT CONCAT(COUNT(*), ' rows, checksum ', COALESCE(SUM(CRC32(CONCAT_WS(0x1f, " + columns +
               "))), 0)) FROM `" + written.table + "`")
            .value_or("?");
  }
  return digests;
}

inline std::map<std::string, std::string> DigestRows(test::ScratchDatabases& db, TSchemaDatabase database,
                                                     const std::vector<TWrittenTable>& tables) {
  return DigestRows([&](const std::string& sql) { return db.Scalar(database, sql); }, tables);
}

// For benchmarks that take their turns in the benchmark library: each run
// of a pair must leave the rows the pair's first run left, else the process
// ends with 1.
class TSameRows {
 public:
  void Check(const std::string& pair, const std::string& run, std::map<std::string, std::string> rows) {
    auto [first, added] = first_.try_emplace(pair, run, rows);
    if (added || first->second.second == rows) return;
    std::fprintf(stderr, "%s: %s and %s wrote different rows\n", pair.c_str(), first->second.first.c_str(),
                 run.c_str());
    for (const auto& [table, digest] : rows)
      std::fprintf(stderr, "  %s: %s, %s\n", table.c_str(), first->second.second[table].c_str(), digest.c_str());
    std::exit(1);
  }
  void Print(const std::string& pair) const {
    auto found = first_.find(pair);
    if (found == first_.end()) return;
    for (const auto& [table, digest] : found->second.second) std::printf("  %s: %s\n", table.c_str(), digest.c_str());
  }

 private:
  std::map<std::string, std::pair<std::string, std::map<std::string, std::string>>> first_;
};

// Copies of the seeded tables in a database of their own, put back before
// every run. Dropped with the object.
class TTableSnapshot {
 public:
  TTableSnapshot(test::ScratchDatabases& db, TSchemaDatabase database, std::vector<std::string> tables)
      : db_(db), database_(database), tables_(std::move(tables)), copy_(db.Name(database) + "_snapshot") {
    std::string sql = "CREATE DATABASE `" + copy_ + "`;";
    for (const std::string& table : tables_)
      sql += "CREATE TABLE `" + copy_ + "`.`" + table + "` LIKE `" + table + "`; INSERT INTO `" + copy_ + "`.`" +
             table + "` SELECT * FROM `" + table + "`;";
    db_.Exec(database_, sql);
  }
  ~TTableSnapshot() {
    try {
      db_.Exec(database_, "DROP DATABASE IF EXISTS `" + copy_ + "`");
    } catch (...) {
    }
  }
  TTableSnapshot(const TTableSnapshot&) = delete;
  TTableSnapshot& operator=(const TTableSnapshot&) = delete;

  void Restore() {
    std::string sql;
    for (const std::string& table : tables_)
      sql += "DELETE FROM `" + table + "`; INSERT INTO `" + table + "` SELECT * FROM `" + copy_ + "`.`" + table +
             "`;";
    db_.Exec(database_, sql);
  }

 private:
  test::ScratchDatabases& db_;
  TSchemaDatabase database_;
  std::vector<std::string> tables_;
  std::string copy_;
};

struct TFloorBench {
  const char* what;                       // "1,000 collections of 2 lines"
  int repetitions = 5;
  std::function<void()> reset;            // back to the seeded rows, not timed
  std::function<void()> path;             // the project's code, timed
  std::function<void()> floor;            // the least work, timed
  std::function<std::map<std::string, std::string>()> digest;  // of the rows both write
};

// The CPU time of this thread so far, in seconds: the client's share of a run.
inline double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs both `repetitions` times, in turn and in alternating order, checks
// after each run that the path and the floor wrote the same rows, and prints
// the medians. Answers the ratio of the medians; exits 1 when the rows differ.
inline double RunAgainstFloor(const TFloorBench& bench) {
  std::vector<double> path_times, floor_times, ratios;
  std::map<std::string, std::string> path_rows, floor_rows;
  auto timed = [&](const std::function<void()>& run, std::vector<double>& times,
                   std::map<std::string, std::string>& rows) {
    bench.reset();
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    rows = bench.digest();
  };
  for (int repetition = 0; repetition < bench.repetitions; ++repetition) {
    if (repetition % 2 == 0) {
      timed(bench.path, path_times, path_rows);
      timed(bench.floor, floor_times, floor_rows);
    } else {
      timed(bench.floor, floor_times, floor_rows);
      timed(bench.path, path_times, path_rows);
    }
    if (path_rows != floor_rows) {
      std::fprintf(stderr, "%s: the path and the floor wrote different rows\n", bench.what);
      for (const auto& [table, digest] : path_rows)
        std::fprintf(stderr, "  %s: path %s, floor %s\n", table.c_str(), digest.c_str(), floor_rows[table].c_str());
      std::exit(1);
    }
    ratios.push_back(path_times.back() / floor_times.back());
  }
  const double path = Median(path_times), floor = Median(floor_times);
  std::printf("%s: path %.3f s, floor %.3f s (medians of %d), ratio to the floor %.2f (runs %.2f–%.2f)\n",
              bench.what, path, floor, bench.repetitions, path / floor,
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  for (const auto& [table, digest] : path_rows) std::printf("  %s: %s\n", table.c_str(), digest.c_str());
  return path / floor;
}

// The sizes a bench runs at: its own and ten times it, or only `--size N`.
inline std::vector<int> BenchSizes(int argc, char** argv, int size) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--size") return {std::atoi(argv[i + 1])};
  return {size, 10 * size};
}

// Logs `session` into the scratch company database as `company`, its record
// ids from `controller`.
inline void Login(test::ScratchDatabases& db, TZRKUserSession& session, TZRKServerController& controller,
                  const std::string& company) {
  db.Connect(session);
  session.SetZRKServerController(&controller);
  session.LoginEntity(db.Name(TSchemaDatabase::Company), company, "Bench", "ent1");
}

// Logs `session` in as Login does and stores the journal script of
// `type_code`: "OK" or why the script could not be stored.
inline std::string LoginWithScript(test::ScratchDatabases& db, TZRKUserSession& session,
                                   TZRKServerController& controller, const std::string& company,
                                   const std::string& type_code, const std::string& script) {
  Login(db, session, controller, company);
  return session.InsertRow("journals_config",
                           {{"id", "j1"}, {"Type_Code", Value(type_code)}, {"Company", Value(company)},
                            {"Config", Value(script)}});
}

}  // namespace brulon::bench
