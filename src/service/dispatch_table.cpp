/*
 * Builds the table that tells an entity run which processes to work through, in which order,
 * behind which gates and timers, and how to make each one. The rows are first laid down as plain
 * data with empty factories; each factory is then attached by looking up its row's name, so the
 * two meet only through that text. Building the table also registers hooks of other modules and
 * gathers notes for the start-up log. The process dealer builds it when its settings bring no
 * table, logs the rows without a factory and the notes at its first start, and shares the table
 * with its entity workers.
 */
#include "service/dispatch_table.h"

#include <stdexcept>

#include "addons/denmoral/addon_Denmoral_processUtilities.h"
#include "addons/falbrook/falbrook_addon.h"
#include "addons/kessa/addon_kessa_processFiles.h"
#include "addons/morvel/addon_Morvel_processUtilities.h"
#include "addons/norvanta/addon_norvanta_processFiles.h"
#include "addons/quorin/addon_quorin_processFiles.h"
#include "addons/tullo/addon_tullo_processFiles.h"
#include "addons/ushk/addon_ushk_processUtilities.h"
#include "addons/ytr/addon_ytr_processCFDIs.h"
#include "addons/verdano/addon_verdano_processFiles.h"
#include "addons/zimzam/addon_Zimzam_processUtilities.h"
#include "cfdi/emission/cfdi_emission.h"
#include "cfdi/extract/process_cfdis.h"
#include "cfdi/extract/process_cfdis_to_si_pi.h"
#include "cfdi/inbox/cfdi_download.h"
#include "cfdi/inbox/inbox_hand_off.h"
#include "cfdi/inbox/inbox_send_to_einvoice.h"
#include "cfdi/inbox/inbox_upload.h"
#include "cfdi/inbox/received_validation.h"
#include "cfdi/inbox/sat_mass_download.h"
#include "cfdi/ini/cfdi_ini_document.h"
#include "cfdi/ini/ini_files_intake.h"
#include "cfdi/ini/ps_ini_create.h"
#include "cfdi/pac/process_cfdi_cancel.h"
#include "cfdi/pac/process_retentions_emission.h"
#include "cfdi/pac/process_retentions_invoices.h"
#include "documents/document_posting.h"
#include "documents/fixed_assets_items.h"
#include "documents/inventory_assignment.h"
#include "documents/inventory_transaction.h"
#include "documents/reserved_inventory.h"
#include "documents/sales_invoice_ini.h"
#include "documents/sales_invoices.h"
#include "econta/econta_process.h"
#include "econta/multi_currencies.h"
#include "import/process_import_data_files.h"
#include "import/process_import_layout.h"
#include "ledger/external_auxiliaries.h"
#include "ledger/gl_csv_export.h"
#include "ledger/gl_reports.h"
#include "ledger/journal_posting.h"
#include "payroll/process_payroll.h"
#include "treasury/process_treasury.h"
#include "treasury/sat_payments.h"
#include "treasury/treasury_statement_balance.h"
#include "utilities/process_utilities.h"
#include "waybill/process_carta_porte.h"

