// The queues of the electronic-accounting and multi-currency processes on the
// done-once check: a request whose end is refused once leaves what one clean
// cycle leaves, and one bad request ends alone while the next is done.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "econta/multi_currencies.h"
#include "ledger/journal_posting.h"
#include "econta_test_support.h"
#include "office/zip_helpers.h"
#include "support/queue_check.h"

namespace brulon::test {
namespace {

// A fluctuation script of one balanced journal, booked and then reversed.
constexpr const char* kFluctuationScript =
    "INSERT INTO journals_config (Id, Type_Code, Company, Config) VALUES ('js2', 'ExchangeFluctuationCxC', 'co1', "
    "CONCAT('[Poliza1]\\n', 'Asiento.Query1=SELECT ''*currentid*'' AS [Id], ''FC'' AS [Type_code], "
    "CAST(''2024-12-31'' AS DATETIME) AS [DocDateTime], 250 AS [Amount]\\n', "
    "'Asiento.1.Master.Description=Fluctuacion\\n', 'Asiento.2.Detail.Account=1050\\n', "
    "'Asiento.2.Detail.Type=Debit\\n', 'Asiento.2.Detail.Amount=dataset(ds01, Amount)\\n', "
    "'Asiento.3.Detail.Account=7010\\n', 'Asiento.3.Detail.Amount=dataset(ds01, Amount)\\n'))";

// Fixture for both queues: the base logs session_ in and prepares process_ for the
// electronic-accounting work, and this class adds multi_, which runs on the same session and so
// sees the same company's rows. Each test starts from a chart of two accounts and one fluctuation
// script. Requests come either through the base's Request, as rows of process, or through Inbox,
// as rows of files_inbox, and Attach hangs a zipped CSV on either kind by its id.
class EContaQueues : public EContaTest {
 protected:
  void SetUp() override {
    EContaTest::SetUp();
    // A return inside the base's SetUp leaves that function alone, so a skip or a fatal failure
    // there has to be checked again before scratch_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // These tables are emptied on top of the base's own list, because the rows below have fixed
    // ids and the figures in the tests count or sum whole tables.
    scratch_->Clear(TSchemaDatabase::Company,
                    {"gl_accounts", "journals_config", "gl_journals_master", "gl_journals_detail", "gl_batches",
                     "next_numbers", "trial_balances", "files_inbox", "attachments"});
    GlobalSql("INSERT INTO sat_cuentas_codigos_agrupadores (Id, Codigo_agrupador, Descripcion) VALUES "
              "('g100', '100', 'Activo')");
    // The account ids differ from the account numbers on purpose: the fluctuation script names
    // accounts as 1050 and 7010, while journal lines inserted directly by a test use the ids 'cl'
    // and 'fl'. Uploads find 'Clientes' as the description to replace, so a changed description
    // shows that a file was loaded.
    Sql("INSERT INTO gl_accounts (Id, Company, Account, Description, Grouper_Id, Level, Creditor, InActive_Record) "
        "VALUES ('cl', 'co1', '1050', 'Clientes', 'g100', 1, 0, 0), ('fl', 'co1', '7010', 'Fluctuacion', 'g100', 1, 1, 0)");
    Sql(kFluctuationScript);
    // The session has been connected and logged in by the base's SetUp, so multi_ is given it
    // last.
    multi_.SetZRKUserSession(&session_);
  }
  // Packs the text as b.csv into a zip and stores it for the request whose id is given in link.
  // The zip travels as a hexadecimal literal, since its raw bytes could hold quotes or zeros that
  // would break the SQL text. The static counter keeps the attachment ids distinct over all calls
  // in the run.
  void Attach(const std::string& link, const std::string& csv) {
    static int next = 0;
    const std::string bytes = WriteZipEntries({{"b.csv", csv}});
    std::string hex;
    // The byte must be unsigned: with a signed char, one above 127 would shift to a negative
    // index. Byte 0xC3 gives index 12 and then 3, so "C3".
    for (unsigned char c : bytes) {
      static const char* digits = "0123456789ABCDEF";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    Sql("INSERT INTO attachments (Id, Link_Id, Company, File_Name, File) VALUES ('at" + std::to_string(++next) +
        "', '" + link + "', 'co1', 'b.csv', X'" + hex + "')");
  }
  // Queues a file for the given action at 10, the waiting status, and returns its id so that
  // Attach can link the file to it. The attachment is a separate row, so both have to be in place
  // before the cycle runs.
  std::string Inbox(const std::string& action) {
    static int next = 0;
    const std::string id = "fi" + std::to_string(++next);
    Sql("INSERT INTO files_inbox (Id, Company, Action, Status) VALUES ('" + id + "', 'co1', '" + action + "', 10)");
    return id;
  }

  TprocessMultiCurrencies multi_;
};

TEST_F(EContaQueues, ARequestIsDoneOnceWhenItsEndFails) {
  const auto econta = [&] { process_.Execute_Bulk(); };
  // This case is built by name because its queue table has to be set after the braces, which the
  // entries written directly in the array cannot do. Its figure joins account, description and
  // inactive flag of the whole chart, so a changed, added or deactivated account would show.
  TQueueCheck accounts{"account upload",
                       {"attachments"},
                       {"SELECT GROUP_CONCAT(CONCAT(Account, ':', Description, ':', InActive_Record) ORDER BY Account) "
                        "FROM gl_accounts"},
                       [&] { Attach(Inbox("SATUpdCC"), "Account,Description\r\n1050,Clientes nacionales\r\n"); },
                       econta};
  // The account upload is queued in files_inbox, not in process like the other cases, so the check
  // has to be pointed at that table.
  accounts.queue_table = "files_inbox";
  // Each case gives its name, the tables and figures to compare, how to queue the request and
  // which queue to run. The figures are chosen to show work done twice: the trial balance file
  // brings one debit of 250, so loading its row a second time beside the first would make the sum
  // 500.
  const TQueueCheck cases[] = {
      {"chart of accounts", {"attachments"}, {"SELECT COUNT(*) FROM process WHERE Delivery_File IS NOT NULL"},
       [&] { Request("SATCatCts1", {"2024", "5"}); }, econta},
      {"trial balance upload", {"attachments", "trial_balances"}, {"SELECT SUM(Debits) FROM trial_balances"},
       [&] { Attach(Request("SATUpTB", {}), "Account,Trial_Balance_Version,Debits\r\n1050,v1,250\r\n"); }, econta},
      accounts,
      {"exchange fluctuation", {"gl_journals_master", "gl_journals_detail"},
       {"SELECT SUM(Debit) FROM gl_journals_detail"}, [&] { Request("GLFCxC", {"202412"}); },
       [&] { multi_.Execute_Bulk(); }},
  };
  // The cases are const, so each is copied to let the folder listing be added to it.
  for (TQueueCheck c : cases) {
    // A refused end leaves no work file behind in the temporary folder.
    c.outside = [&] {
      std::string files;
      // Only regular files count, at any depth, so an empty subfolder left behind does not change
      // the text. With no work file left the result is an empty string.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.Path()))
        if (entry.is_regular_file()) files += entry.path().filename().string() + " ";
      return files;
    };
    ExpectDoneOnce(*scratch_, c);
  }
}

// A request whose input another row of its company still brings waits for
// it: the journals of May whose posting is refused once hold May's journal
// entries and auxiliary folios, which the next cycle builds with them instead
// of ending at 9 with an empty document.
TEST_F(EContaQueues, ARequestWaitsForTheRowsItsInputComesFrom) {
  TprocessGLEntryJournals posting;
  posting.SetZRKUserSession(&session_);
  // Posting runs first, so in a clean cycle the journals have left status 10 by the time the
  // requests are looked at. In the other order a request would still find May's journal unposted
  // and would need a second cycle.
  const auto cycle = [&] {
    posting.Execute_Bulk();
    process_.Execute_Bulk();
  };
  const auto may = [&](const std::string& type, const std::vector<std::string>& parameters) {
    // The closure is kept in the case and run long after this call, so type and parameters are
    // captured by value; references would point at arguments that no longer exist by then.
    return [&, type, parameters] {
      Sql("DELETE FROM process");
      Sql("DELETE FROM gl_batches");
      // The batch carries the month and year of the journal below it, which is queued at 10 for
      // posting.
      Sql("INSERT INTO gl_batches (Id, Company, Batch, Month, Year) VALUES ('b05', 'co1', 5, '05', '2024')");
      Sql("INSERT INTO gl_journals_master (Id, Company, Type_Doc, Number, Status, Id_Batch, Ledger, Date, Reference) "
          "VALUES ('j1', 'co1', 'DR', 1, 10, 'b05', '', '2024-05-10', 'R-1')");
      // The two lines balance at 250 on each side. The first also carries a CFDI's UUID, amount
      // and tax id, which gives the auxiliary folios something to list; the second has none.
      Sql("INSERT INTO gl_journals_detail (Id, Id_Journal, Company, Line, Account, Debit, Credit, Status, Description, "
          "SAT_Cfdi_UUID, SAT_Cfdi_Amount, SAT_Cfdi_TaxId) VALUES ('j1-1', 'j1', 'co1', 1, 'cl', 250, 0, 10, 'Cobro', "
          "'6F8A1B2C-0000-4000-8000-000000000001', 250, 'AAA010101AAA'), "
          "('j1-2', 'j1', 'co1', 2, 'fl', 0, 250, 10, 'Cobro', '', 0, '')");
      // June's journal holds no request of May.
      Sql("INSERT INTO gl_batches (Id, Company, Batch, Month, Year) VALUES ('b06', 'co1', 6, '06', '2024')");
      Sql("INSERT INTO gl_journals_master (Id, Company, Type_Doc, Number, Status, Id_Batch, Ledger, Date) "
          "VALUES ('j2', 'co1', 'DR', 2, 0, 'b06', '', '2024-06-10')");
      Request(type, parameters);
    };
  };
  const std::vector<std::string> tables = {"attachments", "gl_journals_detail", "gl_balances"};
  // The figures cover both queues: how the request ended, where each journal stands and how large
  // the document is. CONCAT_WS skips a status text that is NULL, where CONCAT would turn the whole
  // entry into NULL and GROUP_CONCAT would then drop the request from the list.
  const std::vector<std::string> figures = {
      "SELECT GROUP_CONCAT(CONCAT_WS('|', Process_Type, CAST(Status AS SIGNED), LEFT(Last_Status_Info, 40)) ORDER BY "
      "Process_Type) FROM process",
      "SELECT GROUP_CONCAT(CONCAT(Id, ':', CAST(Status AS SIGNED)) ORDER BY Id) FROM gl_journals_master",
      "SELECT GROUP_CONCAT(LENGTH(File) ORDER BY File_Name) FROM attachments"};
  std::vector<TQueueCheck> cases = {
      {"journal entries of the month", tables, figures, may("SATPoliza1", {"2024", "5", "AF", "ABC1234567/12"}), cycle},
      {"auxiliary folios of the month", tables, figures, may("SATAuxFol1", {"2024", "5", "AF", "ABC1234567/12"}),
       cycle},
  };
  // Here the end to be refused is that of the journal, not that of the request that depends on it,
  // so the check watches gl_journals_master, where a posted journal stands at 70.
  for (TQueueCheck& c : cases) {
    c.queue_table = "gl_journals_master";
    c.final_statuses = "70";
  }
  for (const TQueueCheck& c : cases) ExpectDoneOnce(*scratch_, c);

  // Only a journal of the request's own company and period holds it: one of
  // June (by its batch) and one of another company's May do not.
  Sql("DELETE FROM process");
  Sql("DELETE FROM gl_journals_master");
  // Both batches now belong to June. Journal j6 has no month of its own, so its period can come
  // only from b05, while j1 names May in its own columns although its batch is June's. As j1 is
  // posted and has lines, the document is not empty.
  Sql("UPDATE gl_batches SET Month = '06' WHERE Id = 'b05'");
  Sql("INSERT INTO gl_journals_master (Id, Company, Type_Doc, Number, Status, Id_Batch, Month, Year) VALUES "
      "('j6', 'co1', 'DR', 6, 10, 'b05', NULL, NULL), ('x5', 'co2', 'DR', 5, 11, 'b06', '05', '2024'), "
      "('j1', 'co1', 'DR', 1, 70, 'b06', '05', '2024')");  // j1's lines are still there
  const std::string free = Request("SATPoliza1", {"2024", "5", "AF", "ABC1234567/12"});
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = '" + free + "'"), "70");
  // Moving the batch back to May is the one change between the two requests: j6, still at 10, now
  // falls in the period, and the same parameters that ended at 70 leave the new request waiting at
  // 10.
  Sql("UPDATE gl_batches SET Month = '05' WHERE Id = 'b05'");
  const std::string held = Request("SATPoliza1", {"2024", "5", "AF", "ABC1234567/12"});
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = '" + held + "'"), "10");

  // A row of the period whose journal is still to be made holds the request
  // too; the same row of June, already posted, or an invoice waiting for its
  // stamp does not.
  Sql("DELETE FROM gl_journals_master WHERE Id = 'j6'");
  // One situation to try: inserts holds statements without their leading INSERT INTO, run in
  // order, and waits is the status expected of the request after one cycle, "10" when it is held
  // and "70" when it is done.
  struct TPending {
    std::string name;
    std::vector<std::string> inserts;
    std::string waits;
  };
  // A paycheck at 71 holds the request by itself and one at 72 does not. At 70 it takes a queued
  // CreatePayRollJournal naming its number, 40, and then the paycheck's date decides: 15 May
  // holds, 15 June does not.
  const std::string paycheck = "payroll_paychecks_master (Id, Company, Number, DateTime, Status) VALUES ";
  // Parameters_0 names the utility and the others are its arguments, whose meaning depends on it:
  // a year for CopyJournals, a year and month for GLRenumbering, an account number and two dates
  // for the bank requests.
  const std::string utility = "process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1, Parameters_2, "
                              "Parameters_3) VALUES ";
  // For the fluctuations Parameters_0 is the period as year and month. One of 202404 holds May
  // because its reversal falls in the following month; one of 202403 reaches no further than April
  // and does not.
  const std::string queued = "process (Id, Company, Process_Type, Status, Parameters_0, Parameters_1, Parameters_2) "
                             "VALUES ";
  // A bank request names the account by its number, 0123, while statement lines refer to it by its
  // id, oa1, so this row is needed to get from one to the other.
  const std::string account = "treasury_our_account (Id, Company, Account_Number) VALUES ('oa1', 'co1', '0123')";
  // The same line of 15 May at status 11 serves two cases: a commissions request over May is held
  // for, but an interest request is not, since the account has no interest line to make a journal
  // from.
  const std::string line = "treasury_bank_statement (Id, Company, Bank_Account_Id, DateTime, Status) VALUES ";
  // The row's own DateTime comes first: dated 2 May with a Fecha of 20 June, the CFDI still holds
  // May. With a NULL DateTime the Fecha in the XML decides.
  const std::string cfdi = "electronic_invoice (Id, Company, Type_Code, Status, DateTime, XML) VALUES ";
  // A cancellation has no date here, so its period is that of the invoice it points to. For a May
  // invoice it holds the request at 11 and no longer at 70.
  const std::string cancel = "electronic_invoice_cancel (Id, Company, Electronic_Invoice_Id, Status) VALUES ";
  // A received CFDI's text, its date only in its Fecha (the stamp's date is another).
  const auto received = [](const std::string& day) {
    // The stamp's date is in July in each text, so a check that took FechaTimbrado for the CFDI's
    // date would let the May request through and fail the first of these cases.
    return "<?xml version=\"1.0\"?>\n<cfdi:Comprobante Version=\"3.3\"\n  Fecha=\"" + day +
           "T10:00:00\" Total=\"1740\"><cfdi:Complemento><tfd:TimbreFiscalDigital FechaTimbrado=\"2024-07-01T00:00:00\"/>"
           "</cfdi:Complemento></cfdi:Comprobante>";
  };
  // The cases mostly come in pairs that differ in one thing: status, month, company or type. A
  // purchase invoice (PI) holds at 10, whereas a sales invoice (SI) at 10 still waits for its
  // stamp and holds only from 11. The month ' 5' with its leading space must still be read as May.
  // The journal import gives no period at all and holds any request of its company.
  const TPending pending[] = {
      {"a purchase invoice to post", {"purchases_sales_master (Id, Company, Type_Code, DateTime, Status) VALUES "
                                      "('d1', 'co1', 'PI', '2024-05-20 10:00:00', 10)"}, "10"},
      {"a stamped invoice to post", {"purchases_sales_master (Id, Company, Type_Code, DateTime, Status) VALUES "
                                     "('d1', 'co1', 'SI', '2024-05-20 10:00:00', 11)"}, "10"},
      {"an invoice waiting for its stamp", {"purchases_sales_master (Id, Company, Type_Code, DateTime, Status) VALUES "
                                            "('d1', 'co1', 'SI', '2024-05-20 10:00:00', 10)"}, "70"},
      {"a posted purchase invoice", {"purchases_sales_master (Id, Company, Type_Code, DateTime, Status) VALUES "
                                     "('d1', 'co1', 'PI', '2024-05-20 10:00:00', 72)"}, "70"},
      {"a purchase invoice of June", {"purchases_sales_master (Id, Company, Type_Code, DateTime, Status) VALUES "
                                      "('d1', 'co1', 'PI', '2024-06-20 10:00:00', 10)"}, "70"},
      {"a received CFDI of May to make into its document", {cfdi + "('e1', 'co1', 'ECfdi33InR', 71, NULL, '" +
                                                            received("2024-05-20") + "')"},
       "10"},
      {"a received CFDI dated May by its row", {cfdi + "('e1', 'co1', 'ECfdi40In', 71, '2024-05-02', '" +
                                                received("2024-06-20") + "')"},
       "10"},
      {"a received CFDI of June", {cfdi + "('e1', 'co1', 'ECfdi33InR', 71, NULL, '" + received("2024-06-20") + "')"},
       "70"},
      {"a received CFDI made into its document", {cfdi + "('e1', 'co1', 'ECfdi33InR', 70, NULL, '" +
                                                  received("2024-05-20") + "')"},
       "70"},
      {"a collection to post", {"treasury_master (Id, Company, Type_Code, DateTime, Status) VALUES "
                                "('t1', 'co1', 'TrCo', '2024-05-20 10:00:00', 10)"}, "10"},
      {"a due depreciation", {"fixed_assets_depreciation_amortization (Id, Company, Depreciation_Amortization_Type, "
                              "Date, Status) VALUES ('f1', 'co1', 'LRA', '2024-05-31 00:00:00', 10)"}, "10"},
      {"another company's depreciation", {"fixed_assets_depreciation_amortization (Id, Company, "
                                          "Depreciation_Amortization_Type, Date, Status) VALUES "
                                          "('f1', 'co2', 'LRA', '2024-05-31 00:00:00', 10)"}, "70"},
      {"a paycheck whose journals were asked for", {paycheck + "('pc1', 'co1', 40, '2024-05-31', 71)"}, "10"},
      {"a paycheck with its journals", {paycheck + "('pc1', 'co1', 40, '2024-05-31', 72)"}, "70"},
      {"a payroll journal request", {paycheck + "('pc1', 'co1', 40, '2024-05-15', 70)",
                                     utility + "('u1', 'co1', 'Utils', 10, 'CreatePayRollJournal', '40', '', '')"},
       "10"},
      {"a payroll journal request of June", {paycheck + "('pc1', 'co1', 40, '2024-06-15', 70)",
                                             utility + "('u1', 'co1', 'Utils', 10, 'CreatePayRollJournal', '40', '', "
                                                       "'')"},
       "70"},
      {"a bank commissions journal request", {account, line + "('bs1', 'co1', 'oa1', '2024-05-15', 11)",
                                              utility + "('u1', 'co1', 'Utils', 10, 'Treasury_Commissions', '0123', "
                                                        "'01/05/2024', '31/05/2024')"},
       "10"},
      {"an interest journal request without interest lines",
       {account, line + "('bs1', 'co1', 'oa1', '2024-05-15', 11)",
        utility + "('u1', 'co1', 'Utils', 10, 'Treasury_Interest_Income', '0123', '01/05/2024', '31/05/2024')"},
       "70"},
      {"a copy of the year's journals", {utility + "('u1', 'co1', 'Utils', 10, 'CopyJournals', '2024', 'a', 'b')"},
       "10"},
      {"a copy of another year's journals", {utility + "('u1', 'co1', 'Utils', 10, 'CopyJournals', '2023', 'a', "
                                                       "'b')"},
       "70"},
      {"an exchange fluctuation of April, reversed in May", {queued + "('x1', 'co1', 'GLFCxP', 10, '202404', '', '')"},
       "10"},
      {"an exchange fluctuation of March", {queued + "('x1', 'co1', 'GLFCxC', 10, '202403', '', '')"}, "70"},
      {"an approved document revaluation", {queued + "('x1', 'co1', 'GLExchRate', 70, 'PI', '2024', '5')",
                                            "documents_exchanges_rates_master (Id, Company, Process_Id, Status) "
                                            "VALUES ('r1', 'co1', 'x1', 10)"},
       "10"},
      {"a computed account revaluation", {"gl_revaluation_master (Id, Company, Year, Month, Status) VALUES "
                                          "('g1', 'co1', 2024, 5, 12)"}, "10"},
      {"an export of external auxiliaries", {queued + "('x1', 'co1', 'Addons', 10, 'APPLY_EXTERNALS_AUXILIARIES', "
                                                       "'2024', '05')"},
       "10"},
      {"a journal export step of Falbrook", {queued + "('x1', 'co1', 'FLB_GLTit2', 10, 'Falbrook', '2024', '5')"},
       "10"},
      {"a journal export step of June", {queued + "('x1', 'co1', 'FLB_GLTit', 10, 'Falbrook', '2024', '6')"}, "70"},
      {"a cancellation of a May invoice at the PAC", {cfdi + "('e1', 'co1', 'ECfdi40', 70, '2024-05-20', '')",
                                                     cancel + "('c1', 'co1', 'e1', 11)"},
       "10"},
      {"a cancellation of a June invoice", {cfdi + "('e1', 'co1', 'ECfdi40', 70, '2024-06-02', '')",
                                            cancel + "('c1', 'co1', 'e1', 10)"},
       "70"},
      {"a settled cancellation of a May invoice", {cfdi + "('e1', 'co1', 'ECfdi40', 70, '2024-05-20', '')",
                                                   cancel + "('c1', 'co1', 'e1', 70)"},
       "70"},
      {"a renumbering of May", {utility + "('u1', 'co1', 'Utils', 10, 'GLRenumbering', '2024', ' 5', '')"}, "10"},
      {"a renumbering of June", {utility + "('u1', 'co1', 'Utils', 10, 'GLRenumbering', '2024', '6', '')"}, "70"},
      {"a journal import", {queued + "('x1', 'co1', 'Layout_GLJ', 10, '', '', '')"}, "10"},
      {"another company's journal import", {queued + "('x1', 'co2', 'Layout_GLJ', 10, '', '', '')"}, "70"},
  };
  for (const TPending& p : pending) {
    // Ids such as d1, x1 and u1 return from case to case, so the tables are emptied first; a row
    // left over would clash with the next insert or hold a request that should go through. The
    // journals are kept, because the document is built from j1.
    for (const char* table : {"process", "purchases_sales_master", "treasury_master",
                              "fixed_assets_depreciation_amortization", "payroll_paychecks_master",
                              "treasury_our_account", "treasury_bank_statement", "documents_exchanges_rates_master",
                              "gl_revaluation_master", "electronic_invoice", "electronic_invoice_cancel"})
      Sql(std::string("DELETE FROM ") + table);
    for (const std::string& insert : p.inserts) Sql("INSERT INTO " + insert);
    const std::string request = Request("SATPoliza1", {"2024", "5", "AF", "ABC1234567/12"});
    process_.Execute_Bulk();
    // The case's name is added to the message because all cases share this one line.
    EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = '" + request + "'"), p.waits) << p.name;
  }
}

// The database goes away while an account upload's in-box row is read: the
// row waits at 10 instead of ending at 9, and the next cycle loads it.
TEST_F(EContaQueues, AnInboxRequestWaitsWhileTheDatabaseIsAway) {
  std::string id;
  // The text compared joins the request's status and the account's description. While the database
  // is away it must read 10|Clientes, so nothing was loaded and the request still waits; after the
  // next cycle it must read 70|Clientes nacionales. The fragment with backticks picks out the
  // statement that reads the in-box row by its id.
  TAwayCheck check{"account upload",
                   [&] {
                     Sql("DELETE FROM files_inbox");
                     Sql("DELETE FROM attachments");
                     id = Inbox("SATUpdCC");
                     Attach(id, "Account,Description\r\n1050,Clientes nacionales\r\n");
                   },
                   [&] { process_.Execute_Bulk(); },
                   "files_inbox` WHERE `Id`",
                   "",
                   "SELECT CONCAT(CAST(f.Status AS SIGNED), '|', a.Description) FROM files_inbox f JOIN gl_accounts a "
                   "ON a.Account = '1050'",
                   "10|Clientes",
                   "70|Clientes nacionales"};
  // The queue works through the session's connection, so that is the one to be interrupted.
  check.gateway = &session_.ZRKDatabase();
  ExpectWaitsWhileTheDatabaseIsAway(*scratch_, check);
}

// The bad request's id sorts first, so the queue takes it before the good one.
TEST_F(EContaQueues, ABadRequestEndsAloneAndTheNextIsDone) {
  const TBadRowCheck cases[] = {
      {"trial balance upload",
       [&] {
         Sql("DELETE FROM process");
         Sql("INSERT INTO process (Id, Company, Process_Type, Status) VALUES ('a-bad-tb', 'co1', 'SATUpTB', 10)");
         // The stored bytes are plain text and not a zip, so the request fails on opening its
         // file, before any balance is read. The single trial balance counted at the end is
         // therefore the good request's.
         Sql("INSERT INTO attachments (Id, Link_Id, Company, File_Name, File) VALUES "
             "('at-bad', 'a-bad-tb', 'co1', 'b.csv', 'garbage')");
         Attach(Request("SATUpTB", {}), "Account,Trial_Balance_Version,Debits\r\n1050,v1,250\r\n");
       },
       [&] { process_.Execute_Bulk(); },
       {{"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process WHERE Id = 'a-bad-tb'", "9|Archivo ZIP Inválido..."},
        {"SELECT GROUP_CONCAT(CAST(Status AS SIGNED)) FROM process WHERE Id <> 'a-bad-tb'", "70"},
        {"SELECT COUNT(*) FROM trial_balances", "1"}}},
      {"exchange fluctuation",
       [&] {
         Sql("DELETE FROM process");
         // The bad period has six characters like a real one, so a check of length alone would
         // accept it; the x in the month's place is what makes it wrong.
         Sql("INSERT INTO process (Id, Company, Process_Type, Status, Parameters_0) VALUES "
             "('a-bad-fx', 'co1', 'GLFCxC', 10, '2024x5')");
         // The good request leaves two journals, the booking and its reversal. A count above 2
         // would mean that the bad one had booked something too.
         Request("GLFCxC", {"202412"});
       },
       [&] { multi_.Execute_Bulk(); },
       {{"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process WHERE Id = 'a-bad-fx'",
         "9|Error: '2024x5' no es un periodo (AAAAMM)"},
        {"SELECT CONCAT(CAST(Status AS SIGNED), '|', Last_Status_Info) FROM process WHERE Id <> 'a-bad-fx'", "70|OK*"},
        {"SELECT COUNT(*) FROM gl_journals_master", "2"}}},
  };
  for (const TBadRowCheck& c : cases) ExpectBadRowEndsAlone(*scratch_, c);

  // A request that throws (here: its end can never be written) no longer
  // stops the queue: it is logged and waits, the next request is worked.
  ExpectBadRowEndsAlone(
      *scratch_,
      {"journals whose end is refused",
       [&] {
         Sql("DELETE FROM process");
         // Both requests carry the same bad Parameters_2 and would both end at 9. The trigger
         // alone tells them apart, so the 9 on the second row proves that the queue went on after
         // the first one threw.
         Sql("INSERT INTO process (Id, Company, Process_Type, Status, Parameters_2) VALUES "
             "('a-bad-jn', 'co1', 'SATPoliza1', 10, 'XX'), ('b-next-jn', 'co1', 'SATPoliza1', 10, 'XX')");
         // The trigger refuses any update of that one row, so it can neither end nor change status
         // and stays at 10. Inserts and deletes are not affected.
         Sql("CREATE TRIGGER refuse_end BEFORE UPDATE ON process FOR EACH ROW IF NEW.Id = 'a-bad-jn' THEN "
             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'end refused'; END IF");
       },
       [&] { process_.Execute_Bulk(); },
       {{"SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'a-bad-jn'", "10"},
        {"SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'b-next-jn'", "9"}}});
  // Deleting rows does not remove a trigger, so it is dropped by name; left in place it would make
  // a later CREATE TRIGGER of the same name fail on this database.
  Sql("DROP TRIGGER refuse_end");
}

}  // namespace
}  // namespace brulon::test
