// The entity runner and its dispatch table: which rows run, in which order,
// with which progress texts, behind which switches and gates; the start and
// the end of a run in the entity row; the persistent timers.

#include "service/process_entity.h"

#include <gtest/gtest.h>

#include "base/date_time.h"
#include "base/service_log.h"
#include "base/value.h"
#include "db/require_ok.h"
#include "service_fixture.h"

namespace brulon::test {
namespace {

// Database parameters with every gate of the table open.
constexpr const char* kAllGatesOn =
    "[Process]\r\nBrulonBackEnd=on\r\n"
    "[ProcessGLEntryJournals]\r\nSyncAllAuxiliaries_BeforeGLEntryJornals=on\r\n"
    "[Inventory]\r\nReservedSO=on\r\n"
    "[USHK]\r\nProcessFiles=on\r\n[KESSA]\r\nProcessFiles=on\r\n[QUORIN]\r\nProcessFiles=on\r\n"
    "[FALBROOK]\r\nExecuteProcessAddon=on\r\n[YTR]\r\nprocessMain=on\r\n[INMOBILIARIA]\r\nProcessFiles=on\r\n"
    "[TULLO]\r\nProcessFiles=on\r\n[MORVEL]\r\nProcessFiles=on\r\n[NORVANTA]\r\nProcessFiles=on\r\n"
    "[DENMORAL]\r\nProcessFiles=on\r\n[ZIMZAM]\r\nProcessFiles=on\r\n";

// Every row with all its gates open: the calls and, after "@", the progress
// text the entity row shows while they run.
const std::vector<std::string> kFullRun = {
    "TProcessCFDIs_Inis.Execute_Bulk @TprocessCFDIs_Inis",
    "TProcessInBox_UploadFiles.Execute_Bulk @TprocessInBox_UploadFiles",
    "TProcessInventoryAssigment.Execute_Bulk @TprocessInventoryAssigment",
    "TProcessInventoryTransaction.Execute_Bulk_v2 @TProcessInventoryTransaction",
    "TProcessSalesQuotation.Execute_Bulk @TProcessSalesQuotation",
    "TProcessSalesOrders.Execute_Bulk @TProcessSalesOrders",
    "TProcessSalesShipments.Execute_Bulk @TProcessSalesShipments",
    "TProcessSalesInvoices.Execute_Bulk @TProcessSalesInvoices",
    "TProcessRetentionsPaymentsInvoices.Execute_Bulk @TProcessRetentionsPaymentsInvoices",
    "TProcessCfdiRetentionsPaymentsEmission.Execute_Bulk @ProcessCfdiRetentionsPaymentsEmission",
    "TProcessPurchasesQuotation.Execute_Bulk @TProcessPurhcasesQuotation",
    "TProcessPurchasesOrders.Execute_Bulk @TProcessPurchasesOrders",
    "TProcessPurchasesReceptions.Execute_Bulk @TProcessPurchasesReceptions",
    "TProcessPurchasesInvoices.Execute_Bulk @TProcessPurchasesInvoices",
    "TProcessTreasury.Execute_Bulk @Begin TProcessTreasury",
    "TProcessGLEntryJournals.SyncAllAuxiliaries @TprocessGLEntryJournals.SyncAux",
    "TProcessGLEntryJournals.Execute_Bulk @TprocessGLEntryJournals.SyncAux",
    "TProcessPayroll.Execute_Bulk @TProcessPayroll",
    "TProcessSATeConta1_3.Execute_Bulk @TProcessSATeConta1_3",
    "TProcessCFDIs.Execute_Bulk @TProcessCFDIs",
    "TProcessUtilities.Execute_Bulk @TProcessUtilities",
    "TProcessExportGLTransactions.Execute_Bulk @TprocessExportGLTransactions",
    "TProcessMultiCurrencies.Execute_Bulk @TProcessMultiCurrencies",
    "TProcessGLReports.Execute_Bulk @TprocessGLReports",
    "TProcessCFDiDownLoad.Execute_Bulk @TprocessCFDiDownLoad",
    "TProcessReservedInventory.Execute_Bulk @TprocessReservedInventory",
    "TProcessImportLayout.Execute_Bulk @TProcessImportLayout",
    "TProcessInBox_SendToEInvoice.Execute_Bulk @TProcessInBox_SendToEInvoice",
    "TProcessCfdiEmission.Execute_Bulk @TProcessCfdiEmission",
    "TProcessCfdiCancel.ExecuteCancelCfdi_Bulk @TProcessCfdiCancel",
    "TProcessCfdiCancel.ExecuteConsultaComprobante_Bulk @TProcessCfdiCancel",
    "TProcessCfdiCancel.ExecuteSyncDocs_Bulk @TProcessCfdiCancel",
    "TProcessInBoxValidation_SendToEInvoice.Execute_Bulk @TprocessInBoxValidation_SendToEInvoice",
    "TProcessInBoxValidation_SendToEInvoice.Execute_Bulk_PDF @TprocessInBoxValidation_SendToEInvoice",
    "TProcessCfdi33Validation.Execute_Bulk @TProcessCfdi33Validation",
    "TProcessCfdi32Validation.Execute_Bulk @TProcessCfdi32Validation",
    "TProcessCFDIs_to_SI_PI.Execute_Bulk @TprocessCFDIs_to_SI_PI",
    "TProcessCFDIs_to_SI_PI.Execute_EInvoices_Bulk_to_SI_PI @TprocessCFDIs_to_SI_PI",
    "TProcessExternalAuxiliaries.Execute_Bulk @TprocessExternalAuxiliaries",
    "TProcessSatPayments.Execute_Bulk @TProcessSATPayments",
    "TProcessImportDataFiles.Execute_Bulk @TprocessImportDataFiles",
    "TProcessFixedAssetsItems.Execute_Bulk @TProcessFixedAssetsItems",
    "TTreasuryStatementsBalance.Execute_Bulk @TProcessTreasuryStatementsBalance",
    "TprocessPurchasesSalesIniCreate.Execute_Bulk @TprocessPurchasesSalesIniCreate",
    "TprocessCartaPorte.Execute_Bulk @TprocessCartaPorte",
    "TProcessCfdiDescargaMasiva.Execute_Bulk @TProcessCfdiDescargaMasiva",
    "Taddon_ushk_processUtilities.Execute_Bulk @Taddon_ushk_processUtilities",
    "Taddon_kessa_processFiles.Execute_Bulk @Taddon_kessa_processFiles",
    "Taddon_quorin_processFiles.Execute_Bulk @Taddon_quorin_processFiles",
    "Taddon_falbrook_processFiles.Execute_Bulk @Taddon_falbrook_processFiles",
    "Taddon_ytr_processCFDIs.Execute_Bulk @Taddon_ytr_processCFDIs",
    "Taddon_ytr_processCFDIs.Generate_Invoice_Report @Taddon_ytr_processCFDIs",
    "Taddon_ytr_processCFDIs.Generate_Invoice_Report_Same_Day @Taddon_ytr_processCFDIs",
    "Taddon_verdano_processFiles.Execute_Bulk @Taddon_verdano_processFiles",
    "Taddon_tullo_processFiles.Execute_Bulk @Taddon_tullo_processFiles",
    "Taddon_Morvel_processUtilities.Execute_Bulk @Taddon_Morvel_processUtilities",
    "Taddon_norvanta_processFiles.Execute_Bulk @Taddon_norvanta_processFiles",
    "Taddon_Denmoral_processUtilities.Execute_Bulk @Taddon_Denmoral_ProcessUtilities",
    "Taddon_Zimzam_processUtilities.Execute_Bulk @Taddon_Zimzam_processUtilities",
};

// Works on its own copy, so kFullRun itself stays whole, and keeps the order of what is left. A
// prefix may name a whole family, one class or one method: "Taddon_" takes out the 13 add-on
// calls, "TProcessGLEntryJournals.SyncAllAuxiliaries" just one of the two journal calls.
std::vector<std::string> Without(std::vector<std::string> calls, const std::vector<std::string>& prefixes) {
  std::erase_if(calls, [&](const std::string& call) {
    for (const std::string& prefix : prefixes)
      if (call.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  });
  return calls;
}

// The progress texts of a run from the calls it made: the texts after "@",
// each once, with the runner's own texts around them.
std::vector<std::string> ProgressOf(const std::vector<std::string>& calls, bool addons_row) {
  // The runner writes these two before its first row, so even a run that calls no process has them
  // in its history.
  std::vector<std::string> texts = {"TProcessEntity Start 0", "Start TProcessEntity.ExecuteEntity"};
  bool addons_started = false;
  for (const std::string& call : calls) {
    // Each call must carry the " @" mark. Without it find gives npos, npos + 2 wraps round to 1,
    // and the text would be the call less its first letter.
    std::string text = call.substr(call.find(" @") + 2);
    // The add-on row announces itself once, ahead of the first add-on's own text. This must come
    // before the duplicate check below, which looks at the last text pushed.
    if (addons_row && !addons_started && call.compare(0, 7, "Taddon_") == 0) {
      texts.push_back("START AddOn\u00B4s");
      addons_started = true;
    }
    // Calls of one row follow each other under a single text: the three TProcessCfdiCancel calls
    // give one entry. The comparison is with the last text alone, so a text that came back later
    // in the run would be expected a second time.
    if (texts.back() == text) continue;
    // With the auxiliaries gate open the journal row shows its plain text first and the SyncAux
    // text before its first call, so no call ever carries the plain one and it has to be added
    // here. With the gate closed the call carries the plain text itself and needs no help.
    if (text == "TprocessGLEntryJournals.SyncAux") texts.push_back("TprocessGLEntryJournals");
    texts.push_back(text);
  }
  // The add-on row announces itself even when every add-on gate is closed. The text then stands
  // last, since the add-ons follow all the process rows.
  if (addons_row && !addons_started) texts.push_back("START AddOn\u00B4s");
  return texts;
}

// Runs the real runner against the test databases, mostly with processes that only report their
// calls to a probe. A test seeds an entity, runs it, and then reads three traces: the probe's
// calls, the entity row with its progress history, and the service log.
class ProcessEntityTest : public ServiceTest {
 protected:
  // The queue tables start empty: the runs' lines count their rows.
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, not from this
    // one. Without the check the clearing would go on with a fixture that was not fully set up.
    if (IsSkipped() || HasFatalFailure()) return;
    ClearQueueTables();
  }
  // Kept apart from SetUp because a test that loops over cases has to empty the queues between
  // them as well. The detail tables are not in the list; a test that seeds them clears them
  // itself.
  void ClearQueueTables() {
    db_->Clear(TSchemaDatabase::Company,
               {"process", "files_inbox", "purchases_sales_master", "inventory_transactions", "gl_journals_master",
                "fixed_assets_depreciation_amortization", "treasury_master", "treasury_bank_statement",
                "electronic_invoice", "electronic_invoice_cancel", "sat_payments_master",
                "sat_cfdi_retenciones_pagos_master", "sat_carta_porte_master", "sat_cfdi_descargamasiva",
                "payroll_paychecks_master", "payroll_paychecks_employee", "import_data_files",
                "documents_exchanges_rates_master", "gl_revaluation_master"});
  }

  // One run of entity `id` as its worker makes it: the runner is created,
  // runs the table and is destroyed. True when ExecuteEntity returned.
  bool RunEntity(const std::string& id, std::shared_ptr<const TDispatchTable> table, std::string* error = nullptr) {
    TZRKUserSesionParams params;
    params.EntityId = id;
    // The database name comes from the entity row, so a test can change it there before the run. A
    // missing value becomes an empty name, which the runner refuses.
    params.EntityDatabase = EntityValue(id, "Database_Connection").value_or("");
    // The runner is local to this call, so it is destroyed on both ways out, and whatever its end
    // writes to the entity row and the log is there when the caller looks.
    TProcessEntity runner(params, config_, std::move(table));
    try {
      runner.ExecuteEntity();
      return true;
    } catch (const std::exception& e) {
      // The text is set only on failure. A string passed to several runs keeps the message of the
      // last one that failed.
      if (error) *error = e.what();
      return false;
    }
  }

  // The history without the final "End TProcessEntity <time>", which is checked apart.
  std::vector<std::string> HistoryUntilEnd(const std::string& id) {
    // The closing text ends in a time and cannot be compared as a whole, so its start is checked
    // here and it is taken off. The checks are EXPECT, not ASSERT, because a gtest ASSERT needs a
    // void function; hence the separate test for an empty history before back() is used.
    std::vector<std::string> history = ProgressHistory(id);
    EXPECT_FALSE(history.empty());
    if (!history.empty()) {
      // rfind with position 0 can match only at the very start, so a result of 0 means "begins
      // with". The tests below use the same form throughout.
      EXPECT_EQ(history.back().rfind("End TProcessEntity ", 0), 0u) << history.back();
      history.pop_back();
    }
    return history;
  }
};

TEST_F(ProcessEntityTest, FullRunCallsEveryRowInOrderWithItsProgressText) {
  AddEntity("e1", EntitySeed().Status(10).Parameters(kAllGatesOn));
  ASSERT_TRUE(RunEntity("e1", TestTable(&probe_)));

  // The list is compared as a whole, so a new row in the dispatch table, a moved one or a changed
  // progress text has to be matched in kFullRun.
  EXPECT_EQ(probe_.CallsOf("e1"), kFullRun);
  EXPECT_EQ(HistoryUntilEnd("e1"), ProgressOf(kFullRun, true));
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), "0");
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastId"), "");
  // The line counts processes, not calls. kFullRun has 59 calls; the journals,
  // TProcessInBoxValidation_SendToEInvoice and TProcessCFDIs_to_SI_PI each make one extra,
  // TProcessCfdiCancel and Taddon_ytr_processCFDIs two extra each, and 59 - 7 = 52. The queue
  // tables were emptied in SetUp, so the row counts are all 0.
  EXPECT_TRUE(Contains(LogMessages(),
                       "TProcessEntity e1 (" + db_->Name(TSchemaDatabase::Company) + "): run ended, 52 processes run, 0 rows ended 70, 0 ended 9, 0 waiting"));
}

