#pragma once
// The run order of the falbrook add-on as one table: every step with its
// queue type, its gate, the routine it hands each row to, whether it sets
// the work flag, who closes the row, its reference tag and its log lines.
// The walk of Taddon_falbrook_processFiles::Execute_Bulk reads only this
// table; a routine built later is one entry here. A step whose routine is
// empty is not part of the build: it is skipped (its rows wait at 10) and
// StepsNotBuilt names it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/falbrook/falbrook_reconciliation_chain.h"

namespace brulon {

class TQuery;
class Taddon_falbrook_processFiles;
class TZRKUserSession;

namespace falbrook {

inline constexpr std::string_view kSection = "FALBROOK";
inline constexpr std::string_view kClassName = "Taddon_falbrook_processFiles";

// What a step hands its routine: a queue row, or one CFDI of a record list.
struct TStepCall {
  std::string id;
  std::string company;
};
using TStepRoutine = std::function<std::string(Taddon_falbrook_processFiles&, const TStepCall&)>;
// An export step walks its queue list itself; false stops the run at once.
using TExportRoutine = std::function<bool(Taddon_falbrook_processFiles&, TQuery& queue)>;
using TChainRoutine = std::function<void(Taddon_falbrook_processFiles&)>;
// A record list's hooks: before its walk, with the Ids of its CFDIs; after
// it (what it throws ends the queue row at 9).
using TListBegin = std::function<void(Taddon_falbrook_processFiles&, const std::vector<std::string>& ids)>;
using TListEnd = std::function<void(Taddon_falbrook_processFiles&)>;
// A progress line before a call: the row's or record's Id, the calls made
// before this one and the number of rows or records.
using TProgressLine = std::function<std::string(std::string_view id, size_t done, size_t total)>;

enum class TStepPhase {
  Loading,     // A00-01 to A01-02: every run
  OldProcess,  // FLB_CanVen to FLBCollect: only while "ExecuteProcessOldProcess" is not "off"
  Export,      // FLB_GLTit to FLB_GLTit4
  Closing,     // FLB_CanTXT and FLB_FixDes, after the reconciliation chain
};

enum class TRecordList {
  None,           // the routine takes the queue row
  IssuedFill,     // A00-01: issued CFDIs of the year of Parameters_0, UUID in Parameters_1
  IssuedLink,     // A01-01: issued CFDIs of the year of Parameters_1, UUID in Parameters_2
  ReceivedLink,   // A01-02: received CFDI 3.x of the year of Parameters_1, UUID in Parameters_2
};

enum class TStepCloser {
  Routine,      // the routine closes its row
  AfterList,    // the run order: 70 after the record list (9 when a CFDI's routine raised)
  OnOk,         // the run order: 70 and "OK" on an "OK" answer; else as the routine left it
  OkOrError,    // the run order: "OK" 70 with Delivery_DateTime; "Error..." 9; else unchanged
};

struct TFalbrookStep {
  std::string label;                // "A00-01", "FLB_CanVen"
  std::string process_type;         // the rows' Process_Type
  std::string parameter0;           // when not empty, Parameters_0 must equal it
  std::string gate;                 // key of "FALBROOK" that must read "on" (default "on"); empty: none
  TStepPhase phase = TStepPhase::OldProcess;
  TRecordList record_list = TRecordList::None;
  std::string routine_name;         // the routine as the step table names it
  TStepRoutine routine;             // empty: not built
  TExportRoutine export_routine;    // the export steps' instead of `routine`
  TListBegin list_begin;            // record lists: empty for none
  TListEnd list_end;                // record lists: empty for none
  bool work_flag = false;           // sets vProcess_info for every row handed to the routine
  TStepCloser closer = TStepCloser::Routine;
  bool invoice_cache = false;       // the rows' company's invoice cache is opened before the call
  std::string queue_tag;            // reference tag of the queue list
  std::string record_tag;           // reference tag of the record list
  TProgressLine progress;           // before each call; empty: none
  std::string log_cache_open;       // just before the step opens an invoice cache
  std::string log_before_query;     // before the queue list is selected
  std::string log_after_query;      // after it
  std::string log_before_walk;      // after the first cache opening, before the walk
  std::string log_after_walk;       // after the walk
  std::string log_after_place;      // the run order's line after the step's place, built or not

  bool Built() const { return static_cast<bool>(routine) || static_cast<bool>(export_routine); }
};

struct TFalbrookRunOrder {
  std::vector<TFalbrookStep> steps;   // in run order, phases in the order above
  std::string chain_name;             // the reconciliation chain, between the export and the closing steps
  TChainRoutine reconciliation_chain; // empty: not built
  TReconciliationChain chain;         // the links the built-in reconciliation_chain walks

  TFalbrookStep* Find(std::string_view label);
};

// The run order of this build.
TFalbrookRunOrder BuiltInRunOrder();

// The export steps of the staged journal export: FLB_GLTit2 gives the first
// row whose master stage succeeds its FLB_GLTit4 row (false when the
// company's batches cannot be read), FLB_GLTit4 runs each of its rows. The
// rows of FLB_GLTit, FLB_GLTit2 and FLB_GLTit3 wait while an FLB_Aux1 load of
// their company is pending.
bool ExportJournalMasters(Taddon_falbrook_processFiles& addon, TQuery& queue);
// FLB_GLTit and FLB_GLTit3 work their first row's journals, at most 10,000
// and 7,000 lines a run (false when the company's batches cannot be read).
bool ExportJournals(Taddon_falbrook_processFiles& addon, TQuery& queue);
bool ExportJournalDetails(Taddon_falbrook_processFiles& addon, TQuery& queue);
bool ExportJournalDetailScripts(Taddon_falbrook_processFiles& addon, TQuery& queue);
// An auxiliary load (FLB_Aux1) of the company still pending brings lines of
// some month: a row that works a month's imported lines (the exports, the
// descriptions' fix) waits for it, with a log line under `tag`, instead of
// working the month without them, which no later row would take.
bool WaitsForAnAuxiliaryLoad(TZRKUserSession& s, std::string_view tag, const std::string& row_id,
                             const std::string& company);
// "Taddon_falbrook_processFiles: steps not built yet: FLB_BegBal (Process_BegBalance), ..."
// for the start-up log, the chain's links not built among them; empty when
// everything is built.
std::vector<std::string> StepsNotBuiltNotes(const TFalbrookRunOrder& order);

}  // namespace falbrook
}  // namespace brulon
