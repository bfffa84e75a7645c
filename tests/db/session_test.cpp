// The user session on a seeded company database: login, parameters, the
// row helpers and the bearer token.
#include "db/user_session.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "net/rest_client.h"
#include "db/server_controller.h"
#include "db/table_rows.h"
#include "support/scratch_database.h"

namespace brulon {
namespace {


class Session : public test::ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Global, {"entities"});
    scratch_->Exec(TSchemaDatabase::Global, "INSERT INTO entities (Id, Entity) VALUES ('ent1', 'Demo')");
    scratch_->Clear(TSchemaDatabase::Company, {"legal_entities", "database_config", "security_groups",
                                               "security_user_groups", "security_group_legal_entities"});
    scratch_->Exec(TSchemaDatabase::Company,
                   "INSERT INTO legal_entities (Id, Name, Config_File) VALUES "
                   "('co1', 'Uno', '[Process]\\r\\nprocessLimitRowsEachTime=50\\r\\nMode=Yes\\r\\n'),"
                   "('co2', 'Dos', NULL);"
                   "INSERT INTO database_config (Id, Config_File) VALUES "
                   "('ent1', '[Process]\\nBrulonBackEnd=ON\\nKey2=v2\\n');"
                   "INSERT INTO security_groups (Id, Group_Name, Administrator) VALUES ('g1', 'Admins', 1), ('g2', 'Staff', 0);"
                   "INSERT INTO security_user_groups (Id, Group_Id, User_Id) VALUES ('ug1', 'g1', 'u1'), ('ug2', 'g2', 'u2');"
                   "INSERT INTO security_group_legal_entities (Id, Group_Id, Legal_Entity) VALUES ('sg1', 'g1', 'co1'), ('sg2', 'g2', 'co1')");
    scratch_->Connect(session_);
    session_.SetZRKServerController(&controller_);
    company_db_ = scratch_->Name(TSchemaDatabase::Company);
  }
  void TearDown() override { SetClockForTests(std::nullopt); }

  TZRKServerController controller_;
  TZRKUserSession session_;
  std::string company_db_;
};

TEST_F(Session, LoginLoadsParametersAndTheAdministratorRight) {
  SetClockForTests(*EncodeDateTime({2025, 1, 2, 3, 4, 5, 0}));
  session_.SetUserId("u1");
  ASSERT_TRUE(session_.LoginEntity(company_db_, "co1", "Uno", "ent1"));
  EXPECT_TRUE(session_.IsAdministrator());
  EXPECT_EQ(session_.EntityDatabase(), company_db_);
  EXPECT_EQ(session_.CompanyName(), "Uno");
  EXPECT_EQ(session_.ParametersEntityRead("process", "MODE", ""), "yes");
  EXPECT_EQ(session_.ParametersEntityReadAsIs("Process", "Mode", ""), "Yes");
  EXPECT_EQ(session_.ParametersDatabaseRead("Process", "Missing", "ON"), "on");
  EXPECT_EQ(session_.ParametersDatabaseReadAsIs("Process", "Missing", "ON"), "ON");
  EXPECT_EQ(session_.ParametersDatabaseRead("Process", "BrulonBackEnd", "off"), "on");
  EXPECT_EQ(session_.ParametersDatabaseReadSectionValues("Process"), "BrulonBackEnd=ON\r\nKey2=v2\r\n");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Global, "SELECT Last_Access FROM entities WHERE Id='ent1'"),
            "2025-01-02 03:04:05");

  // The company of the next query follows the session.
  session_.SetCompanyId("co2");
  TQuery q("Company");
  ASSERT_EQ(session_.OpenDataset(q, "SELECT '*company*' AS c, '*entityid*' AS e, '*user*' AS u", "", "", "T"), "OK");
  EXPECT_EQ(q.AsString("c"), "co2");
  EXPECT_EQ(q.AsString("e"), "ent1");
  EXPECT_EQ(q.AsString("u"), "u1");

  session_.Logout();
  EXPECT_EQ(session_.EntityId(), "");
  EXPECT_EQ(session_.ParametersEntityRead("Process", "Mode", ""), "yes");  // the texts stay loaded
}