// A quiet run is its one line: the processes' progress marks show only
// before a line worth reading, and the run's line counts its errors.
TEST_F(ProcessEntityTest, AQuietRunIsOneLine) {
  AddEntity("e1", EntitySeed().Parameters(kAllGatesOn));
  const std::string ended = "TProcessEntity e1 (" + db_->Name(TSchemaDatabase::Company) + "): run ended, ";
  const std::string kNoRows = ", 0 rows ended 70, 0 ended 9, 0 waiting";
  struct Case {
    const char* name;
    TestProcessOptions options;
    std::vector<std::string> lines;
  };
  // Both cases run the same two processes with the same progress mark. With the answer "OK" the
  // marks never reach the log. With a refused row each process logs its mark and then its error,
  // so the mark appears twice, and the run's line gains ", 2 errors logged", a part it leaves out
  // when there are none.
  const Case cases[] = {
      {"quiet", TestProcessOptions{false, "", "OK", "Ln 154 Upload_FTP"}, {ended + "2 processes run" + kNoRows}},
      {"a failed answer", TestProcessOptions{false, "", "row r1 refused", "Ln 154 Upload_FTP"},
       // A mark names its entity, as every line of a run does.
       {"Ln 154 Upload_FTP (entity e1)", "Error: TProcessSalesOrders (entity e1): row r1 refused",
        "Ln 154 Upload_FTP (entity e1)", "Error: TProcessPurchasesOrders (entity e1): row r1 refused",
        ended + "2 processes run" + kNoRows + ", 2 errors logged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is compared whole, so each case needs an empty one. The file is closed before it is
    // removed, and then opened anew under the same name.
    CloseServiceLog();
    std::filesystem::remove(log_file_);
    OpenServiceLog(log_file_);
    ASSERT_TRUE(RunEntity("e1", TestTable(&probe_, {"TProcessSalesOrders", "TProcessPurchasesOrders"}, c.options)));
    EXPECT_EQ(LogMessages(), c.lines);
  }
}

// A process that makes two queue rows in the run, ending one of them with a
// statement of its own.
class MakesRowsProcess : public TProcessBase {
 public:
  // The first pass leaves its row at 10, the second moves its row on to 70, so one call adds one
  // waiting row and one ended row to the counts. Neither row exists when the run starts, which
  // shows that the counts are not limited to rows known at the start.
  std::string Execute_Bulk() override {
    for (bool ended : {false, true}) {
      const std::string id = session().NewId10();
      RequireOk(session().InsertRow("process", {{"Id", Value(id)}, {"Process_Type", Value("Made")},
                                                {"Status", Value(10)}}));
      if (ended) RequireOk(session().UpdateRow("process", id, {{"Status", Value(70)}}));
    }
    return "OK";
  }
};

// The run's line says what became of the queue rows, whoever ended them: a
// queue of the shared end (the utilities), one that ends its rows with its
// own statements (the retention documents), rows made in the run, rows that
// wait, and rows ended before the run, which do not count.
TEST_F(ProcessEntityTest, ARunsLineCountsTheRowsItEndedAndThoseWaiting) {
  // Each queue mixes open rows with rows that stand at 70 or 9 from the start: old70, old9, f2 and
  // r3. Were those counted too, the line would read 4 ended 70 and 4 ended 9 instead of 2 and 2.
  db_->Exec(TSchemaDatabase::Company,
            "INSERT INTO process (Id, Process_Type, Status, Parameters_0, Company) VALUES "
            "('u1', 'Utils', 10, 'NoSuchCommand', 'c1'), ('w1', 'NoSuchKind', 10, '', 'c1'), "
            "('old70', 'Utils', 70, 'x', 'c1'), ('old9', 'Utils', 9, 'x', 'c1');"
            "INSERT INTO files_inbox (Id, Action, Status) VALUES ('f1', 'NoSuchAction', 10), ('f2', 'x', 70);"
            "INSERT INTO sat_cfdi_retenciones_pagos_master (Id, Type_Code, Status, Number, Company) VALUES "
            "('r1', 'RetPa', 11, 1, 'c1'), ('r2', 'RetPa', 13, 2, 'c1'), ('r3', 'RetPa', 9, 3, 'c1')");
  AddEntity("e1", EntitySeed().Parameters(kAllGatesOn));
  // The real factories come from the built-in table. The test table builds only
  // TProcessSalesOrders, whose factory is then replaced, and setting a factory for two more rows
  // brings them into the run: the 3 processes of the expected line.
  TDispatchTable built_in = BuiltInDispatchTable();
  auto table = TestTable(&probe_, {"TProcessSalesOrders"});
  table->SetFactory("TProcessSalesOrders", MakeProcess<MakesRowsProcess>());
  for (const char* row : {"TProcessUtilities", "TProcessRetentionsPaymentsInvoices"})
    table->SetFactory(row, built_in.Find(row)->factory);
  ASSERT_TRUE(RunEntity("e1", table));

  // Ended 70: r1 and the row made and ended; ended 9: u1 and r2; waiting:
  // w1, f1 and the row made at 10.
  const std::vector<std::string> log = LogMessages();
  ASSERT_FALSE(log.empty());
  // How many errors these processes log is not fixed here. What must hold is that the number in
  // the run's line equals the number of "Error: " lines in the same log.
  EXPECT_EQ(log.back(), "TProcessEntity e1 (" + db_->Name(TSchemaDatabase::Company) +
                            "): run ended, 3 processes run, 2 rows ended 70, 2 ended 9, 3 waiting, " +
                            std::to_string(std::count_if(log.begin(), log.end(),
                                                         [](const std::string& line) {
                                                           return line.rfind("Error: ", 0) == 0;
                                                         })) +
                            " errors logged");

  // Run again with nothing to do: the rows ended before count no more.
  CloseServiceLog();
  std::filesystem::remove(log_file_);
  OpenServiceLog(log_file_);
  // Another row is run this time, one that touches no queue. The three waiting rows are still
  // where the first run left them, so they count again: waiting is a state at the end of a run,
  // not something the run did.
  ASSERT_TRUE(RunEntity("e1", TestTable(&probe_, {"TProcessPurchasesOrders"})));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{"TProcessEntity e1 (" + db_->Name(TSchemaDatabase::Company) +
                                                    "): run ended, 1 processes run, 0 rows ended 70, 0 ended 9, "
                                                    "3 waiting"});
}

// Every row a queue ends at 9 with a statement of its own has its service-log
// line, naming the queue, the row, the entity and the reason, once.
TEST_F(ProcessEntityTest, EveryRowEndedAtNineByItsOwnWriterHasItsLine) {
  // One case stands for one way a queue ends a row at 9. The expected lines are only beginnings:
  // where a line stops after "(entity e1): " the reason that follows is left open, and elsewhere
  // the reason is pinned as far as it is written out.
  struct Case {
    const char* name;
    const char* row;  // the dispatch row whose real process runs
    const char* seed;
    std::vector<std::string> lines;  // each the start of one error line
    // Nearly all cases run with every gate open. The stock assignment case brings its own
    // parameters, because it needs processStock=on in the [Inventory] section, which kAllGatesOn
    // does not have.
    std::string parameters = kAllGatesOn;
  };
  // Some refusals are forced by a trigger that raises SQLSTATE 45000 on each insert into
  // electronic_invoice, so the failure comes from the database itself. One case may expect several
  // lines: three journals fail for three reasons (number 0, failed checks, month 14 where 00 to 13
  // is allowed), and the refused stamp ends both the invoice ei1 and its source row ps1.
  const Case cases[] = {
      {"a retention document at a status of no step", "TProcessRetentionsPaymentsInvoices",
       "INSERT INTO sat_cfdi_retenciones_pagos_master (Id, Type_Code, Status, Number, Company) VALUES "
       "('r2', 'RetPa', 13, 2, 'c1')",
       {"ProcessRetentionsPaymentsInvoices row r2 (entity e1): ended at 9 without a text"}},
      {"a waybill whose document cannot be made", "TprocessCartaPorte",
       "INSERT INTO sat_carta_porte_master (Id, Type_Code, Status, Number, Company) VALUES ('cp1', 'ST', 10, 1, 'c1')",
       {"processCartaPorte row cp1 (entity e1): except TotalDistRec is NULL"}},
      {"a journal without a number, one that fails its checks, one with a month out of range",
       "TProcessGLEntryJournals",
       "INSERT INTO gl_journals_master (Id, Number, Status, Company) VALUES ('j1', 0, 10, 'c1'), ('j3', 7, 10, 'c1'), "
       "('j2', 5, 11, 'c1');"
       "INSERT INTO gl_journals_detail (Id, Id_Journal, Status, Month) VALUES ('d2', 'j2', 11, 14)",
       {"TprocessGLEntryJournals row j1 (entity e1): the journal has no number (Number 0)",
        "TprocessGLEntryJournals row j3 (entity e1): ",
        "TprocessGLEntryJournals row j2 (entity e1): Mes fuera de rango (00 a 13) en la póliza,"}},
      {"an order whose reservation is refused", "TProcessReservedInventory",
       "INSERT INTO purchases_sales_master (Id, Type_Code, Status, Number, Company) VALUES ('so1', 'SO', 10, 1, 'c1');"
       "INSERT INTO purchases_sales_detail (Id, Purchases_Sales_Id, Line, Item_Id, Quantity, Inventory_stock_Id, Company) "
       "VALUES ('sl1', 'so1', 1, 'i1', 5, 'nostock', 'c1')",
       {"processReservedInventory row so1 (entity e1): "}},
      {"an inventory transaction set aside", "TProcessInventoryTransaction",
       "INSERT INTO inventory_transactions (Id, Status, Number) VALUES ('t1', 10, 1);"
       "INSERT INTO inventory_transactions_detail (Id, Inventory_Transaction_Id, Line, Action, Item_Id) "
       "VALUES ('tl1', 't1', 1, 'In', 'i1')",
       {"processInventoryTransaction row t1 (entity e1): INV-TRANS No.1 Ln.1 (DAT)Company"}},
      {"a shipment its stock assignment refuses", "TProcessInventoryAssigment",
       "INSERT INTO purchases_sales_master (Id, Type_Code, Status, Number, Company) VALUES ('ss1', 'SS', 10, 1, 'c1');"
       "INSERT INTO purchases_sales_detail (Id, Purchases_Sales_Id, Line, Item_Id, Quantity, Company) "
       "VALUES ('sl2', 'ss1', 1, 'i1', 3, 'c1')",
       {"processInventoryAssigment row ss1 (entity e1): "},
       "[Process]\r\nBrulonBackEnd=on\r\n[Inventory]\r\nprocessStock=on\r\n"},
      {"an inventory transaction its stock check refuses", "TProcessInventoryTransaction",
       "INSERT INTO inventory_transactions (Id, Type_Code, Status, Number) VALUES ('t2', 'Out', 10, 2);"
       "INSERT INTO inventory_transactions_detail (Id, Inventory_Transaction_Id, Line, Action, Item_Id, Quantity, "
       "Company) VALUES ('tl2', 't2', 1, 'Out', 'i1', 5, 'c1')",
       {"processInventoryTransaction row t2 (entity e1): "}},
      {"a payroll employee row whose CFDI is not queued", "TProcessPayroll",
       "INSERT INTO payroll_paychecks_master (Id, Status, Number, Company) VALUES ('pc1', 10, 1, 'c1');"
       "INSERT INTO payroll_paychecks_employee (Id, Paycheck_Id, Status, Employee_Id, Company) "
       "VALUES ('pe1', 'pc1', 10, 'emp1', 'c1');"
       "CREATE TRIGGER refuse_cfdi BEFORE INSERT ON electronic_invoice FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'",
       {"TProcessPayroll row pe1 (entity e1): Post electronic_invoice: "}},
      {"a CFDI intake row that holds no archive", "TProcessCFDIs",
       "INSERT INTO process (Id, Process_Type, Status, Company, Long_Parameters_0) VALUES "
       "('p1', 'CFDI_Ins', 10, 'c1', 'no archive')",
       {"TProcessCFDIs CFDI_Ins row p1 (entity e1): "}},
      {"an INI intake row that holds no archive", "TProcessCFDIs_Inis",
       "INSERT INTO process (Id, Process_Type, Status, Company, Long_Parameters_0) VALUES "
       "('p2', 'CFDICreate', 10, 'c1', 'no archive')",
       {"TprocessCFDIs_Inis Inis_Ins row p2 (entity e1): "}},
      {"a payment record whose draft cannot be made", "TProcessSatPayments",
       "INSERT INTO sat_payments_master (Id, Status, Version, Company) VALUES ('sp1', 10, '2.0', 'c1');"
       "CREATE TRIGGER refuse_cfdi BEFORE INSERT ON electronic_invoice FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'",
       {"processSatPayments row sp1 (entity e1): Create E Invoice:Error: Post electronic_invoice"}},
      {"an in-box file that is no CFDI", "TProcessInBoxValidation_SendToEInvoice",
       "INSERT INTO files_inbox (Id, Action, Status, Company, File_Text) VALUES "
       "('fi1', 'CFDValidate', 10, 'c1', 'bm8gQ0ZESQ==')",
       {"TprocessInBoxValidation_SendToEInvoice row fi1 (entity e1): the file is no CFDI 3.3 or 4.0"}},
      {"a stamp refused by the API server, and its source", "TProcessCfdiEmission",
       "INSERT INTO electronic_invoice (Id, Status, Company, Source_Type, Source_Id, Last_Status, Sources_Flags) "
       "VALUES ('ei1', 9, 'c1', 'SIIn1', 'ps1', 'Sello inválido', 'Emission follow-up:0');"
       "INSERT INTO purchases_sales_master (Id, Status, Company) VALUES ('ps1', 10, 'c1')",
       {"TProcessCfdiEmission row ei1 (entity e1): Sello inválido",
        "TProcessCfdiEmission purchases_sales_master row ps1 (entity e1): Sello inválido"}},
  };
  TDispatchTable built_in = BuiltInDispatchTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearQueueTables();
    // Clearing tables leaves triggers in place. One left from an earlier case would make the next
    // CREATE TRIGGER of the same name fail, and would refuse the electronic_invoice row that the
    // last case seeds.
    db_->Exec(TSchemaDatabase::Company, "DROP TRIGGER IF EXISTS refuse_cfdi");
    db_->Clear(TSchemaDatabase::Company,
               {"database_config", "gl_journals_detail", "purchases_sales_detail", "inventory_transactions_detail"});
    // The entity is made again for every case, since its parameters can differ. Its old row has to
    // go first, because every case uses the same id, e1.
    db_->Clear(TSchemaDatabase::Global, {"entities"});
    AddEntity("e1", EntitySeed().Parameters(c.parameters));
    db_->Exec(TSchemaDatabase::Company, c.seed);
    CloseServiceLog();
    std::filesystem::remove(log_file_);
    OpenServiceLog(log_file_);
    // Only the row under test is built, and with its real factory, so the errors in the log come
    // from that queue and no other process touches the seeded rows.
    auto table = TestTable(&probe_, {c.row});
    table->SetFactory(c.row, built_in.Find(c.row)->factory);
    ASSERT_TRUE(RunEntity("e1", table));
    const std::vector<std::string> log = LogMessages();
    // Exactly one is asked for: 0 means a row was ended without a word, 2 means that both the
    // writer and some shared code reported it. On failure the whole log is printed, since the
    // reason is often in a line close by.
    for (const std::string& line : c.lines)
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [&](const std::string& logged) { return logged.rfind("Error: " + line, 0) == 0; }),
                1)
          << line << "\n" << ::testing::PrintToString(log);
  }
  // The loop drops the trigger only when the next case begins. This covers a case at the end of
  // the list that creates one, which would otherwise reach into later tests on the same database.
  db_->Exec(TSchemaDatabase::Company, "DROP TRIGGER IF EXISTS refuse_cfdi");
}

