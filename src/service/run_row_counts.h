#pragma once
// What an entity run did to the queue rows of its company database, read
// from the database itself before and after the run: many queues end their
// rows with statements of their own, so no shared helper sees every end.
//
// A row counts when it was waiting before the run or was made during it
// (its record id is of a second of the run, and it was not there when the
// run began): ended 70 when it now holds a
// done code (70 to 75), ended 9 when it holds 9. Waiting are the rows that
// a queue takes work from once the run is over, whoever made them. The
// waiting rows of each table are those its queues select each run, so the
// counts cost about what those selections cost.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/date_time.h"

namespace brulon {

class TZRKUserSession;

struct TRunRowCounts {
  int64_t ended_done = 0;   // now at 70 to 75
  int64_t ended_error = 0;  // now at 9
  int64_t waiting = 0;      // at a status a queue takes work from
};

class TRunRowCounter {
 public:
  // Notes the waiting rows and the first second of the run. Throws
  // std::runtime_error when the tables cannot be read.
  void Before(TZRKUserSession& session);
  // The counts of the run since Before. Throws std::runtime_error when the
  // tables cannot be read.
  TRunRowCounts After(TZRKUserSession& session) const;

 private:
  std::map<std::string, std::set<std::string>> waiting_before_;  // ids by table
  std::map<std::string, std::set<std::string>> made_before_;     // of the first second, made before the run
  TDateTime started_ = 0;
};

// ", 3 rows ended 70, 1 ended 9, 2 waiting": the part of the run's log line.
std::string RunRowCountsText(const TRunRowCounts& counts);

}  // namespace brulon
