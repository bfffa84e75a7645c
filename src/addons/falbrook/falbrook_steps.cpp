/*
 * Builds the run order as data: small factory functions fill in what steps of one kind share, and
 * BuiltInRunOrder adds each step's routine, hooks and log lines and appends it. The position in
 * the vector is the order of the work, so loading steps come first, then the older queue steps,
 * the exports and the closing steps, while the reconciliation chain is kept beside the vector. No
 * step runs while the table is built: the lambdas only pass a row's id, and for some steps its
 * company, on to the add-on's methods once a walk calls them. StepsNotBuiltNotes reads a finished
 * table and names what still has no routine.
 */
#include "addons/falbrook/falbrook_steps.h"

#include "addons/falbrook/falbrook_addon.h"

namespace brulon::falbrook {
namespace {

// Both parts become strings first, since two string views cannot be joined with +. Tag("FLB_Bank")
// gives "Taddon_falbrook_processFiles FLB_Bank".
std::string Tag(std::string_view suffix) { return std::string(kClassName) + " " + std::string(suffix); }

// A queue step of the older part of the run: the routine closes its rows.
TFalbrookStep QueueStep(std::string type, std::string routine_name, bool work_flag, std::string tag = {}) {
  // Phase and closer keep their defaults, OldProcess and Routine. A caller that builds a step for
  // another phase, or one whose row the run order closes, must overwrite them afterwards.
  TFalbrookStep step;
  step.label = type;
  step.process_type = type;
  step.routine_name = std::move(routine_name);
  step.work_flag = work_flag;
  // Without a tag of its own the step is tagged with its process type. This is why `type` is
  // copied above and not moved: it is still read here.
  step.queue_tag = tag.empty() ? Tag(type) : std::move(tag);
  return step;
}

TFalbrookStep RecordListStep(std::string label, std::string parameter0, std::string gate, TRecordList list,
                             std::string routine_name, std::string record_tag, TProgressLine progress) {
  TFalbrookStep step;
  step.label = std::move(label);
  // Both link steps get the same process type and queue tag, so only `parameter0` ("Emitidos" or
  // "Recibidos") tells their rows apart. The fill step has a type to itself and passes an empty
  // `parameter0`.
  step.process_type = list == TRecordList::IssuedFill ? "FLBCfdiFillUF" : "FLBLinkCfdi";
  step.parameter0 = std::move(parameter0);
  step.gate = std::move(gate);
  step.phase = TStepPhase::Loading;
  step.record_list = list;
  step.routine_name = std::move(routine_name);
  // One queue row stands for many CFDIs, and the routine sees one of them per call, so it cannot
  // know when the row is finished. The close is therefore left to the run order.
  step.closer = TStepCloser::AfterList;
  step.queue_tag = list == TRecordList::IssuedFill ? "A00-01" : "A01-01";
  step.record_tag = std::move(record_tag);
  step.progress = std::move(progress);
  return step;
}

// Starts from a queue step, so the routine still closes its own row, and then moves it to the
// loading phase behind a gate. The label differs from the process type here: "A00-02" takes rows
// of type "FLB_Ref".
TFalbrookStep ReferenceListStep(std::string label, std::string type, std::string gate, std::string routine_name,
                                std::string progress_text, TStepRoutine routine) {
  TFalbrookStep step = QueueStep(type, std::move(routine_name), true);
  step.label = std::move(label);
  step.gate = std::move(gate);
  step.phase = TStepPhase::Loading;
  step.routine = std::move(routine);
  // The text is captured by value because the line is composed long after this function has
  // returned. The counters are ignored; row 15 reads as the text followed by "15 ".
  step.progress = [progress_text](std::string_view id, size_t, size_t) {
    return progress_text + std::string(id) + " ";
  };
  return step;
}

// Leaves `routine` empty; the caller has to set `export_routine`, or Built() is false and the step
// is skipped. The export steps share one queue tag.
TFalbrookStep ExportStep(std::string type, std::string routine_name) {
  TFalbrookStep step = QueueStep(type, std::move(routine_name), false, Tag("Export Journals"));
  step.phase = TStepPhase::Export;
  return step;
}

}  // namespace

// The pointer leads into the vector, so a caller can change the step in place, but it is void once
// `steps` grows or the order is destroyed. An unknown label gives nullptr, and of two equal labels
// the first is found.
TFalbrookStep* TFalbrookRunOrder::Find(std::string_view label) {
  for (TFalbrookStep& step : steps)
    if (step.label == label) return &step;
  return nullptr;
}

TFalbrookRunOrder BuiltInRunOrder() {
  using Addon = Taddon_falbrook_processFiles;
  TFalbrookRunOrder order;
  // An append may move the whole vector, so a reference from emplace_back or back() holds only
  // until the next one. Each step below is completed before another is added, or is filled as a
  // local and moved in.
  std::vector<TFalbrookStep>& steps = order.steps;

  steps.push_back(RecordListStep(
      "A00-01", "", "ExecuteProcessCFDI_Xml_FillUserFields", TRecordList::IssuedFill, "CFDI_Xml_FillUserFields",
      Tag("Bulk Update Remision"), [](std::string_view, size_t done, size_t total) {
        return "A00-01 CFDI_LoadXml_FillUserFields " + std::to_string(done) + "/" + std::to_string(total);
      }));
  steps.back().routine = [](Addon& addon, const TStepCall& call) { return addon.CFDI_Xml_FillUserFields(call.id); };
  steps.push_back(ReferenceListStep(
      "A00-02", "FLB_Ref", "ExecuteProcessXls_LoadAndFill_xx_RefCfdi", "Xls_LoadAndFill_xx_RefCfdi",
      "A00-02 FLB_Ref (archivo RefCfdiyyyymmddvv):",
      [](Addon& addon, const TStepCall& call) { return addon.Xls_LoadAndFill_xx_RefCfdi(call.id); }));
  steps.push_back(ReferenceListStep(
      "A00-03", "FLB_RefEg", "ExecuteProcessXls_LoadAndFill_xx_RefCfdiEg", "Xls_LoadAndFill_xx_RefCfdiEg",
      "A00-03 FLB_Ref (archivo RefCfdiEgyyyymmddvv):",
      [](Addon& addon, const TStepCall& call) { return addon.Xls_LoadAndFill_xx_RefCfdiEg(call.id); }));
  TFalbrookStep& issued_links = steps.emplace_back(RecordListStep(
      "A01-01", "Emitidos", "ExecuteProcessCFDI_Emitidos_LinkToGlJournalsImport", TRecordList::IssuedLink,
      "CFDI_Emitidos_LinkToGlJournalsImport", Tag("A01-01"), [](std::string_view id, size_t done, size_t total) {
        // `done` counts the calls already made, so one is added: the first of 12 records shows
        // 1/12 and the last 12/12.
        return "A01-01 CFDI_Emitidos_LinkToGlJournalsImport Id:" + std::string(id) + " " + std::to_string(done + 1) +
               "/" + std::to_string(total);
      }));
  issued_links.routine = [](Addon& addon, const TStepCall& call) {
    return addon.CFDI_Emitidos_LinkToGlJournalsImport(call.id, call.company);
  };
  // The two hooks bracket the walk: the first receives the whole list of Ids before any link call,
  // the second ends what it began. They must stay a pair. The flag is false for issued CFDIs and
  // true for received ones.
  issued_links.list_begin = [](Addon& addon, const std::vector<std::string>& ids) {
    addon.BeginCfdiLinkList(ids, false);
  };
  issued_links.list_end = [](Addon& addon) { addon.EndCfdiLinkList(); };
  TFalbrookStep& received_links = steps.emplace_back(RecordListStep(
      "A01-02", "Recibidos", "ExecuteProcessCFDI_Recibidos_LinkToGlJournalsImport", TRecordList::ReceivedLink,
      "CFDI_Recibidos_LinkToGlJournalsImport", Tag("A01-02"), [](std::string_view id, size_t done, size_t total) {
        return "A01-02 Id:" + std::string(id) + " " + std::to_string(done + 1) + "/" + std::to_string(total);
      }));
  received_links.routine = [](Addon& addon, const TStepCall& call) {
    return addon.CFDI_Recibidos_LinkToGlJournalsImport(call.id, call.company);
  };
  received_links.list_begin = [](Addon& addon, const std::vector<std::string>& ids) {
    addon.BeginCfdiLinkList(ids, true);
  };
  received_links.list_end = [](Addon& addon) { addon.EndCfdiLinkList(); };

  TFalbrookStep vendor_cancel = QueueStep("FLB_CanVen", "CFDI_Cancel_Vendor", true, Tag("FLB_CanVEN"));
  // Has the company's invoice cache opened before CFDI_Cancel_Vendor is called. `log_cache_open`
  // below has a meaning only together with this flag.
  vendor_cancel.invoice_cache = true;
  vendor_cancel.log_cache_open = "FLB_CanVen open EI";
  vendor_cancel.log_before_walk = "Pre-While FLB_CanVen";
  vendor_cancel.progress = [](std::string_view id, size_t, size_t) { return "Pre-While FLB_CanVen" + std::string(id); };
  vendor_cancel.routine = [](Addon& addon, const TStepCall& call) { return addon.CFDI_Cancel_Vendor(call.id); };
  steps.push_back(std::move(vendor_cancel));
  TFalbrookStep& begbal_step = steps.emplace_back(QueueStep("FLB_BegBal", "Process_BegBalance", false));
  begbal_step.routine = [](Addon& addon, const TStepCall& call) {
    return addon.Process_BegBalance(call.id, call.company);
  };
  TFalbrookStep& endbal_step = steps.emplace_back(QueueStep("FLB_EndBal", "Process_EndBalance", false));
  endbal_step.routine = [](Addon& addon, const TStepCall& call) {
    return addon.Process_EndBalance(call.id, call.company);
  };
  TFalbrookStep& movbal_step = steps.emplace_back(QueueStep("FLB_MovBal", "Process_MovBalance", false, Tag("FLB_MovBal")));
  movbal_step.routine = [](Addon& addon, const TStepCall& call) {
    return addon.Process_MovBalance(call.id, call.company);
  };
  // Belongs to the place after FLB_MovBal, so the line comes before the work of FLB_Vir.
  steps.back().log_after_place = "Ln 263 Pasó Balanzas";
  TFalbrookStep& vir_step = steps.emplace_back(QueueStep("FLB_Vir", "Process_VirtualBalance", false, Tag("FLB_MovBal")));
  vir_step.routine = [](Addon& addon, const TStepCall& call) {
    return addon.Process_VirtualBalance(call.id, call.company);
  };
  TFalbrookStep& bank = steps.emplace_back(QueueStep("FLB_Bank", "Update_Vendors_Bank", true));
  bank.routine = [](Addon& addon, const TStepCall& call) { return addon.Update_Vendors_Bank(call.id, call.company); };
  steps.back().log_after_place = "Ln 329 Update_Vendors_Bank";
  // Stands before the exports because their rows wait while a load of their company is pending. A
  // load finished here lets them go on in the same run; placed later, it would hold them back
  // until another run.
  TFalbrookStep& auxiliary = steps.emplace_back(QueueStep("FLB_Aux1", "Xls_LoadAndFill_GlJournalsImport", true));
  auxiliary.routine = [](Addon& addon, const TStepCall& call) {
    return addon.Xls_LoadAndFill_GlJournalsImport(call.id);
  };
  TFalbrookStep& vendors = steps.emplace_back(QueueStep("FLB_Vendor", "Update_Vendors", true));
  vendors.routine = [](Addon& addon, const TStepCall& call) { return addon.Update_Vendors(call.id, call.company); };
  TFalbrookStep own_cancel = QueueStep("FLB_CanFLB", "CFDI_Cancel_FLB", true);
  own_cancel.invoice_cache = true;
  own_cancel.routine = [](Addon& addon, const TStepCall& call) { return addon.CFDI_Cancel_FLB(call.id); };
  steps.push_back(std::move(own_cancel));
  TFalbrookStep& collect = steps.emplace_back(QueueStep("FLBCollect", "CFDI_Update_Collect", true, Tag("FLB_CanVEN")));
  collect.routine = [](Addon& addon, const TStepCall& call) { return addon.CFDI_Update_Collect(call.id); };

  // The exports take the queue list itself instead of one row per call, so they are plain
  // functions in `export_routine`. One that returns false ends the run, and neither the chain nor
  // the closing steps are reached.
  TFalbrookStep single = ExportStep("FLB_GLTit", "Export_Journals");
  single.export_routine = ExportJournals;
  steps.push_back(std::move(single));
  TFalbrookStep masters = ExportStep("FLB_GLTit2", "Export_Journal_Master");
  masters.export_routine = ExportJournalMasters;
  steps.push_back(std::move(masters));
  TFalbrookStep rows = ExportStep("FLB_GLTit3", "Export_Journal_Detail");
  rows.export_routine = ExportJournalDetails;
  steps.push_back(std::move(rows));
  // Comes after FLB_GLTit2 because that step creates the rows this one works; in this order they
  // can be taken up in the same run.
  TFalbrookStep details = ExportStep("FLB_GLTit4", "Export_Journal_Detail_Script");
  details.export_routine = ExportJournalDetailScripts;
  steps.push_back(std::move(details));

  order.chain_name = "the reconciliation chain";
  order.chain = BuiltInReconciliationChain();
  // The chain is read from the add-on's own run order at the time of the call. Capturing the local
  // `order` by reference would leave a dangling reference after the return, and a copy would miss
  // later changes to the links.
  order.reconciliation_chain = [](Addon& addon) { RunReconciliationChain(addon, addon.RunOrder().chain); };

  TFalbrookStep text_cancel = QueueStep("FLB_CanTXT", "CFDI_Cancel_TXT", true);
  // Replaces the OldProcess default, without which the step would count as part of the older
  // process and depend on its switch. The closer is replaced too, as the run order closes these
  // rows by the answer.
  text_cancel.phase = TStepPhase::Closing;
  text_cancel.closer = TStepCloser::OnOk;
  text_cancel.log_before_query = "Ln 1014 Solicita Query CFDI_Cancel_TXT";
  text_cancel.log_after_query = "Ln 1017 Terminó Query CFDI_Cancel_TXT";
  text_cancel.log_after_walk = "Ln 1038 Terminó proceso CFDI_Cancel_TXT";
  text_cancel.routine = [](Addon& addon, const TStepCall& call) { return addon.CFDI_Cancel_TXT(call.id); };
  steps.push_back(std::move(text_cancel));
  TFalbrookStep fix = QueueStep("FLB_FixDes", "Fix_Journals_Descriptions", false);
  fix.phase = TStepPhase::Closing;
  fix.closer = TStepCloser::OkOrError;
  fix.log_before_query = "Ln 1044 Solicita Query Fix_Journals_Descriptions";
  fix.log_after_query = "Ln 1046 Terminó Query Fix_Journals_Descriptions";
  fix.log_after_walk = "Ln 1075 Terminó proceso Fix_Journals_Descriptions";
  fix.routine = [](Addon& addon, const TStepCall& call) {
    return addon.Fix_Journals_Descriptions(call.id, call.company);
  };
  steps.push_back(std::move(fix));
  return order;
}

// Gives no entry or exactly one, with everything missing joined in run order, steps first and the
// chain last.
std::vector<std::string> StepsNotBuiltNotes(const TFalbrookRunOrder& order) {
  std::string missing;
  for (const TFalbrookStep& step : order.steps) {
    if (step.Built()) continue;
    missing += (missing.empty() ? "" : ", ") + step.label + " (" + step.routine_name + ")";
  }
  // A chain without its function is named once as a whole, and its links are not looked at.
  // Otherwise each link not built is named on its own, with the chain's name before it.
  if (!order.reconciliation_chain) missing += (missing.empty() ? "" : ", ") + order.chain_name;
  else
    for (const std::string& link : ChainLinksNotBuilt(order.chain))
      missing += (missing.empty() ? "" : ", ") + order.chain_name + " " + link;
  if (missing.empty()) return {};
  return {std::string(kClassName) + ": steps not built yet: " + missing};
}

}  // namespace brulon::falbrook