namespace brulon {
namespace {

// A row whose only step calls `calls` in order.
TDispatchRow Row(std::string_view number, std::string_view name, std::string_view progress_text,
                 std::string_view class_name, std::vector<TBulkMethod> calls = {&TProcessBase::Execute_Bulk}) {
  // The row keeps the four texts as string_views and copies nothing, so callers must pass text
  // that outlives the table; the string literals used below do.
  TDispatchRow row;
  row.number = number;
  row.name = name;
  row.class_name = class_name;
  row.progress_text = progress_text;
  // The empty gate and timer name leave this step unconditional: once the row itself runs, so do
  // its calls. A step with a condition is added to the row by the callers below.
  row.steps.push_back(TDispatchStep{std::move(calls), {}, {}, 0, {}});
  return row;
}

// An add-on of row 42: behind its gate, named by its class.
TDispatchRow Addon(std::string_view number, TParameterGate gate, std::string_view progress_text,
                   std::string_view class_name) {
  // The class name goes in twice, as class and as lookup name. SetFactory and the server.ini
  // switch therefore both use it, while the progress text may be spelled differently.
  TDispatchRow row = Row(number, class_name, progress_text, class_name);
  // The gate sits on the row and not on its step, so it also covers steps added later, such as the
  // report step of 42.5.
  row.gate = gate;
  return row;
}

// Lays down rows 1 to 41 in the order they are run, with their factories still empty. Row n must
// stand at index n - 1, because the adjustments after the list reach rows 16 and 25 as rows[15]
// and rows[24]; a row inserted before them means changing those indexes too.
std::vector<TDispatchRow> ProcessRows() {
  using P = TProcessBase;
  // The second text is the key for SetFactory and the switch, the last one the class, and they can
  // differ: row 1 is found as "TProcessCFDIs_Inis" though its class is TprocessCFDIs_Inis. A call
  // list given at the end replaces the default Execute_Bulk instead of adding to it, so row 4
  // calls only Execute_Bulk_v2, and row 30 has to name Execute_Bulk itself to get it before
  // Execute_Bulk_PDF.
  std::vector<TDispatchRow> rows = {
      Row("1", "TProcessCFDIs_Inis", "TprocessCFDIs_Inis", "TprocessCFDIs_Inis"),
      Row("2", "TProcessInBox_UploadFiles", "TprocessInBox_UploadFiles", "TprocessInBox_UploadFiles"),
      Row("3", "TProcessInventoryAssigment", "TprocessInventoryAssigment", "TprocessInventoryAssigment"),
      Row("4", "TProcessInventoryTransaction", "TProcessInventoryTransaction", "TProcessInventoryTransaction",
          {&P::Execute_Bulk_v2}),
      Row("5", "TProcessSalesQuotation", "TProcessSalesQuotation", "TprocessSalesQuotation"),
      Row("6", "TProcessSalesOrders", "TProcessSalesOrders", "TProcessSalesOrders"),
      Row("7", "TProcessSalesShipments", "TProcessSalesShipments", "TProcessSalesShipments"),
      Row("8", "TProcessSalesInvoices", "TProcessSalesInvoices", "TProcessSalesInvoices"),
      Row("9", "TProcessRetentionsPaymentsInvoices", "TProcessRetentionsPaymentsInvoices",
          "TProcessRetentionsPaymentsInvoices"),
      Row("10", "TProcessCfdiRetentionsPaymentsEmission", "ProcessCfdiRetentionsPaymentsEmission",
          "TProcessCfdiRetentionsPaymentsEmission"),
      Row("11", "TProcessPurchasesQuotation", "TProcessPurhcasesQuotation", "TprocessPurchasesQuotation"),
      Row("12", "TProcessPurchasesOrders", "TProcessPurchasesOrders", "TProcessPurchasesOrders"),
      Row("13", "TProcessPurchasesReceptions", "TProcessPurchasesReceptions", "TProcessPurchasesReceptions"),
      Row("14", "TProcessPurchasesInvoices", "TProcessPurchasesInvoices", "TProcessPurchasesInvoices"),
      Row("15", "TProcessTreasury", "Begin TProcessTreasury", "TProcessTreasury"),
      Row("16", "TProcessGLEntryJournals", "TprocessGLEntryJournals", "TprocessGLEntryJournals"),
      // TProcessPayroll's factory sets its field ProcesaCFDIs to true.
      Row("17", "TProcessPayroll", "TProcessPayroll", "TProcessPayroll"),
      Row("18", "TProcessSATeConta1_3", "TProcessSATeConta1_3", "TprocessSATeConta1_3"),
      Row("19", "TProcessCFDIs", "TProcessCFDIs", "TProcessCFDIs"),
      Row("20", "TProcessUtilities", "TProcessUtilities", "TProcessUtilities"),
      Row("21", "TProcessExportGLTransactions", "TprocessExportGLTransactions", "TprocessExportGLTransactions"),
      Row("22", "TProcessMultiCurrencies", "TProcessMultiCurrencies", "TprocessMultiCurrencies"),
      Row("23", "TProcessGLReports", "TprocessGLReports", "TprocessGLReports"),
      Row("24", "TProcessCFDiDownLoad", "TprocessCFDiDownLoad", "TprocessCFDiDownLoad"),
      Row("25", "TProcessReservedInventory", "TprocessReservedInventory", "TprocessReservedInventory"),
      Row("26", "TProcessImportLayout", "TProcessImportLayout", "TprocessImportLayout"),
      Row("27", "TProcessInBox_SendToEInvoice", "TProcessInBox_SendToEInvoice", "TProcessInBox_SendToEInvoice"),
      Row("28", "TProcessCfdiEmission", "TProcessCfdiEmission", "TProcessCfdiEmission"),
      Row("29", "TProcessCfdiCancel", "TProcessCfdiCancel", "TProcessCfdiCancel",
          {&P::ExecuteCancelCfdi_Bulk, &P::ExecuteConsultaComprobante_Bulk, &P::ExecuteSyncDocs_Bulk}),
      Row("30", "TProcessInBoxValidation_SendToEInvoice", "TprocessInBoxValidation_SendToEInvoice",
          "TprocessInBoxValidation_SendToEInvoice", {&P::Execute_Bulk, &P::Execute_Bulk_PDF}),
      Row("31", "TProcessCfdi33Validation", "TProcessCfdi33Validation", "TProcessCfdi33Validation"),
      Row("32", "TProcessCfdi32Validation", "TProcessCfdi32Validation", "TProcessCfdi32Validation"),
      Row("33", "TProcessCFDIs_to_SI_PI", "TprocessCFDIs_to_SI_PI", "TprocessCFDIs_to_SI_PI",
          {&P::Execute_Bulk, &P::Execute_EInvoices_Bulk_to_SI_PI}),
      Row("34", "TProcessExternalAuxiliaries", "TprocessExternalAuxiliaries", "TprocessExternalAuxiliaries"),
      Row("35", "TProcessSatPayments", "TProcessSATPayments", "TprocessSatPayments"),
      Row("36", "TProcessImportDataFiles", "TprocessImportDataFiles", "TprocessImportDataFiles"),
      Row("37", "TProcessFixedAssetsItems", "TProcessFixedAssetsItems", "TProcessFixedAssetsItems"),
      Row("38", "TTreasuryStatementsBalance", "TProcessTreasuryStatementsBalance", "TprocessTreasuryStatementsBalance"),
      Row("39", "TprocessPurchasesSalesIniCreate", "TprocessPurchasesSalesIniCreate",
          "TprocessPurchasesSalesIniCreate"),
      Row("40", "TprocessCartaPorte", "TprocessCartaPorte", "TprocessCartaPorte"),
      Row("41", "TProcessCfdiDescargaMasiva", "TProcessCfdiDescargaMasiva", "TProcessCfdiDescargaMasiva"),
  };

  // Row 16: the auxiliaries are rebuilt before the posting only when the
  // database asks for it, with a progress text of their own.
  TDispatchRow& journals = rows[15];
  // Steps run in their stored order, so this one goes in at the front, ahead of the Execute_Bulk
  // step that Row made. Its gate belongs to the step alone: when the parameter is off, just the
  // rebuild is skipped and the posting still runs.
  journals.steps.insert(journals.steps.begin(),
                        TDispatchStep{{&P::SyncAllAuxiliaries},
                                      {"ProcessGLEntryJournals", "SyncAllAuxiliaries_BeforeGLEntryJornals"},
                                      {},
                                      0,
                                      "TprocessGLEntryJournals.SyncAux"});
  // Row 25 does nothing, and writes no progress text, unless reservations are on.
  rows[24].gate = {"Inventory", "ReservedSO"};
  return rows;
}

std::vector<TDispatchRow> AddonRows() {
  // The order counts here as well: 42.5 is reached below as addons[4], so a new add-on belongs
  // after it, or that index has to change.
  std::vector<TDispatchRow> addons = {
      Addon("42.1", {"USHK", "ProcessFiles"}, "Taddon_ushk_processUtilities", "Taddon_ushk_processUtilities"),
      Addon("42.2", {"KESSA", "ProcessFiles"}, "Taddon_kessa_processFiles", "Taddon_kessa_processFiles"),
      Addon("42.3", {"QUORIN", "ProcessFiles"}, "Taddon_quorin_processFiles", "Taddon_quorin_processFiles"),
      Addon("42.4", {"FALBROOK", "ExecuteProcessAddon"}, "Taddon_falbrook_processFiles",
            "Taddon_falbrook_processFiles"),
      Addon("42.5", {"YTR", "processMain"}, "Taddon_ytr_processCFDIs", "Taddon_ytr_processCFDIs"),
      Addon("42.6", {"INMOBILIARIA", "ProcessFiles"}, "Taddon_verdano_processFiles", "Taddon_verdano_processFiles"),
      Addon("42.7", {"TULLO", "ProcessFiles"}, "Taddon_tullo_processFiles", "Taddon_tullo_processFiles"),
      Addon("42.8", {"MORVEL", "ProcessFiles"}, "Taddon_Morvel_processUtilities", "Taddon_Morvel_processUtilities"),
      Addon("42.9", {"NORVANTA", "ProcessFiles"}, "Taddon_norvanta_processFiles", "Taddon_norvanta_processFiles"),
      Addon("42.10", {"DENMORAL", "ProcessFiles"}, "Taddon_Denmoral_ProcessUtilities",
            "Taddon_Denmoral_processUtilities"),
      Addon("42.11", {"ZIMZAM", "ProcessFiles"}, "Taddon_Zimzam_processUtilities", "Taddon_Zimzam_processUtilities"),
  };
  // 42.5: the daily invoice reports run at most once every 7200 seconds.
  addons[4].steps.push_back(
      TDispatchStep{{&TProcessBase::Generate_Invoice_Report, &TProcessBase::Generate_Invoice_Report_Same_Day},
                    {},
                    "addon_ytr_processCFDIs_Generate_Invoice_Report",
                    7200,
                    {}});
  // 42.5 now has two steps: Execute_Bulk, which no timer holds back, and then the two report
  // calls, which share one timer and so run or wait together.
  return addons;
}

}  // namespace

// Searches the rows first and then the add-ons, and returns the first match, so a name used twice
// would leave the second row out of reach. The result points into the table's own vectors: changes
// through it change the table, and it is no longer valid once the vector holding it grows.
TDispatchRow* TDispatchTable::Find(std::string_view name) {
  // Looping over pointers to the two vectors avoids copying them; with copies, the returned
  // address would belong to a temporary row.
  for (auto* list : {&rows, &addons})
    for (TDispatchRow& row : *list)
      if (row.name == name) return &row;
  return nullptr;
}

// Replaces whatever factory the row had, so the last call for a name wins. Passing an empty
// factory turns the row back into one that is not built.
void TDispatchTable::SetFactory(std::string_view name, TProcessFactory factory) {
  TDispatchRow* row = Find(name);
  // A misspelled name or a wrong letter case ends here and not in a row that is silently skipped.
  // Since the dealer's constructor builds the default table, such a mistake already stops the
  // dealer from being made.
  if (row == nullptr) throw std::invalid_argument("No dispatch row is named " + std::string(name));
  row->factory = std::move(factory);
}

// Lists the names in run order, rows before add-ons, as strings of their own that don't depend on
// the table's lifetime. The dealer joins them into a single log line and writes none when the list
// is empty.
std::vector<std::string> TDispatchTable::RowsNotBuilt() const {
  std::vector<std::string> names;
  for (const auto* list : {&rows, &addons})
    for (const TDispatchRow& row : *list)
      if (!row.factory) names.emplace_back(row.name);
  return names;
}

// Each of the 41 rows and 11 add-ons gets a factory here, so RowsNotBuilt finds nothing in this
// table. A new row needs its SetFactory call here too, or it is skipped. The two Register calls
// take no table: their effect lies outside the returned object.
TDispatchTable BuiltInDispatchTable() {
  TDispatchTable table;
  // Both lists must be filled before the first SetFactory call, which throws when it finds no row
  // of that name. Among themselves, the SetFactory calls can stand in any order.
  table.rows = ProcessRows();
  table.addons = AddonRows();
  // The issues that build a process set its factory here, e.g.
  //   table.SetFactory("TProcessSalesOrders", MakeProcess<TProcessSalesOrders>());
  table.SetFactory("TProcessCFDIs_Inis", MakeProcess<TprocessCFDIs_Inis>());
  // MakeProcess only stores how to make the process. No object is made here, and each call of the
  // factory gives a new one, so no state passes from one run to the next through it.
  table.SetFactory("Taddon_norvanta_processFiles", MakeProcess<Taddon_norvanta_processFiles>());
  // The name has a small p in "processUtilities", as in the row's name; the progress text of 42.10
  // has a capital one and would not be found.
  table.SetFactory("Taddon_Denmoral_processUtilities", MakeProcess<Taddon_Denmoral_processUtilities>());
  table.SetFactory("Taddon_verdano_processFiles", MakeProcess<Taddon_verdano_processFiles>());
  table.SetFactory("Taddon_Zimzam_processUtilities", MakeProcess<Taddon_Zimzam_processUtilities>());
  table.SetFactory("TProcessInBox_UploadFiles", MakeProcess<TprocessInBox_UploadFiles>());
  table.SetFactory("TProcessInBox_SendToEInvoice", MakeProcess<TProcessInBox_SendToEInvoice>());
  table.SetFactory("TProcessInBoxValidation_SendToEInvoice", MakeProcess<TprocessInBoxValidation_SendToEInvoice>());
  table.SetFactory("TProcessCfdi33Validation", MakeProcess<TProcessCfdi33Validation>());
  table.SetFactory("TProcessCfdi32Validation", MakeProcess<TProcessCfdi32Validation>());
  table.SetFactory("TProcessGLEntryJournals", MakeProcess<TprocessGLEntryJournals>());
  table.SetFactory("TProcessExportGLTransactions", MakeProcess<TprocessExportGLTransactions>());
  table.SetFactory("TProcessGLReports", MakeProcess<TprocessGLReports>());
  table.SetFactory("TProcessExternalAuxiliaries", MakeProcess<TprocessExternalAuxiliaries>());
  table.SetFactory("TProcessUtilities", MakeProcess<TProcessUtilities>());
  table.SetFactory("TprocessCartaPorte", MakeProcess<TprocessCartaPorte>());
  table.SetFactory("TProcessImportLayout", MakeProcess<TprocessImportLayout>());
  table.SetFactory("TProcessImportDataFiles", MakeProcess<TprocessImportDataFiles>());
  // Name and class differ by more than letter case here: row 38 is called
  // TTreasuryStatementsBalance, without "process".
  table.SetFactory("TTreasuryStatementsBalance", MakeProcess<TprocessTreasuryStatementsBalance>());
  // Row 35 has three spellings: TProcessSatPayments is the name to look up, TProcessSATPayments
  // the progress text and TprocessSatPayments the class.
  table.SetFactory("TProcessSatPayments", MakeProcess<TprocessSatPayments>());
  table.SetFactory("TProcessSATeConta1_3", MakeProcess<TprocessSATeConta1_3>());
  table.SetFactory("TProcessMultiCurrencies", MakeProcess<TprocessMultiCurrencies>());
  // MakeProcess can only default-construct, so payroll has a factory of its own that sets the flag
  // before the object is handed over; no bulk method can run without it.
  table.SetFactory("TProcessPayroll", [] {
    auto payroll = std::make_unique<TProcessPayroll>();
    payroll->ProcesaCFDIs = true;
    // The explicit conversion makes the lambda return a pointer to the base class, and the move
    // passes on ownership, since a unique_ptr can't be copied.
    return std::unique_ptr<TProcessBase>(std::move(payroll));
  });
  table.SetFactory("TProcessSalesQuotation", MakeProcess<TprocessSalesQuotation>());
  table.SetFactory("TProcessSalesOrders", MakeProcess<TProcessSalesOrders>());
  table.SetFactory("TProcessSalesShipments", MakeProcess<TProcessSalesShipments>());
  table.SetFactory("TProcessSalesInvoices", MakeProcess<TProcessSalesInvoices>());
  table.SetFactory("TProcessPurchasesQuotation", MakeProcess<TprocessPurchasesQuotation>());
  table.SetFactory("TProcessPurchasesOrders", MakeProcess<TProcessPurchasesOrders>());
  table.SetFactory("TProcessPurchasesReceptions", MakeProcess<TProcessPurchasesReceptions>());
  table.SetFactory("TProcessPurchasesInvoices", MakeProcess<TProcessPurchasesInvoices>());
  table.SetFactory("TProcessTreasury", MakeProcess<TProcessTreasury>());
  table.SetFactory("TProcessInventoryAssigment", MakeProcess<TprocessInventoryAssigment>());
  table.SetFactory("TProcessReservedInventory", MakeProcess<TprocessReservedInventory>());
  table.SetFactory("TProcessInventoryTransaction", MakeProcess<TProcessInventoryTransaction>());
  table.SetFactory("TProcessFixedAssetsItems", MakeProcess<TProcessFixedAssetsItems>());
  table.SetFactory("TprocessPurchasesSalesIniCreate", MakeProcess<TprocessPurchasesSalesIniCreate>());
  table.SetFactory("TProcessCfdiEmission", MakeProcess<TProcessCfdiEmission>());
  table.SetFactory("TProcessCfdiCancel", MakeProcess<TProcessCfdiCancel>());
  table.SetFactory("TProcessRetentionsPaymentsInvoices", MakeProcess<TProcessRetentionsPaymentsInvoices>());
  table.SetFactory("TProcessCfdiRetentionsPaymentsEmission", MakeProcess<TProcessCfdiRetentionsPaymentsEmission>());
  // The sales invoice posting writes its electronic invoices with the CFDI
  // INI builders of this build.
  RegisterSalesInvoiceIniBuilders(
      [](TZRKDatabase0& gateway, const std::string& id) { return Cfdi33CreateIniB64(gateway, id); },
      [](TZRKDatabase0& gateway, const std::string& id) { return Cfdi40CreateIniB64(gateway, id); });
  // The Morvel add-on rewrites INI texts of three other processes for the
  // entities listed in their settings.
  RegisterMorvelRewrites();
  // Asked after the registrations above, because a note can tell of a hook that nothing has
  // registered.
  for (std::string& note : SalesInvoiceHookNotes()) table.notes.push_back(std::move(note));
  table.SetFactory("TProcessCFDIs", MakeProcess<TProcessCFDIs>());
  table.SetFactory("TProcessCFDIs_to_SI_PI", MakeProcess<TprocessCFDIs_to_SI_PI>());
  table.SetFactory("Taddon_kessa_processFiles", MakeProcess<Taddon_kessa_processFiles>());
  table.SetFactory("Taddon_falbrook_processFiles", MakeProcess<Taddon_falbrook_processFiles>());
  // These notes are appended behind those of the sales invoices, and the dealer logs them in that
  // order.
  for (std::string& note : falbrook::StepsNotBuiltNotes(falbrook::BuiltInRunOrder())) table.notes.push_back(std::move(note));
  table.SetFactory("Taddon_Morvel_processUtilities", MakeProcess<Taddon_Morvel_processUtilities>());
  table.SetFactory("Taddon_ushk_processUtilities", MakeProcess<Taddon_ushk_processUtilities>());
  table.SetFactory("Taddon_ytr_processCFDIs", MakeProcess<Taddon_ytr_processCFDIs>());
  table.SetFactory("TProcessCFDiDownLoad", MakeProcess<TprocessCFDiDownLoad>());
  table.SetFactory("TProcessCfdiDescargaMasiva", MakeProcess<TProcessCfdiDescargaMasiva>());
  table.SetFactory("Taddon_tullo_processFiles", MakeProcess<Taddon_tullo_processFiles>());
  table.SetFactory("Taddon_quorin_processFiles", MakeProcess<Taddon_quorin_processFiles>());
  // The dealer gives this one table to its entity workers through a shared pointer, and SetFactory
  // takes no lock, so changes to the rows belong before the first worker starts.
  return table;
}

}  // namespace brulon