TEST_F(Session, LoginWithoutRightsOrCompany) {
  struct Case {
    const char* user;
    const char* company;
    bool admin;
    bool company_parameters;
  } cases[] = {
      {"u2", "co1", false, true},           // a group without the flag
      {"u1", "co2", false, false},          // administrator of another company; co2 has no parameters
      {"u1", "*companyid*", false, false},  // the entity runner's placeholder company
      {"", "*companyid*", false, false},    // the entity runner logs in without a user
  };
  for (const Case& c : cases) {
    TZRKUserSession session;
    scratch_->Connect(session);
    session.SetUserId(c.user);
    ASSERT_TRUE(session.LoginEntity(company_db_, c.company, "*companyname*", "ent1"));
    EXPECT_EQ(session.IsAdministrator(), c.admin) << c.user << " " << c.company;
    EXPECT_EQ(session.ParametersEntity().Sections().empty(), !c.company_parameters) << c.company;
    EXPECT_EQ(session.ParametersDatabaseRead("Process", "Key2", ""), "v2");
  }
}

TEST_F(Session, FailedLoginRaisesTheResultText) {
  try {
    session_.LoginEntity("brt_no_such_database", "co1", "Uno", "ent1");
    ADD_FAILURE() << "login succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Error:  LoginEntity EDatabaseError,")) << e.what();
  }
  EXPECT_THROW(session_.LoginEntity("x`; DROP DATABASE y", "co1", "Uno", "ent1"), std::runtime_error);
}

TEST_F(Session, RowHelpersCheckTheSchemaAndCutMessages) {
  session_.LoginEntity(company_db_, "co1", "Uno", "ent1");
  scratch_->Clear(TSchemaDatabase::Company, {"files_inbox", "gl_batches"});
  EXPECT_EQ(session_.InsertRow("no_table", {{"Id", Value("x")}}), "Error: unknown table no_table of the company database");
  EXPECT_EQ(session_.InsertRow("files_inbox", {{"Id", Value("x")}, {"Nope", Value(1)}}),
            "Error: unknown column Nope of table files_inbox");
  EXPECT_EQ(session_.InsertRow(TSchemaDatabase::Global, "files_inbox", {{"Id", Value("x")}}),
            "Error: unknown table files_inbox of the global database");

  std::string message(400, 'x');
  message.replace(0, 2, "ñ");  // characters, not bytes, are counted
  ASSERT_EQ(session_.InsertRow("files_inbox", {{"Id", Value("f1")}, {"Last_Status", Value(message)},
                                               {"Retries", Value(3)}, {"Next_Retry", Value::DateTime(*EncodeDate(2025, 5, 6))},
                                               {"File", Value::Blob(std::string("\0\x01'\\", 4))}}),
            "OK");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT CHAR_LENGTH(Last_Status) FROM files_inbox"), "100");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT HEX(File) FROM files_inbox"), "0001275C");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT Next_Retry FROM files_inbox"), "2025-05-06 00:00:00");

  // A value that is not a message is never cut: the server refuses it.
  std::string refused = session_.InsertRow("files_inbox", {{"Id", Value("f2")}, {"Company", Value("12345678901")}});
  EXPECT_TRUE(refused.starts_with("Error:  WriteRow EDatabaseError,Data too long for column 'Company'")) << refused;

  uint64_t matched = 9;
  EXPECT_EQ(session_.UpdateRow("files_inbox", "f1", {{"Retries", Value()}, {"Status", Value(70)}}, &matched), "OK");
  EXPECT_EQ(matched, 1u);
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT CONCAT(Status, '/', IFNULL(Retries, 'null')) FROM files_inbox"),
            "70/null");
  EXPECT_EQ(session_.UpdateRow("files_inbox", "nobody", {{"Status", Value(9)}}, &matched), "OK");
  EXPECT_EQ(matched, 0u);

  ASSERT_EQ(session_.InsertRow("gl_batches", {{"Id", Value("b1")}, {"Company", Value("co1")}, {"Batch", Value(1)}}), "OK");
  ASSERT_EQ(session_.InsertRow("gl_batches", {{"Id", Value("b1")}, {"Company", Value("co2")}, {"Batch", Value(1)}}), "OK");
  EXPECT_EQ(session_.UpdateRow("gl_batches", {{"Id", Value("b1")}, {"Company", Value("co2")}}, {{"Batch", Value(2)}},
                               &matched),
            "OK");
  EXPECT_EQ(matched, 1u);

  // Several rows by Id in one statement, each with its own values; an Id
  // that is not there changes nothing, a quote in an Id stays a value.
  ASSERT_EQ(session_.InsertRow("files_inbox", {{"Id", Value("f'3")}, {"Status", Value(10)}, {"Retries", Value(1)}}),
            "OK");
  EXPECT_EQ(session_.UpdateRows("files_inbox", {"f1", "nobody", "f'3"},
                                {{{"Status", Value(71)}, {"Retries", Value(5)}},
                                 {{"Status", Value(9)}, {"Retries", Value(9)}},
                                 {{"Status", Value(72)}, {"Retries", Value()}}}),
            "OK");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT GROUP_CONCAT(CONCAT(Id, ':', Status, '/', "
                                                       "IFNULL(Retries, 'null')) ORDER BY Id) FROM files_inbox"),
            "f'3:72/null,f1:71/5");
  EXPECT_TRUE(session_.UpdateRows("files_inbox", {"f1", "f'3"}, {{{"Status", Value(1)}}, {{"Retries", Value(1)}}})
                  .starts_with("Error: "));
}

