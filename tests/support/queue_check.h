#pragma once
// The done-once check of a queue: a process's cycle runs with the final
// status write of its row refused once (a trigger on the queue table), then
// the next cycle runs normally, and what the two cycles left must be what one
// clean cycle leaves: nothing written twice, nothing missing, every row ended
// as the clean run ends it. A table of these cases, one per queue, drives it:
//
//   const TQueueCheck cases[] = {
//       {"verdano collections", {"xx_movtos_dinero"}, {"SELECT SUM(Abonos) FROM xx_programacion_de_cobros"},
//        [&] { Queue("INM_Cobros", "", workbook); }, [&] { verdano.Execute_Bulk(); }},
//   };
//   for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_database.h"

namespace brulon::test {

struct TQueueCheck {
  TQueueCheck(std::string name, std::vector<std::string> tables, std::vector<std::string> figures,
              std::function<void()> seed, std::function<void()> cycle)
      : name(std::move(name)),
        tables(std::move(tables)),
        figures(std::move(figures)),
        seed(std::move(seed)),
        cycle(std::move(cycle)) {}

  std::string name;
  // Tables whose rows the work writes: emptied before each run, their row
  // counts compared.
  std::vector<std::string> tables;
  // Further one-value SELECTs compared (amounts, stock, a status list).
  std::vector<std::string> figures;
  // Inserts the inputs (the queue rows, documents); runs on emptied tables.
  std::function<void()> seed;
  // One cycle of the process.
  std::function<void()> cycle;
  // Where the row's end is written, and which writes count as its end: an
  // UPDATE that changes `status_column` to one of `final_statuses`.
  std::string queue_table = "process";
  std::string status_column = "Status";
  std::string final_statuses = "70, 9";
  // Further condition on the refused write, in terms of NEW and OLD.
  std::string row_condition = "TRUE";
  // When set, the refused write is the one this condition (in terms of NEW
  // and OLD) names instead of an end (a record made before the end).
  std::string refused_write;
  // How many such writes are refused in a row (a process that tries an end
  // again at once needs two to reach its fallback).
  int refusals = 1;
  // A snapshot of what else the cycle leaves outside the database (files).
  std::function<std::string()> outside;
  // The refused cycle must leave what was seeded: the row's work is in the
  // unit of its end (off for a queue that keeps a step on purpose).
  bool refusal_keeps_nothing = false;
};

// What a run of `check` left, one line per table and figure.
std::string QueueSnapshot(ScratchDatabases& db, const TQueueCheck& check);

// Runs the clean cycle and the refused-then-normal pair of cycles and
// expects the same snapshot of both, and that the refusal happened.
void ExpectDoneOnce(ScratchDatabases& db, const TQueueCheck& check);

// One row that fails by its own data, queued before a good one: one cycle
// ends the bad row alone with its reason and still does the good row (and
// the processes after it). `expect` pairs a one-value SELECT with what it
// must answer after the cycle; an expected text ending in "*" is a prefix:
//
//   {"verdano collections", [&] { Queue("bad", ...); Queue("good", ...); }, [&] { verdano.Execute_Bulk(); },
//    {{"SELECT CONCAT(Status,'|',Last_Status) FROM process WHERE Id='bad'", "9|Error: *"},
//     {"SELECT Status FROM process WHERE Id='good'", "70"}}}
struct TBadRowCheck {
  std::string name;
  std::function<void()> seed;
  std::function<void()> cycle;
  std::vector<std::pair<std::string, std::string>> expect;
};

void ExpectBadRowEndsAlone(ScratchDatabases& db, const TBadRowCheck& check);

// The database goes away under a row: the first statement of the cycle that
// `event`s a row of `table` (BEFORE trigger, "INSERT" or "UPDATE", with
// `row_condition` in terms of NEW and OLD) kills its own connection, once.
// The row must still wait after that cycle (`status` answers `waiting`) and
// be ended by the next one (`ended`; a trailing "*" makes it a prefix):
//
//   {"item aliases", [&] { Queue("a1"); }, [&] { process.Execute(); }, "item_aliases", "INSERT",
//    "SELECT Status FROM process WHERE Id='a1'", "10", "70"}
//
// A read, which no trigger sees, is cut through the session's gateway
// instead: with `gateway` set, the first statement it sends whose text holds
// `table` finds its connection killed (`event` unused).
struct TAwayCheck {
  std::string name;
  std::function<void()> seed;
  std::function<void()> cycle;
  std::string table;
  std::string event;
  std::string status;
  std::string waiting;
  std::string ended;
  std::string row_condition = "TRUE";
  TZRKDatabase0* gateway = nullptr;
  // How many times the trigger cuts (a queue that retries a write piece by
  // piece meets the cut again).
  int cuts = 1;
};

void ExpectWaitsWhileTheDatabaseIsAway(ScratchDatabases& db, const TAwayCheck& check);

// The server stops dead at a moment of its cycle: the first statement that
// `gateway` would send once `at` answers true throws TServerStop, which no
// step catches, so nothing of the cycle runs after it and what its open unit
// wrote is rolled back, as at a kill. The next cycle (the server started
// again) must leave what one clean cycle leaves, as ExpectDoneOnce compares
// them (`check`'s refusal fields are unused):
//
//   ExpectSurvivesAStop(*scratch_, check, session_.ZRKDatabase(), [&](std::string_view) { return stamped; });
struct TServerStop {};
void ExpectSurvivesAStop(ScratchDatabases& db, const TQueueCheck& check, TZRKDatabase0& gateway,
                         const std::function<bool(std::string_view statement)>& at);

}  // namespace brulon::test
