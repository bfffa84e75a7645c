// The keyword table as data and the built-in commands.
#include "utilities/utility_commands.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "base/numbers.h"
#include "base/regional_format.h"
#include "cfdi/emission/cfdi_emission.h"
#include "cfdi/extract/item_aliases.h"
#include "cfdi/extract/process_cfdis.h"
#include "payroll/process_payroll.h"
#include "cfdi/pac/process_cfdi_cancel.h"
#include "treasury/process_treasury.h"
#include "econta/multi_currencies.h"
#include "import/external_data_import.h"
#include "import/process_import_bk002.h"
#include "import/process_import_data_files.h"
#include "utilities/process_utilities.h"

namespace brulon {
namespace {

// Builds one table row with its command left empty. The two string views are stored as they come,
// without a copy of the text, so callers must pass literals or other text that outlives the table.
// The flags ends_in_unit and marks_before_end are not set here; UtilityKeywordTable sets them
// afterwards by number.
TUtilityKeyword Entry(int number, std::vector<std::string> keywords, std::string_view arguments, TClosingRule rule,
                      std::string_view runs, bool needs_extraction = false) {
  TUtilityKeyword entry;
  entry.number = number;
  entry.keywords = std::move(keywords);
  entry.arguments = arguments;
  entry.rule = rule;
  entry.runs = runs;
  entry.needs_extraction = needs_extraction;
  return entry;
}

// A command that is a member of TProcessUtilities taking the row's Id.
template <std::string (TProcessUtilities::*Method)(const std::string&)>
TUtilityCommand ById() {
  // The method is a template argument, so the lambda captures nothing and holds no object. It runs
  // on the dispatcher's own process object, while the helpers below make a fresh object for each
  // row.
  return [](TProcessUtilities& process, const TUtilityRow& row) { return (process.*Method)(row.id); };
}

// A bank statement command of TProcessTreasury taking the row's Id, on the
// dispatcher's session.
template <std::string (TProcessTreasury::*Method)(const std::string&)>
TUtilityCommand TreasuryById() {
  return [](TProcessUtilities& process, const TUtilityRow& row) {
    // The treasury object lives for this one call, so nothing it holds passes from one row to the
    // next. It must be given the session before the method runs, so that its work goes through the
    // same session as the dispatcher's.
    TProcessTreasury treasury;
    treasury.SetZRKUserSession(process.ZRKUserSession());
    return (treasury.*Method)(row.id);
  };
}

// A command of the multi-currency process, made for the row.
template <std::string (TprocessMultiCurrencies::*Method)(const std::string&)>
TUtilityCommand MultiCurrenciesById() {
  return [](TProcessUtilities& process, const TUtilityRow& row) {
    // Built anew for each row, so no state of one exchange update reaches another.
    TprocessMultiCurrencies currencies;
    currencies.SetZRKUserSession(process.ZRKUserSession());
    return (currencies.*Method)(row.id);
  };
}

// A command of the payroll process, made for the row.
template <std::string (TProcessPayroll::*Method)(const std::string&)>
TUtilityCommand PayrollById() {
  return [](TProcessUtilities& process, const TUtilityRow& row) {
    TProcessPayroll payroll;
    // Handed over before the method is called; the payroll object is created without a session of
    // its own.
    payroll.SetZRKUserSession(process.ZRKUserSession());
    return (payroll.*Method)(row.id);
  };
}

}  // namespace

// Compares entry by entry, and within an entry keyword by keyword. "Process-Off" gives entry 17,
// the same as "Process-On", while "open-gl" gives nullptr because case counts. The pointer leads
// into the entries vector: it ends with the table and may dangle once entries are added or
// removed.
const TUtilityKeyword* TUtilityCommandTable::Find(std::string_view keyword) const {
  for (const TUtilityKeyword& entry : entries)
    for (const std::string& candidate : entry.keywords)
      if (candidate == keyword) return &entry;
  return nullptr;
}

// Finds the slot by its number and not by its position, so entries may be reordered freely. A
// second call for the same number replaces the earlier command. If two entries shared a number,
// the first would get the command and the second would stay empty.
void TUtilityCommandTable::SetCommand(int number, TUtilityCommand command) {
  for (TUtilityKeyword& entry : entries)
    if (entry.number == number) {
      entry.command = std::move(command);
      return;
    }
  // Reached when no entry matched, for example for 67. A wrong number thus shows while the table
  // is being built and not when a row arrives.
  throw std::invalid_argument("No utility command number " + std::to_string(number));
}

// Lists the entries first and then derives two flags from their numbers. The number is the link
// between an entry, the kInUnit set and the SetCommand calls in BuiltInUtilityCommands, so a
// renumbered entry must be changed in all three. Position matters to Find alone, which takes the
// first match. The closing rule must fit what the command does with its row: under A and B the
// command closes the row itself, under D the answer decides between 70 and 9.
TUtilityCommandTable UtilityKeywordTable() {
  TUtilityCommandTable table;
  table.entries = {
      Entry(1, {"SYNCBRNGLAUX"}, "Id", TClosingRule::A, "catalogue sync into the GL auxiliaries"),
      Entry(2, {"FILLTAXES"}, "Company", TClosingRule::I, "tax id fill of document lines"),
      Entry(3, {"PSI-CALC-IVA-IEPS-ISR"}, "Company, P1, P2, P3", TClosingRule::E, "tax totals recalculation"),
      Entry(4, {"APPLY-PP-PI"}, "Company, P1, Status, Id, P2, P3", TClosingRule::B, "payment totals of posted documents, in stages"),
      Entry(5, {"Test-Thread"}, "Id", TClosingRule::C, "worker-thread test"),
      Entry(6, {"Test-Runing"}, "Id", TClosingRule::C, "server and database test"),
      Entry(7, {"Open-GL"}, "Id", TClosingRule::B, "reopen a journal"),
      Entry(8, {"Open-EX"}, "Id", TClosingRule::A, "reopen an expense document"),
      Entry(9, {"Open-PY"}, "Id", TClosingRule::A, "reopen a paycheck"),
      Entry(10, {"Change-EX"}, "Id", TClosingRule::A, "change the status of expense documents"),
      Entry(11, {"Open-PS"}, "Id", TClosingRule::A, "reopen a purchase or sales document"),
      Entry(12, {"Change-PS"}, "Id", TClosingRule::A, "change the status of purchase or sales documents"),
      Entry(13, {"Approve-TPC"}, "Id", TClosingRule::D, "TProcessTreasury.ApproveTCP"),
      Entry(14, {"Open-TPC"}, "Id", TClosingRule::A, "reopen a treasury document"),
      Entry(15, {"Clean-TaxId"}, "Id", TClosingRule::C, "tax id clean-up of contacts"),
      Entry(16, {"Approve-PS"}, "Id", TClosingRule::D, "approve purchase or sales documents"),
      Entry(17, {"Process-On", "Process-Off"}, "Id", TClosingRule::C, "process server switch"),
      Entry(18, {"DeleteJETransactions"}, "Id", TClosingRule::C, "delete lines of reversed journals"),
      Entry(19, {"Clear-Balance"}, "Id", TClosingRule::C, "clear a year's balances for re-posting"),
      Entry(20, {"CFDIsUpdateNomina"}, "Id", TClosingRule::C, "payroll complement refresh", true),
      Entry(21, {"CFDIsUpdateCombustibles"}, "Id", TClosingRule::C, "fuel complement refresh", true),
      Entry(22, {"CFDIsUpdateComplementoPago"}, "Id", TClosingRule::D, "TProcessCFDIs.CFDIs_Update_ComplementoPago_Bulk"),
      Entry(23, {"CFDIsUpdateRelacionados"}, "Id", TClosingRule::D, "TProcessCFDIs.CFDIs_Update_Relacionados_Bulk"),
      Entry(24, {"CFDIsUpdateSumarizadoCombustibles"}, "Id", TClosingRule::F, "fuel concept summaries"),
      Entry(25, {"Calcula_Cuotas_Combustibles"}, "Id", TClosingRule::F, "fuel stimulus quotas"),
      Entry(26, {"CFDIsUpdateCombustibleInvoiceDetail"}, "Id", TClosingRule::C, "fuel concepts from invoice lines"),
      Entry(27, {"CFDIsUpdateValesDespensa"}, "Id", TClosingRule::C, "meal-voucher complement refresh", true),
      Entry(28, {"CFDIsUpdateTaxes"}, "Id", TClosingRule::D, "CFDI tax refresh", true),
      Entry(29, {"GLYearEnd"}, "Id", TClosingRule::D, "year-opening journal"),
      Entry(30, {"GLYearEndEarning"}, "Id", TClosingRule::D, "year-closing earnings journal"),
      Entry(31, {"UploadBlackListSAT69B"}, "Id", TClosingRule::D, "load the SAT 69-B list"),
      Entry(32, {"MarkBlackListSAT69B"}, "Id", TClosingRule::D, "mark CFDIs of listed taxpayers"),
      Entry(33, {"Fill_BlackList_Table"}, "Id", TClosingRule::D, "fill the company's blacklist table"),
      Entry(34, {"SAT_BlackList_Table"}, "Id", TClosingRule::D, "blacklist dates from the SAT list"),
      Entry(35, {"SAT_CFD22Listado"}, "Id", TClosingRule::D, "monthly CFD 2.2 SAT report"),
      Entry(36, {"ADD_XML_ALIAS_CODE"}, "Id", TClosingRule::G, "TprocessItems.Execute_XML_Alias_bulk"),
      Entry(37, {"FILL_PURCHASES_SALES_ITEMS_ALIAS"}, "Id", TClosingRule::G, "TprocessItems.Fill_Purchases_Item_Alias"),
      Entry(38, {"GLReportingExchange"}, "Id", TClosingRule::D, "TprocessGLEntryJournals.UpdateGLReportingExchange"),
      Entry(39, {"GLRenumbering"}, "Id", TClosingRule::D, "TprocessGLEntryJournals.GL_Renumbering"),
      Entry(40, {"UpdateCurrencyExchange"}, "Id", TClosingRule::D, "TprocessMultiCurrencies.UpdateCurrencyExchangePS"),
      Entry(41, {"CopyJournals"}, "Id", TClosingRule::D, "copy a year's journals between databases"),
      Entry(42, {"MOVIMIENTOS_SUA_IMSS"}, "Id", TClosingRule::D, "TProcessPayroll.Modificaciones_SUA_IMSS_File"),
      Entry(43, {"ALTA_IMSS"}, "Id", TClosingRule::D, "TProcessPayroll.AltaIMSS_File"),
      Entry(44, {"BAJA_IMSS"}, "Id", TClosingRule::D, "TProcessPayroll.BajaIMSS_File"),
      Entry(45, {"MODIFICACION_IMSS"}, "Id", TClosingRule::D, "TProcessPayroll.ModificacionIMSS_File"),
      Entry(46, {"MODIFICACION_SALARIOS"}, "Id", TClosingRule::D, "TProcessPayroll.Wage_modification_process"),
      Entry(47, {"Calcula_SDI"}, "Id", TClosingRule::D, "TProcessPayroll.Execute_Bulk_Employee_SDI"),
      Entry(48, {"CreatePayRollFromCFDIs"}, "Id", TClosingRule::D, "TProcessPayroll.Execute_CreatePayRollFromCFDIs"),
      Entry(49, {"UpdateEmployeeCostCenter"}, "Id", TClosingRule::D, "TProcessPayroll.UpdateEmployeeCostCenter"),
      Entry(50, {"CreatePayRollJournal"}, "Id", TClosingRule::D, "TProcessPayroll.CreatePayRollJournals"),
      Entry(51, {"Calc_Balance_Statement"}, "Id", TClosingRule::D, "TProcessTreasury.Treasury_Calc_Balance_Statement"),
      Entry(52, {"TreasuryPayOffAdjustment"}, "TypeDoc = P1, Amount = P2 as a decimal amount, Treasury_Our_Account = P3, Company", TClosingRule::D, "TProcessTreasury.Treasury_PayOff_Adjustment"),
      Entry(53, {"Treasury_Statement"}, "Id", TClosingRule::D, "TProcessTreasury.Treasury_Statement_Process"),
      Entry(54, {"Treasury_Commissions"}, "Id", TClosingRule::D, "TProcessTreasury.Treasury_GL_Commissions"),
      Entry(55, {"Treasury_Interest_Income"}, "Id", TClosingRule::D, "TProcessTreasury.Treasury_GL_Interest_Income"),
      Entry(56, {"Treasury_Investment_WithDrawal"}, "Id", TClosingRule::D, "TProcessTreasury.Treasury_GL_Investment_WithDrawal"),
      Entry(57, {"Statement_Link_Documents"}, "Id", TClosingRule::D, "TProcessTreasury.Treasury_Statement_Contact"),
      Entry(58, {"Statement_Link_Amount_Documents"}, "Id", TClosingRule::D, "TProcessTreasury.Treasury_Statement_Amount_Documents"),
      Entry(59, {"UpdateTableCurrenciesExchanges"}, "Id", TClosingRule::D, "TprocessMultiCurrencies.UpdateTableCurrenciesExchanges"),
      Entry(60, {"StatusWSSAT"}, "Id", TClosingRule::D, "TProcessCfdiCancel.ExecuteConsultaCfdiSAT_WS_Bulk"),
      Entry(61, {"ImportPurchasesSalesLayout"}, "Id", TClosingRule::D, "TprocessImportDataFiles.ImportPurchasesSalesLayout"),
      Entry(62, {"GL-SumDebitsCredits"}, "Id", TClosingRule::D, "TprocessGLEntryJournals.Execute_Bulk_GLMasterDebitsCredits"),
      Entry(63, {"ReSendCfdiMails"}, "ADateTimeFrom = P1, ADateTimeTo = P2", TClosingRule::H, "TProcessCfdiEmission.ReSendCfdiMails"),
      // Closed by D: its answer says whether the documents were recalculated.
      Entry(64, {"TrRecalculate"}, "Company, P1", TClosingRule::D, "treasury recalculation"),
      Entry(65, {"ImportExternalData"}, "the session, P1 (batch), P2 (kind)", TClosingRule::H, "ImportExternalData"),
      Entry(66, {"ImportExternalDataBk002"}, "Id, the session", TClosingRule::B, "TProcessImportBK002.Execute1"),
  };
  // These commands write the database alone and end in the unit of their
  // work. The others write their work before their row's end, and a row
  // whose end is refused waits and runs again: the worker-thread test shows
  // its beats while it runs and the journal copy its count while it copies;
  // the approvals, the SAT status queries, the mails and the recalculation
  // have a peer act on what they ask, which no rollback takes back (approved
  // and recalculated documents leave the selection of a retry); the paid
  // totals and the diesel quotas keep their stage on the row; the fuel
  // summaries, the aliases and the paychecks from CFDIs mark what they took.
  static const std::set<int> kInUnit = {1,  2,  3,  6,  7,  8,  9,  10, 11, 12, 14, 15, 17, 18, 19, 20, 21,
                                        22, 23, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 38, 39, 40, 42, 43,
                                        44, 45, 46, 47, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 61, 62,
                                        65, 66};
  // Membership in kInUnit is the sole source of ends_in_unit, so a new entry left out of the set
  // has its work written apart from its row's end. Entry 3 is in the set and gets true; entry 4 is
  // not and gets false.
  for (TUtilityKeyword& entry : table.entries) {
    entry.ends_in_unit = kInUnit.count(entry.number) > 0;
    // The mails of a period go once, whatever becomes of the row's end.
    entry.marks_before_end = entry.number == 63;
  }
  // Still without commands: every slot is empty until SetCommand fills it.
  return table;
}

// Takes the bare keyword table and gives each of the 66 entries its command. A command receives
// the process object and the row values, and the text it returns is the answer that the entry's
// closing rule works on. Most slots need the row's Id alone and use the helper templates; those
// with other arguments or classes have a lambda of their own. Exceptions are not caught in these
// wrappers, so they pass on to whoever runs the command.
TUtilityCommandTable BuiltInUtilityCommands() {
  TUtilityCommandTable table = UtilityKeywordTable();
  // The issues that build a command set its slot here.
  table.SetCommand(1, ById<&TProcessUtilities::SyncBrulon_to_QEX_GL_AUx>());
  // Works on the whole company: neither the row's Id nor its parameters narrow the documents.
  table.SetCommand(2, [](TProcessUtilities& process, const TUtilityRow& row) {
    return process.FillSalesTax(row.company);
  });
  // P1 is the document type code, P2 the first day and P3 the last day, which is included. An
  // unreadable date comes back as the answer; being no "OK", it closes the row with 9 under rule
  // E.
  table.SetCommand(3, [](TProcessUtilities& process, const TUtilityRow& row) {
    return process.CalcIVA_IEPS_ISR(row.company, row.p1, row.p2, row.p3);
  });
  // The arguments are not in the row's order: status and Id stand between P1 and P2. Several of
  // them are plain strings, so a swapped pair would still compile.
  table.SetCommand(4, [](TProcessUtilities& process, const TUtilityRow& row) {
    return process.ApplyPP_to_PI(row.company, row.p1, row.status, row.id, row.p2, row.p3);
  });
  // Outside kInUnit, unlike the server and database test in the next slot, because its progress
  // has to be visible while it still runs.
  table.SetCommand(5, ById<&TProcessUtilities::Test_Thread>());
  table.SetCommand(6, ById<&TProcessUtilities::Test_Runing>());
  table.SetCommand(7, ById<&TProcessUtilities::Open_GL>());
  table.SetCommand(8, ById<&TProcessUtilities::Open_EX>());
  table.SetCommand(9, ById<&TProcessUtilities::Open_PY>());
  table.SetCommand(10, ById<&TProcessUtilities::Change_EX>());
  table.SetCommand(11, ById<&TProcessUtilities::Open_PS>());
  table.SetCommand(12, ById<&TProcessUtilities::Change_PS>());
  // Approving is a method of TProcessTreasury, while reopening in slot 14 belongs to
  // TProcessUtilities; hence the different helper.
  table.SetCommand(13, TreasuryById<&TProcessTreasury::ApproveTCP>());
  table.SetCommand(14, ById<&TProcessUtilities::Open_TPC>());
  table.SetCommand(15, ById<&TProcessUtilities::Clean_TaxId>());
  // Kept out of kInUnit, as is slot 13: a peer acts on the approval, and a rollback could not take
  // that back.
  table.SetCommand(16, ById<&TProcessUtilities::Approve_PS>());
  // Serves both "Process-On" and "Process-Off". The keyword is not passed on, just the Id, so the
  // method has to find out from the row which of the two was asked.
  table.SetCommand(17, ById<&TProcessUtilities::Process_OnOff>());
  table.SetCommand(18, ById<&TProcessUtilities::Delete_JE_Transactions>());
  table.SetCommand(19, ById<&TProcessUtilities::Clear_Balance>());
  table.SetCommand(20, ById<&TProcessUtilities::CFDIs_Update_Nomina>());
  table.SetCommand(21, ById<&TProcessUtilities::CFDIs_Update_Combustibles>());
  // TProcessCFDIs has no helper template, so this slot and the next make the object, lend it the
  // session and call it themselves. Neither entry has needs_extraction set, so they also run in a
  // process without the CFDI extraction.
  table.SetCommand(22, [](TProcessUtilities& process, const TUtilityRow& row) {
    TProcessCFDIs cfdis;
    cfdis.SetZRKUserSession(process.ZRKUserSession());
    return cfdis.CFDIs_Update_ComplementoPago_Bulk(row.id);
  });
  table.SetCommand(23, [](TProcessUtilities& process, const TUtilityRow& row) {
    TProcessCFDIs cfdis;
    cfdis.SetZRKUserSession(process.ZRKUserSession());
    return cfdis.CFDIs_Update_Relacionados_Bulk(row.id);
  });
  // Under rule F, which also holds for slot 25, the wording of the answer matters: "OK..." ends
  // the row at 70, "Error..." at 9, and any other text leaves it pending.
  table.SetCommand(24, ById<&TProcessUtilities::CFDIs_Update_SumarizadoComplementoGasolina>());
  table.SetCommand(25, ById<&TProcessUtilities::CFDIs_Calcula_Cuotas_Combustibles>());
  table.SetCommand(26, ById<&TProcessUtilities::CFDIs_Update_SumarizadoGasolinaInvoiceDetail>());
  table.SetCommand(27, ById<&TProcessUtilities::CFDIs_Update_ValesDespensa>());
  // One of the four entries flagged needs_extraction, with 20, 21 and 27; it runs when the process
  // has a CFDI extraction.
  table.SetCommand(28, ById<&TProcessUtilities::CFDIs_Update_Taxes>());
  table.SetCommand(31, ById<&TProcessUtilities::UploadBlackListSAT69B>());
  table.SetCommand(32, ById<&TProcessUtilities::MarkBlackListSAT69B>());
  table.SetCommand(33, ById<&TProcessUtilities::Fill_BlackList_Table>());
  table.SetCommand(34, ById<&TProcessUtilities::SAT_BlackList_Table>());
  table.SetCommand(35, ById<&TProcessUtilities::CFD22_SATReporteListado>());
  // Slots 29 and 30 are set after 35 without effect, since SetCommand looks the number up.
  table.SetCommand(29, ById<&TProcessUtilities::GL_YearEnd>());
  table.SetCommand(30, ById<&TProcessUtilities::GL_YearEndEarning>());
  // The alias operations close their row themselves.
  table.SetCommand(36, [](TProcessUtilities& process, const TUtilityRow& row) {
    TprocessItems items;
    items.SetZRKUserSession(process.ZRKUserSession());
    return items.Execute_XML_Alias_bulk(row.id);
  });
  // Rule G adds just Delivery_DateTime to the row, so the status must already be written when this
  // returns.
  table.SetCommand(37, [](TProcessUtilities& process, const TUtilityRow& row) {
    TprocessItems items;
    items.SetZRKUserSession(process.ZRKUserSession());
    return items.Fill_Purchases_Item_Alias(row.id);
  });
  // The entry's runs text names TprocessGLEntryJournals, but the call goes through a member of
  // TProcessUtilities, as in slots 39 and 62. The text plays no part in choosing the command.
  table.SetCommand(38, ById<&TProcessUtilities::GLReportingExchange>());
  table.SetCommand(39, ById<&TProcessUtilities::GLRenumbering>());
  table.SetCommand(40, MultiCurrenciesById<&TprocessMultiCurrencies::UpdateCurrencyExchangePS>());
  // Not in kInUnit, so that the count of copied journals can be seen during the copy.
  table.SetCommand(41, ById<&TProcessUtilities::CopyJournals>());
  table.SetCommand(42, PayrollById<&TProcessPayroll::Modificaciones_SUA_IMSS_File>());
  table.SetCommand(43, PayrollById<&TProcessPayroll::AltaIMSS_File>());
  table.SetCommand(44, PayrollById<&TProcessPayroll::BajaIMSS_File>());
  table.SetCommand(45, PayrollById<&TProcessPayroll::ModificacionIMSS_File>());
  table.SetCommand(46, PayrollById<&TProcessPayroll::Wage_modification_process>());
  table.SetCommand(47, PayrollById<&TProcessPayroll::Execute_Bulk_Employee_SDI>());
  // The one payroll command among 42 to 50 that is outside kInUnit: it marks the CFDIs it took, so
  // a row that runs again can tell them from the rest.
  table.SetCommand(48, PayrollById<&TProcessPayroll::Execute_CreatePayRollFromCFDIs>());
  table.SetCommand(49, PayrollById<&TProcessPayroll::UpdateEmployeeCostCenter>());
  table.SetCommand(50, PayrollById<&TProcessPayroll::CreatePayRollJournals>());
  table.SetCommand(51, TreasuryById<&TProcessTreasury::Treasury_Calc_Balance_Statement>());
  table.SetCommand(52, [](TProcessUtilities& process, const TUtilityRow& row) {
    // The amount as people write it ("1,000.50"); anything else is refused, not read as 0.
    const std::optional<std::string> number = RegionalNumberText(row.p2);
    // Either step can come back empty: the text may not read as a regional number, or the number
    // may not fit a TCurrency. Both cases end in the same refusal below, and "1,000.50" goes on as
    // the amount 1000.50.
    const std::optional<TCurrency> amount = number ? TCurrency::FromText(*number) : std::nullopt;
    // Returns before the treasury object exists, so a refused amount writes no adjustment. The
    // text does not begin with "OK", so rule D closes the row with 9 and keeps the message as its
    // answer.
    if (!amount) return "Error: Importe inválido: " + row.p2;
    TProcessTreasury treasury;
    treasury.SetZRKUserSession(process.ZRKUserSession());
    // The company goes last, after the account from P3, although the other company commands take
    // it first.
    return treasury.Treasury_PayOff_Adjustment(row.p1, *amount, row.p3, row.company);
  });
  table.SetCommand(53, TreasuryById<&TProcessTreasury::Treasury_Statement_Process>());
  table.SetCommand(54, TreasuryById<&TProcessTreasury::Treasury_GL_Commissions>());
  table.SetCommand(55, TreasuryById<&TProcessTreasury::Treasury_GL_Interest_Income>());
  table.SetCommand(56, TreasuryById<&TProcessTreasury::Treasury_GL_Investment_WithDrawal>());
  table.SetCommand(57, TreasuryById<&TProcessTreasury::Treasury_Statement_Contact>());
  table.SetCommand(58, TreasuryById<&TProcessTreasury::Treasury_Statement_Amount_Documents>());
  table.SetCommand(59, MultiCurrenciesById<&TprocessMultiCurrencies::UpdateTableCurrenciesExchanges>());
  // Stays out of kInUnit because the SAT status queries are answered by a peer outside the
  // database.
  table.SetCommand(60, [](TProcessUtilities& process, const TUtilityRow& row) {
    TProcessCfdiCancel cancel;
    cancel.SetZRKUserSession(process.ZRKUserSession());
    return cancel.ExecuteConsultaCfdiSAT_WS_Bulk(row.id);
  });
  table.SetCommand(61, [](TProcessUtilities& process, const TUtilityRow& row) {
    // Made for the one row, like the other process objects, and given the session before the
    // import starts.
    TprocessImportDataFiles import;
    import.SetZRKUserSession(process.ZRKUserSession());
    return import.ImportPurchasesSalesLayout(row.id);
  });
  table.SetCommand(62, ById<&TProcessUtilities::GLSumDebitsCredits>());
  // P1 and P2 go on as plain text, the start and end of the period. This is the one entry with
  // marks_before_end: after the answer the row is marked, and if its end then fails, the next
  // cycle ends the row without sending the mails again. Rule H suits this because it closes at 70
  // without reading the answer.
  table.SetCommand(63, [](TProcessUtilities& process, const TUtilityRow& row) {
    TProcessCfdiEmission emission;
    emission.SetZRKUserSession(process.ZRKUserSession());
    return emission.ReSendCfdiMails(row.p1, row.p2);
  });
  // P1 is handed over, but Treasury_ReCalculate ignores it and takes the documents in Status 5. It
  // goes on after a failed document and answers with the first failure, so a single failed call
  // closes the row with 9 under rule D.
  table.SetCommand(64, [](TProcessUtilities& process, const TUtilityRow& row) {
    return process.Treasury_ReCalculate(row.company, row.p1);
  });
  // The outcome of each staged row is its tag; the row itself ends at 70.
  table.SetCommand(65, [](TProcessUtilities& process, const TUtilityRow& row) {
    // The session is dereferenced, so the process must have one by now. The fixed "OK" means that,
    // short of an exception, the row ends at 70 even when some staged rows were not imported.
    ImportExternalData(*process.ZRKUserSession(), row.p1, row.p2);
    return std::string("OK");
  });
  table.SetCommand(66, [](TProcessUtilities& process, const TUtilityRow& row) {
    // Takes the session as an argument and not through SetZRKUserSession. The command closes its
    // own row, and rule B does not look at the answer, so the "OK" below merely satisfies the
    // command's signature.
    TProcessImportBK002().Execute1(row.id, *process.ZRKUserSession());
    return std::string("OK");
  });
  return table;
}

}  // namespace brulon