// An amount that fits the fixed-point type but not its DECIMAL column is
// refused by its value before any statement goes out: strict mode would fail
// the statement with an error that quotes all of it.
TEST_F(Session, AmountsTheirDecimalColumnCannotHoldAreRefusedBeforeTheWrite) {
  session_.LoginEntity(company_db_, "co1", "Uno", "ent1");
  scratch_->Clear(TSchemaDatabase::Company, {"electronic_invoice", "bank_transaction_master"});
  ASSERT_EQ(session_.InsertRow("electronic_invoice", {{"Id", Value("e1")}, {"Total_Amount", Value(1)}}), "OK");
  ASSERT_EQ(session_.InsertRow("bank_transaction_master", {{"Id", Value("b1")}}), "OK");
  struct Case {
    const char* table;
    const char* column;  // DECIMAL(15,6) and DECIMAL(15,2)
    Value value;
    const char* stored;  // nullptr: refused, the stored value unchanged
  } cases[] = {
      {"electronic_invoice", "Total_Amount", Value(*TCurrency::FromText("999999999.9999")), "999999999.999900"},
      {"electronic_invoice", "Total_Amount", Value(999999999.999999), "999999999.999999"},
      {"electronic_invoice", "Total_Amount", Value(*TCurrency::FromText("-999999999.9999")), "-999999999.999900"},
      {"electronic_invoice", "Total_Amount", Value(*TCurrency::FromText("1000000000")), nullptr},
      {"electronic_invoice", "Total_Amount", Value(*TCurrency::FromText("-1000000000")), nullptr},
      {"electronic_invoice", "Total_Amount", Value(1e9), nullptr},
      {"electronic_invoice", "Total_Amount", Value(999999999.9999996), nullptr},  // rounds up to 10^9
      {"electronic_invoice", "Total_Amount", Value(int64_t{1000000000}), nullptr},
      {"electronic_invoice", "Total_Amount", Value("1000000000.00"), nullptr},
      {"electronic_invoice", "Total_Amount", Value(*TCurrency::FromText("922337203685477.5807")), nullptr},
      {"bank_transaction_master", "Total_Amount", Value(*TCurrency::FromText("9999999999999.994")), "9999999999999.99"},
      {"bank_transaction_master", "Total_Amount", Value(*TCurrency::FromText("9999999999999.995")), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.value.AsText());
    const std::string id = std::string(c.table) == "electronic_invoice" ? "e1" : "b1";
    auto stored = [&] {
      return scratch_->Scalar(TSchemaDatabase::Company,
                              "SELECT IFNULL(" + std::string(c.column) + ", 'NULL') FROM " + c.table + " WHERE Id = '" + id + "'")
          .value_or("no row");
    };
    const std::string before = stored();
    const std::string answer = session_.UpdateRow(c.table, id, {{c.column, c.value}});
    if (c.stored) {
      EXPECT_EQ(answer, "OK");
      EXPECT_EQ(stored(), c.stored);
      continue;
    }
    EXPECT_EQ(answer, "Error: amount out of range: " + c.value.AsText() + " for " + c.table + "." + c.column + " " +
                          (std::string(c.table) == "electronic_invoice" ? "DECIMAL(15,6)" : "DECIMAL(15,2)"));
    EXPECT_EQ(stored(), before);
    // The same value in a new row and in rows written together.
    EXPECT_EQ(session_.InsertRow(c.table, {{"Id", Value("new")}, {c.column, c.value}}), answer);
    TTableRows rows(c.table, {"Id", c.column});
    rows.Append() = {Value("r1"), Value(1)};
    rows.Append() = {Value("r2"), c.value};
    size_t refused_row = 0;
    EXPECT_EQ(rows.Insert(session_, company_db_, &refused_row), answer);
    EXPECT_EQ(refused_row, 1u);
    EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company,
                               "SELECT COUNT(*) FROM " + std::string(c.table) + " WHERE Id IN ('new', 'r1', 'r2')"),
              std::optional<std::string>("0"));
  }
}