TEST_F(ProcessEntityTest, SwitchesAndGatesDecideWhichRowsRun) {
  // What is left with no gate set: 59 calls less 13 add-on calls, the reserved inventory and the
  // auxiliaries sync, which makes 44. Rows without a gate need no parameter to run.
  const std::vector<std::string> rows_without_gates =
      Without(kFullRun, {"Taddon_", "TProcessReservedInventory", "TProcessGLEntryJournals.SyncAllAuxiliaries"});
  std::vector<std::string> unsynced_journals = rows_without_gates;
  // The journal call itself has no gate and stays, but its text in kFullRun is the one set by the
  // sync step. Without that step the row's own text is still showing when the call is made.
  for (std::string& call : unsynced_journals)
    if (call.rfind("TProcessGLEntryJournals.", 0) == 0)
      call = "TProcessGLEntryJournals.Execute_Bulk @TprocessGLEntryJournals";

  struct Case {
    const char* name;
    std::string service_keys;
    std::string parameters;
    std::vector<std::string> calls;
    // Says whether the add-on row is switched on, and so whether its START text is expected. It
    // does not say that an add-on ran: the first case has the text and no add-on call.
    bool addons_row;
  };
  // Two layers decide. The service keys switch a row, with ExecuteProcess_Default standing in for
  // rows that have no key of their own; the entity's parameters open the gates. A gated row needs
  // both: in the second case every gate is open and still only the sales invoices run, and in the
  // last the add-on row is on but only the one open gate lets an add-on through.
  const Case cases[] = {
      {"no switch and no gate: every process row, the add-on row without add-ons", "",
       "[Process]\r\nBrulonBackEnd=on\r\n", unsynced_journals, true},
      {"default off, one row on in other letter case",
       "ExecuteProcess_Default=false\nExecuteProcess_TProcessSalesInvoices=True",
       kAllGatesOn,
       {"TProcessSalesInvoices.Execute_Bulk @TProcessSalesInvoices"},
       false},
      {"only \"true\" switches a row on", "ExecuteProcess_TProcessTreasury=1\nExecuteProcess_Addons=false", kAllGatesOn,
       Without(Without(kFullRun, {"Taddon_"}), {"TProcessTreasury"}), false},
      {"the add-on row off closes every add-on", "ExecuteProcess_Addons=false", kAllGatesOn,
       Without(kFullRun, {"Taddon_"}), false},
      {"one add-on gate open",
       "ExecuteProcess_Default=false\nExecuteProcess_Addons=true",
       "[Process]\r\nBrulonBackEnd=on\r\n[KESSA]\r\nProcessFiles=ON\r\n",
       {"Taddon_kessa_processFiles.Execute_Bulk @Taddon_kessa_processFiles"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the entity e1 and compare its full history, so the progress texts of the case
    // before must go along with its entity row and parameters.
    db_->Clear(TSchemaDatabase::Global, {"entities", "progress_log"});
    db_->Clear(TSchemaDatabase::Company, {"database_config"});
    // A probe of its own for each case. The fixture's probe_ keeps adding calls over the whole
    // test, and the comparison below expects those of one run.
    ProcessProbe probe;
    WriteServerIni(c.service_keys);
    AddEntity("e1", EntitySeed().Status(10).Parameters(c.parameters));
    ASSERT_TRUE(RunEntity("e1", TestTable(&probe)));
    EXPECT_EQ(probe.CallsOf("e1"), c.calls);
    EXPECT_EQ(HistoryUntilEnd("e1"), ProgressOf(c.calls, c.addons_row));
  }
}

TEST_F(ProcessEntityTest, RowsNotBuiltAreSkippedWithoutProgressText) {
  AddEntity("e1", EntitySeed().Status(10).Parameters(kAllGatesOn));
  // The names given to TestTable are the rows it builds; the others stay in the table without a
  // process. Both named rows are switched on and have open gates, so nothing but the missing
  // processes makes the rest drop out.
  ASSERT_TRUE(RunEntity("e1", TestTable(&probe_, {"TProcessSalesOrders", "Taddon_tullo_processFiles"})));
  std::vector<std::string> calls = {"TProcessSalesOrders.Execute_Bulk @TProcessSalesOrders",
                                    "Taddon_tullo_processFiles.Execute_Bulk @Taddon_tullo_processFiles"};
  EXPECT_EQ(probe_.CallsOf("e1"), calls);
  // The expected history, before its end text, is five entries: the two start texts,
  // TProcessSalesOrders, the add-on START text and Taddon_tullo_processFiles. A skipped row that
  // still showed its text would add a sixth.
  EXPECT_EQ(HistoryUntilEnd("e1"), ProgressOf(calls, true));
}

TEST_F(ProcessEntityTest, AnExceptionEndsTheRunAtItsRowAndIsLogged) {
  AddEntity("e1", EntitySeed().Status(10).Parameters(kAllGatesOn));
  std::string error;
  auto table = TestTable(&probe_);
  // The second option names the method that throws. Only this row is replaced, so the seven calls
  // before it run as usual.
  table->SetFactory("TProcessSalesInvoices",
                    TestProcessFactory("TProcessSalesInvoices", &probe_, TestProcessOptions{false, "Execute_Bulk"}));
  EXPECT_FALSE(RunEntity("e1", table, &error));

  EXPECT_EQ(error, "test failure in TProcessSalesInvoices");
  std::vector<std::string> calls = probe_.CallsOf("e1");
  // The sales invoices are the eighth call of kFullRun. The probe notes a call before it throws,
  // so the failing call is the last one in the list and nothing after it may appear.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls.back(), "TProcessSalesInvoices.Execute_Bulk @TProcessSalesInvoices");
  EXPECT_TRUE(
      Contains(LogMessages(), "Error: TProcessSalesInvoices (entity e1): test failure in TProcessSalesInvoices"));
  // The runner still leaves the entity idle for the next cycle.
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus"), "0");
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastStatus_Description").value_or("").rfind("End TProcessEntity ", 0), 0u);
}

// A process's failed answer is logged with the row and the entity; an OK or
// empty answer is not; the run goes on.
TEST_F(ProcessEntityTest, AFailedAnswerOfAProcessIsLogged) {
  AddEntity("e1", EntitySeed().Status(10).Parameters(kAllGatesOn));
  auto table = TestTable(&probe_);
  // The third option is the answer that the process returns. Two rows get special ones: a failure
  // that already begins with "Error: ", and an empty answer, which counts as no failure.
  table->SetFactory("TProcessUtilities", TestProcessFactory("TProcessUtilities", &probe_,
                                                            TestProcessOptions{false, "", "Error: (DBs) queue unread"}));
  table->SetFactory("TProcessSalesOrders",
                    TestProcessFactory("TProcessSalesOrders", &probe_, TestProcessOptions{false, "", ""}));
  std::string error;
  EXPECT_TRUE(RunEntity("e1", table, &error)) << error;
  // The "Error: " of the answer is not doubled. It moves to the front of the line, with the row
  // and the entity put between it and the rest of the text.
  EXPECT_TRUE(Contains(LogMessages(), "Error: TProcessUtilities (entity e1): (DBs) queue unread"));
  // A failed answer, unlike an exception, does not end the run: all 59 calls are still made.
  EXPECT_EQ(probe_.CallsOf("e1").size(), kFullRun.size());
  for (const std::string& line : LogMessages()) EXPECT_EQ(line.find("TProcessSalesOrders (entity"), std::string::npos);
}

TEST_F(ProcessEntityTest, InvoiceReportTimerPersistsFromRunToRun) {
  const std::string kReports = "Taddon_ytr_processCFDIs.Generate_Invoice_Report @Taddon_ytr_processCFDIs";
  // Every process row is off and only the YTR gate is open, so each run makes just the calls of
  // that one add-on: Execute_Bulk alone, or Execute_Bulk and the two reports.
  WriteServerIni("ExecuteProcess_Default=false\nExecuteProcess_Addons=true");
  AddEntity("e1", EntitySeed().Status(10).Parameters("[Process]\r\nBrulonBackEnd=on\r\n[YTR]\r\nprocessMain=on\r\n"));
  // A section that the timer does not own. Saving the timer has to leave it as it is, so the
  // runner must change its own key and not write the whole text anew.
  db_->Exec(TSchemaDatabase::Global,
            "UPDATE entities SET ProcessServer_LastVars='[Other]\\r\\nKept=1\\r\\n' WHERE Id='e1'");

  // First run: the timer counts as a day old.
  ASSERT_TRUE(RunEntity("e1", TestTable(&probe_)));
  EXPECT_EQ(probe_.CallsOf("e1").size(), 3u);
  std::string vars = EntityValue("e1", "ProcessServer_LastVars").value_or("");
  EXPECT_NE(vars.find("[Other]\r\nKept=1\r\n"), std::string::npos) << vars;
  EXPECT_NE(vars.find("[LastProcessTimer]\r\naddon_ytr_processCFDIs_Generate_Invoice_Report="), std::string::npos);

  // Within 7200 seconds only the routing runs, and the timer stays.
  ASSERT_TRUE(RunEntity("e1", TestTable(&probe_)));
  // The probe adds up over the runs: 3 calls from the first and 1 from this one.
  EXPECT_EQ(probe_.CallsOf("e1").size(), 4u);
  EXPECT_EQ(EntityValue("e1", "ProcessServer_LastVars"), vars);

  struct Case {
    const char* stored;
    bool reports_run;
  };
  // The limit is 7200 seconds. The stored times lie 200 and 100 seconds to either side of it, so
  // the moment between writing the row and running the entity does not tip the result. A value
  // that cannot be read as a date counts as due, which lets a damaged timer mend itself at the
  // next run.
  const Case cases[] = {
      {"not a date", true},
      {"-7000", false},  // seconds before now
      {"-7300", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // A leading minus marks an age in seconds. DateTime values count in days, so it is divided by
    // 86400: -7200 would be a twelfth of a day back. Other text is stored as it stands.
    std::string stored = c.stored[0] == '-' ? DateTimeToSqlText(Now() + std::stod(c.stored) / 86400.0) : c.stored;
    db_->Exec(TSchemaDatabase::Global,
              "UPDATE entities SET ProcessServer_LastVars='[LastProcessTimer]\\r\\n"
              "addon_ytr_processCFDIs_Generate_Invoice_Report=" +
                  stored + "\\r\\n' WHERE Id='e1'");
    size_t before = probe_.CallsOf("e1").size();
    ASSERT_TRUE(RunEntity("e1", TestTable(&probe_)));
    std::vector<std::string> calls = probe_.CallsOf("e1");
    EXPECT_EQ(calls.size() - before, c.reports_run ? 3u : 1u);
    std::string saved = EntityValue("e1", "ProcessServer_LastVars").value_or("");
    // Tests both directions at once: when the reports ran, the stored value must have been
    // replaced, and when they did not, it must still be there unchanged.
    EXPECT_EQ(saved.find(stored) != std::string::npos, !c.reports_run) << saved;
  }
}

TEST_F(ProcessEntityTest, RunsThatDoNotStart) {
  // Switched off in the database (any letter case): marked, then idle.
  AddEntity("off", EntitySeed().Status(10).Parameters("[Process]\r\nBrulonBackEnd=OFF\r\n"));
  std::string error;
  EXPECT_FALSE(RunEntity("off", TestTable(&probe_), &error));
  EXPECT_EQ(error, "Not Started");
  // The start text is written before the switch is read, so a switched-off entity still shows a
  // start and an end, though no process was called between them.
  EXPECT_EQ(ProgressHistory("off").front(), "TProcessEntity Start 0");
  EXPECT_EQ(EntityValue("off", "ProcessServer_LastStatus"), "0");
  EXPECT_EQ(EntityValue("off", "ProcessServer_LastStatus_Description").value_or("").rfind("End TProcessEntity ", 0),
            0u);

  // No company database named: nothing is written.
  AddEntity("nodb", EntitySeed().Status(10).Database("x"));
  // The row is first made with a name and the name is blanked afterwards, so that the run finds an
  // entity that exists but names no database.
  db_->Exec(TSchemaDatabase::Global, "UPDATE entities SET Database_Connection='' WHERE Id='nodb'");
  db_->Clear(TSchemaDatabase::Global, {"progress_log"});
  EXPECT_FALSE(RunEntity("nodb", TestTable(&probe_), &error));
  EXPECT_EQ(error, "EntityDatabase=\"\", EntityId=\"\", ReportId=\"\"");
  EXPECT_TRUE(ProgressHistory("nodb").empty());

  // A company database that does not exist: idle again, with the reason.
  AddEntity("lost", EntitySeed().Status(10).Database("brt_no_such_database"));
  EXPECT_FALSE(RunEntity("lost", TestTable(&probe_), &error));
  EXPECT_EQ(EntityValue("lost", "ProcessServer_LastStatus"), "0");
  std::string description = EntityValue("lost", "ProcessServer_LastStatus_Description").value_or("");
  EXPECT_NE(description.find("brt_no_such_database"), std::string::npos) << description;
  EXPECT_TRUE(Contains(LogMessages(), "Error: TProcessEntity lost: "));
  // Holds for all three entities above: none of them got as far as calling a process.
  EXPECT_TRUE(probe_.Lines().empty());
}

TEST_F(ProcessEntityTest, RefusedTokenStartsNothingAndKeepsTheReason) {
  AddEntity("e1", EntitySeed().Status(10));
  standin_.Script("/Auth/AuthTokens/TokenCreate", TStandinAnswer::Error(401, "MasterPIN refused"));
  TZRKUserSesionParams params;
  params.EntityId = "e1";
  params.EntityDatabase = db_->Name(TSchemaDatabase::Company);
  // Built here and not through RunEntity, because the runner must still be alive after the throw
  // to be asked for Released and StartFailure.
  TProcessEntity runner(params, config_, TestTable(&probe_));
  EXPECT_THROW(runner.ExecuteEntity(), std::runtime_error);
  runner.Stop();
  EXPECT_FALSE(runner.Released());  // never connected: the dealer releases it
  EXPECT_EQ(runner.StartFailure().rfind("Not Started: Token request refused (401", 0), 0u) << runner.StartFailure();
  EXPECT_NE(runner.StartFailure().find("MasterPIN refused"), std::string::npos);
  // The token is asked for before the entity row is marked, so a refusal leaves no progress text,
  // unlike an entity switched off in its parameters.
  EXPECT_TRUE(ProgressHistory("e1").empty());
  std::vector<std::string> log = LogMessages();
  EXPECT_TRUE(Contains(log, "Error: TProcessEntity e1: Not Started: Token request refused (401"));
  // The server's reason may name the MasterPIN, as it does here, but the value sent in the token
  // request must not turn up in the log.
  EXPECT_FALSE(Contains(log, std::string(kMasterPin)));
}

}  // namespace
}  // namespace brulon::test
