#pragma once
// The fixed list of processes that one entity run works through, in order:
// 41 process rows and the add-on row with its 11 gated customer add-ons.
// Each row has the switch "ExecuteProcess_" + name in "server.ini", a
// progress text, the bulk methods it calls, and a factory that makes its
// process. A factory is empty until its process is part of the build; such a
// row is skipped after its switch is read.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/process_base.h"

namespace brulon {

using TProcessFactory = std::function<std::unique_ptr<TProcessBase>()>;

template <class TProcess>
TProcessFactory MakeProcess() {
  return [] { return std::make_unique<TProcess>(); };
}

// A database parameter that must read "on" (lower-cased, default "off").
struct TParameterGate {
  std::string_view section;
  std::string_view key;
  bool Empty() const { return section.empty(); }
};

// Some bulk methods of a row, called in order, behind an optional gate.
struct TDispatchStep {
  std::vector<TBulkMethod> calls;
  TParameterGate gate;             // empty: no parameter gate
  std::string_view timer_name;     // not empty: the runner's timer must
  int64_t timer_seconds = 0;       // have run longer than this
  std::string_view progress_text;  // written before the calls, when the step runs
};

struct TDispatchRow {
  std::string_view number;  // "8", or "42.5" for an add-on
  std::string_view name;    // switch key suffix; the class name for add-ons
  std::string_view class_name;
  std::string_view progress_text;  // written when the row runs (after its gate opened)
  TParameterGate gate;             // row 25 and the add-ons
  std::vector<TDispatchStep> steps;
  TProcessFactory factory;
};

inline constexpr std::string_view kAddonsRowName = "Addons";
inline constexpr std::string_view kAddonsProgressText = "START AddOn\u00B4s";

class TDispatchTable {
 public:
  std::vector<TDispatchRow> rows;    // rows 1 to 41
  std::vector<TDispatchRow> addons;  // the add-on table of row 42
  // What the start-up log says once about parts of built processes that
  // are missing (a hook nothing registered).
  std::vector<std::string> notes;

  // The row or add-on of that name (case-sensitive), or nullptr.
  TDispatchRow* Find(std::string_view name);
  // Sets the factory of a row or add-on; throws std::invalid_argument for
  // an unknown name.
  void SetFactory(std::string_view name, TProcessFactory factory);
  // Names of the rows and add-ons whose process is not part of the build.
  std::vector<std::string> RowsNotBuilt() const;
};

// The table with the factories of every process that this build holds.
TDispatchTable BuiltInDispatchTable();

}  // namespace brulon