// A peer's answer in another code page, a sequence cut in half or stray
// continuation bytes must not make the status write fail under strict mode
// (the row would stay pending and fail again every cycle).
TEST_F(Session, MessagesAreWrittenAsValidUtf8CutOnCharacters) {
  session_.LoginEntity(company_db_, "co1", "Uno", "ent1");
  scratch_->Clear(TSchemaDatabase::Company, {"files_inbox"});
  ASSERT_EQ(session_.InsertRow("files_inbox", {{"Id", Value("f1")}}), "OK");
  const std::string kReplacement = "\xEF\xBF\xBD";
  auto repeated = [](const std::string& text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += text;
    return out;
  };
  struct Case {
    std::string message, stored;
  } cases[] = {
      {"Error: Se\xE9" "al no v\xE1lida", "Error: Se" + kReplacement + "al no v" + kReplacement + "lida"},
      {"Error: abc\xE2\x82", "Error: abc" + kReplacement + kReplacement},
      {std::string(300, '\x80'), repeated(kReplacement, 100)},                     // Last_Status holds 100
      {"x" + std::string(150, '\xBF'), "x" + repeated(kReplacement, 99)},
      {"Error: ñandú \xF0\x9F\x98\x80", "Error: ñandú \xF0\x9F\x98\x80"},  // valid text unchanged
  };
  for (const Case& c : cases) {
    ASSERT_EQ(session_.UpdateRow("files_inbox", "f1", {{"Last_Status", Value(c.message)}}), "OK");
    EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT Last_Status FROM files_inbox"), c.stored);
  }
}

// Every text write, not only the outcome columns: a stray byte in a file or
// an answer is replaced as in a message column, so the row (and the queue
// behind it) is never refused for it; valid text and blob bytes stay as
// they are.
TEST_F(Session, EveryTextWriteTakesInvalidBytesAsReplacements) {
  session_.LoginEntity(company_db_, "co1", "Uno", "ent1");
  scratch_->Clear(TSchemaDatabase::Company, {"files_inbox"});
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text, stored;
  } cases[] = {
      {"Tornillo", "Tornillo"},
      {"Pi\xC3\xB1" "a \xC3\xA9 \xF0\x9D\x84\x9E", "Pi\xC3\xB1" "a \xC3\xA9 \xF0\x9D\x84\x9E"},
      {"Se\xE9" "al", "Se" + r + "al"},
      {"cut \xE2\x82", "cut " + r + r},
      {"\x80\xBF", r + r},
  };
  const std::string bytes("PK\x03\x04\xFF\x00\xC3", 7);
  auto stored = [&](const std::string& id, const std::string& column) {
    return scratch_->Scalar(TSchemaDatabase::Company, "SELECT " + column + " FROM files_inbox WHERE Id = '" + id + "'")
        .value_or("NULL");
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "f" + std::to_string(++n);
    // The row writer: a text column, a memo column, and a blob column given text.
    ASSERT_EQ(session_.InsertRow("files_inbox", {{"Id", Value(id)}, {"File_Name", Value(c.text)},
                                                 {"File_Text", Value(c.text)}, {"File", Value(bytes)}}),
              "OK")
        << c.text;
    EXPECT_EQ(stored(id, "File_Name"), c.stored);
    EXPECT_EQ(stored(id, "File_Text"), c.stored);
    EXPECT_EQ(stored(id, "HEX(File)"), "504B0304FF00C3");
    ASSERT_EQ(session_.UpdateRow("files_inbox", id, {{"File_Folder", Value(c.text)}}), "OK");
    EXPECT_EQ(stored(id, "File_Folder"), c.stored);
    // A value placeholder of a caller's own statement, and a value spliced into its text.
    ASSERT_EQ(session_.ExecuteQuery("UPDATE *database*.[files_inbox] SET [Action] = '*action*' WHERE [Id] = '" + id + "'",
                                    {{"*action*", c.text}}),
              "OK");
    EXPECT_EQ(stored(id, "Action"), c.stored);
    ASSERT_EQ(session_.ExecuteQuery("UPDATE *database*.[files_inbox] SET [Source] = '" + c.text + "' WHERE [Id] = '" +
                                    id + "'"),
              "OK");
    EXPECT_EQ(stored(id, "Source"), c.stored);
  }
  // The multi-row writer.
  scratch_->Clear(TSchemaDatabase::Company, {"files_inbox"});
  TTableRows rows("files_inbox", {"Id", "File_Name", "File_Text", "File"});
  n = 0;
  for (const Case& c : cases)
    rows.Append() = {Value("r" + std::to_string(++n)), Value(c.text), Value(c.text), Value(bytes)};
  ASSERT_EQ(rows.Insert(session_, company_db_), "OK");
  n = 0;
  for (const Case& c : cases) {
    const std::string id = "r" + std::to_string(++n);
    EXPECT_EQ(stored(id, "CONCAT_WS('|', File_Name, File_Text, HEX(File))"), c.stored + "|" + c.stored + "|504B0304FF00C3");
  }
}

TEST_F(Session, SecretsNeverReachErrorTextsOrTheStatementLog) {
  std::vector<std::string> log;
  session_.ZRKDatabase().SetStatementLog([&](std::string_view line) { log.emplace_back(line); });
  session_.ZRKDatabase().DBConnectionProperties().MonitorActive = true;
  session_.ZRKDatabase().DBConnect();
  session_.LoginEntity(company_db_, "co1", "Uno", "ent1");
  std::string result = session_.UpdateRow("legal_entities", "co1",
                                          {{"PAC_Password", Value("TopSecret!")}, {"Tax_Id", Value(std::string(40, 'R'))}});
  ASSERT_TRUE(result.starts_with("Error:")) << result;
  EXPECT_EQ(result.find("TopSecret!"), std::string::npos) << result;
  EXPECT_NE(result.find("`PAC_Password`='***'"), std::string::npos) << result;
  for (const std::string& line : log) EXPECT_EQ(line.find("TopSecret!"), std::string::npos) << line;

  // The server quotes a value it refuses; of a secret, not even that.
  scratch_->Exec(TSchemaDatabase::Company,
                 "CREATE TRIGGER refuse_password BEFORE UPDATE ON legal_entities FOR EACH ROW BEGIN "
                 "DECLARE refused VARCHAR(200) DEFAULT CONCAT('Incorrect string value: ''', NEW.PAC_Password, '''');"
                 "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = refused; END");
  result = session_.UpdateRow("legal_entities", "co1", {{"PAC_Password", Value("Set-Pa55word")}});
  scratch_->Exec(TSchemaDatabase::Company, "DROP TRIGGER refuse_password");
  ASSERT_TRUE(result.starts_with("Error:")) << result;
  EXPECT_EQ(result.find("t-Pa5"), std::string::npos) << result;
  EXPECT_NE(result.find("Incorrect string value: '***'"), std::string::npos) << result;
}

TEST_F(Session, InsertsTheCurrentRowOfADataset) {
  session_.LoginEntity(company_db_, "co1", "Uno", "ent1");
  scratch_->Clear(TSchemaDatabase::Company, {"warehouses", "sat_aut_folios"});
  scratch_->Exec(TSchemaDatabase::Company, "INSERT INTO warehouses (Id, Description, Company) VALUES ('w1', 'Main', 'co1')");
  TQuery source("Source"), target("Target");
  ASSERT_EQ(session_.OpenDataset(source, "SELECT * FROM *database*.[warehouses]", "", "", "S"), "OK");
  ASSERT_EQ(session_.OpenDataset(target, "SELECT * FROM *database*.[warehouses] WHERE 1=0", "", "", "T"), "OK");
  target.Append();
  target.SetFieldValue("Id", Value("w2"));
  EXPECT_TRUE(CopyEmptyFieldValues(source, target));
  EXPECT_EQ(target.AsString("Id"), "w2");  // a field with a value is kept
  ASSERT_EQ(session_.InsertRow("warehouses", target), "OK");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT CONCAT(Description, Company) FROM warehouses WHERE Id='w2'"),
            "Mainco1");

  // The key the server makes is read-only: copying and inserting leave it alone.
  scratch_->Exec(TSchemaDatabase::Company,
                 "INSERT INTO sat_aut_folios (RFC, NumAprobacion, AnoAprobacion, Serie, FolioInicial, FolioFinal) "
                 "VALUES ('AAA010101AAA', 1, 2020, 'A', 1, 100)");
  TQuery folio("Folio"), copy("Copy");
  ASSERT_EQ(session_.OpenDataset(folio, "SELECT * FROM *database*.[sat_aut_folios]", "", "", "S"), "OK");
  ASSERT_EQ(session_.OpenDataset(copy, "SELECT * FROM *database*.[sat_aut_folios] WHERE 1=0", "", "", "T"), "OK");
  EXPECT_TRUE(copy.Field(copy.FieldIndex("Id")).read_only);
  copy.Append();
  CopyEmptyFieldValues(folio, copy);
  EXPECT_TRUE(copy.FieldByName("Id").IsNull());
  ASSERT_EQ(session_.InsertRow("sat_aut_folios", copy), "OK");
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT COUNT(DISTINCT Id) FROM sat_aut_folios"), "2");
}

TEST(SessionWithoutServer, IdsAndEntityFolder) {
  TZRKUserSession session;
  EXPECT_THROW(session.NewId10(), std::logic_error);
  EXPECT_EQ(session.EntityFilesDirectoryPath(), "");
  TZRKServerController controller;
  controller.SetFilesDirectory("/srv/files/");
  session.SetZRKServerController(&controller);
  EXPECT_EQ(session.NewId10().size(), 10u);
  EXPECT_EQ(session.EntityFilesDirectoryPath(), "/srv/files//");  // folder + entity id (none yet) + "/"
}

std::string Base64Url(std::string_view bytes) {
  std::string b64 = BytesToBase64(bytes);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) c = c == '+' ? '-' : (c == '/' ? '_' : c);
  return b64;
}

std::string SignedToken(const std::string& header, const std::string& claims, const std::string& key) {
  std::string part = Base64Url(header) + "." + Base64Url(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(part.data()),
       part.size(), mac, &length);
  return part + "." + Base64Url(std::string(reinterpret_cast<char*>(mac), length));
}

TEST(SessionWithoutServer, BearerTokenIsVerifiedBeforeItIsTrusted) {
  const std::string key = "signing-key";
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  const std::string claims =
      R"({"User":"ana","UserId":"u1","UserAdmin":true,"EntityId":"ent1","EntityDatabase":"db1","CompanyId":"co1",)"
      R"("exp":4102444800,"nbf":1000})";
  std::string good = SignedToken(hs256, claims, key);

  TZRKUserSession session;
  EXPECT_FALSE(session.SetJWTToken(good));  // no signing key configured
  session.SetTokenSigningKey(key);
  ASSERT_TRUE(session.SetJWTToken(good));
  EXPECT_EQ(session.User(), "ana");
  EXPECT_EQ(session.EntityDatabase(), "db1");
  EXPECT_TRUE(session.IsAdministrator());
  EXPECT_EQ(session.RestClient().BearerToken(), good);

  std::string tampered = SignedToken(hs256, claims, "other-key");
  std::string unsigned_token = SignedToken(R"({"alg":"none"})", claims, key);
  std::string expired = SignedToken(hs256, R"({"UserId":"u1","exp":1000})", key);
  std::string no_expiry = SignedToken(hs256, R"({"UserId":"u1"})", key);
  std::string not_yet = SignedToken(hs256, R"({"UserId":"u1","exp":4102444800,"nbf":4102444000})", key);
  std::string bad_nbf = SignedToken(hs256, R"({"UserId":"u1","exp":4102444800,"nbf":"soon"})", key);
  // The signature in any form but its canonical unpadded Base64url decodes
  // to the same bytes under a lenient decoder: padded, or with junk inside.
  std::string padded = good + "=";
  std::string junk = good;
  junk.insert(junk.rfind('.') + 5, "*");
  for (const std::string& bad : {tampered, unsigned_token, expired, no_expiry, not_yet, bad_nbf, padded, junk,
                                 std::string("a.b"), std::string("")}) {
    EXPECT_FALSE(session.SetJWTToken(bad));
    EXPECT_EQ(session.UserId(), "");                       // the context stays cleared
    EXPECT_EQ(session.RestClient().BearerToken(), good);   // the token is not replaced
  }
}

}  // namespace
}  // namespace brulon
