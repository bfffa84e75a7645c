// The database gateway on the real server: settings, translation as sent,
// datasets, result texts, the statement log and reconnection.
#include "db/database0.h"

#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_database.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {


TEST(DbIni, ReadsTheConnectionSettings) {
  test::TempFolder folder;
  TZRKDBConnectionProperties p;
  EXPECT_FALSE(p.LoadINIFileParams(folder.Path() / "db.ini"));  // no file: nothing changes
  EXPECT_EQ(p.ProviderName, TZRKDBProviderName::ZRKMySQL);

  auto first = folder.Write("a.ini",
                            "[DatabaseConnection]\nProvider=mssql\nServer=db.local\nPort=3307\nUser=brulon\n"
                            "Password=clear\nPasswordEncrypt=ignored\nMonitor=ON\n[GlobalDatabase]\nDatabase=glob\n");
  EXPECT_TRUE(p.LoadINIFileParams(first));
  EXPECT_EQ(p.ProviderName, TZRKDBProviderName::ZRKSQLServer);
  EXPECT_EQ(p.Server, "db.local");
  EXPECT_EQ(p.Port, 3307);
  EXPECT_EQ(p.UserName, "brulon");
  EXPECT_EQ(p.Password, "clear");
  EXPECT_TRUE(p.PasswordEncrypt.empty());  // the record's scrambled text is not set from the file
  EXPECT_TRUE(p.MonitorActive);
  EXPECT_EQ(p.GlobalDatabase, "glob");

  auto second = folder.Write("b.ini",
                             "[DatabaseConnection]\nProvider=Informix\nPort=x1\nPasswordEncrypt=a1b2C3d4\n"
                             "Monitor=off\n");
  EXPECT_TRUE(p.LoadINIFileParams(second));
  EXPECT_EQ(p.ProviderName, TZRKDBProviderName::ZRKSQLServer);  // unknown provider: unchanged
  EXPECT_EQ(p.Port, 3307);                                      // not a number: unchanged
  EXPECT_TRUE(p.MonitorActive);                                 // "off" never switches it off
  EXPECT_EQ(p.Password, DecryptText("a1b2C3d4", DefaultDecryptSettings().password_rotation));
  EXPECT_EQ(p.GlobalDatabase, "");
}

class Gateway : public test::ScratchDatabaseTest {
 protected:
  void SetUp() override {
    ScratchDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Connect(db_);
    db_.SetEntityDatabase(scratch_->Name(TSchemaDatabase::Company));
    company_ = scratch_->Name(TSchemaDatabase::Company);
  }
  TZRKDatabase0 db_;
  std::string company_;
};

TEST_F(Gateway, SendsTheTranslatedStatementBehindItsReference) {
  std::vector<std::string> log;
  db_.SetStatementLog([&](std::string_view line) { log.emplace_back(line); });
  TQuery q("Items");
  ASSERT_EQ(db_.OpenDataset(q, "SELECT * FROM *database*.[items] WHERE [Id]='*currentid*' AND *filter*", "", "a[1]",
                            "Ref"),
            "OK");
  std::string sent = "/*Ref*/SELECT * FROM " + company_ + ".`items` WHERE `Id`='a[1]' AND 1=1";
  EXPECT_EQ(q.SQL(), sent);
  EXPECT_TRUE(log.empty());  // the statement log is off by default

  db_.DBConnectionProperties().MonitorActive = true;
  db_.DBConnect();
  ASSERT_EQ(db_.OpenDataset(q, "SELECT * FROM *database*.[items] WHERE [Id]='*currentid*' AND *filter*", "", "a[1]",
                            "Ref"),
            "OK");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "SQL " + sent);

  TQuery command("Secret");
  TSqlParams secret{{"*pin*", "0000-9999", TSqlParamKind::Value, true}};
  db_.ExecuteQuery(command, "UPDATE *database*.[security_groups] SET [Group_Pin]='*pin*' WHERE 1=0", secret);
  EXPECT_EQ(log.back(), "SQL UPDATE " + company_ + ".`security_groups` SET `Group_Pin`='***' WHERE 1=0");
}

TEST_F(Gateway, ConnectionRunsInStrictMode) {
  TQuery q("Mode");
  ASSERT_EQ(db_.OpenDataset(q, "SELECT @@SESSION.sql_mode AS m, @@character_set_connection AS cs", "", "", "Mode"), "OK");
  EXPECT_EQ(q.AsString("M"), "STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION");
  EXPECT_EQ(q.AsString("cs"), "utf8mb4");
}

TEST_F(Gateway, DatasetsHoldTypedNullableValuesFoundByAnyCase) {
  scratch_->Clear(TSchemaDatabase::Company, {"attachments"});
  scratch_->Exec(TSchemaDatabase::Company,
                 "INSERT INTO attachments (Id, Description, File, File_Size, File_DateTime, Company) VALUES "
                 "('a1', 'Añadido', x'00FF0D0A', 4, '2024-02-29 13:45:07', 'c1'), ('a2', NULL, NULL, NULL, NULL, 'c1')");
  scratch_->Clear(TSchemaDatabase::Company, {"taxes"});
  scratch_->Exec(TSchemaDatabase::Company, "INSERT INTO taxes (Id, Percentage) VALUES ('t1', 0.160000)");

  TQuery q("Files");
  ASSERT_EQ(db_.OpenDataset(q, "SELECT * FROM *database*.[attachments] ORDER BY [Id]", "", "", "T"), "OK");
  ASSERT_EQ(q.RecordCount(), 2u);
  EXPECT_EQ(q.Field(q.FieldIndex("Company")).size, 10);
  EXPECT_EQ(q.Field(q.FieldIndex("File")).type, TFieldType::Blob);
  EXPECT_EQ(q.AsString("description"), "Añadido");
  EXPECT_EQ(q.FieldByName("FILE").Kind(), TValueKind::Blob);
  EXPECT_EQ(q.FieldByName("File").AsText(), std::string("\x00\xFF\r\n", 4));
  EXPECT_EQ(q.FieldByName("File_Size").Kind(), TValueKind::Integer);
  EXPECT_EQ(q.FieldByName("File_DateTime").AsText(), "2024-02-29 13:45:07");
  q.Next();
  EXPECT_TRUE(q.FieldByName("File_Size").IsNull());
  EXPECT_EQ(NoNullNumber(q.FieldByName("File_Size")).AsInteger(), 0);
  EXPECT_EQ(q.AsString("Description"), "");

  ASSERT_EQ(db_.OpenDataset(q, "SELECT [Percentage], [Percentage] FROM *database*.[taxes]", "", "", "T"), "OK");
  EXPECT_DOUBLE_EQ(q.AsFloat("Percentage"), 0.16);
  EXPECT_TRUE(q.HasField("Percentage_1"));  // a repeated column gets a suffix
}

TEST_F(Gateway, ResultTexts) {
  TQuery q("QueryOne");
  std::string error = db_.OpenDataset(q, "SELECT *\r\nFROM *database*.[no_such_table]", "", "", "Ref9");
  EXPECT_EQ(error, "Error:  QueryOne EDatabaseError,Table '" + company_ + ".no_such_table' doesn't exist SQL:/*Ref9*/" +
                       "SELECT * FROM " + company_ + ".`no_such_table`");
  EXPECT_FALSE(q.Active());

  q.SetSQL("");
  EXPECT_EQ(db_.OpenDataset(q, " \t\r\n ", "", "", "R"), "Error:");
  q.SetSQL("SELECT 7 AS n");
  EXPECT_EQ(db_.OpenDataset(q, "  ", "", "", "R"), "OK");  // blank SQL takes the query's own
  EXPECT_EQ(q.AsInteger("n"), 7);

  TQuery command("Cmd");
  scratch_->Clear(TSchemaDatabase::Company, {"warehouses"});
  EXPECT_EQ(db_.ExecuteQuery(command, "INSERT INTO *database*.[warehouses] ([Id],[Description]) VALUES ('w1','A'),('w2','B')"),
            "OK");
  EXPECT_EQ(command.RowsAffected(), 2u);
  EXPECT_TRUE(db_.ExecuteQuery(command, "UPDATE *database*.[warehouses] SET [Nope]=1")
                  .starts_with("Error:  Cmd EDatabaseError,Unknown column 'Nope'"));
  // One statement per call: a second statement is an error, not run.
  EXPECT_TRUE(db_.ExecuteQuery(command, "DELETE FROM *database*.[warehouses]; DELETE FROM *database*.[warehouses]")
                  .starts_with("Error:"));
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT COUNT(*) FROM warehouses"), "2");

  TDataset other("Other");
  EXPECT_EQ(db_.OpenDataset(other, "SELECT 1", "", "", "R"), "OK");
  EXPECT_TRUE(other.Active());
}

// Commands sent together all run; the answer is the first failure's, and
// the connection is ready again after it.
TEST_F(Gateway, CommandsSentTogetherAnswerTheirFirstFailure) {
  scratch_->Clear(TSchemaDatabase::Company, {"warehouses"});
  const TSqlParams hostile{{"*text*", "x';DELETE--"}};
  EXPECT_EQ(db_.ExecuteTogether({{"INSERT INTO *database*.[warehouses] ([Id],[Description]) VALUES ('w1','*text*')",
                                  hostile},
                                 {"INSERT INTO *database*.[warehouses] ([Id]) VALUES ('w2')", {}}}),
            "OK");
  const std::string answer =
      db_.ExecuteTogether({{"INSERT INTO *database*.[warehouses] ([Id]) VALUES ('w3')", {}},
                           {"UPDATE *database*.[warehouses] SET [Nope]=1", {}},
                           {"INSERT INTO *database*.[warehouses] ([Id]) VALUES ('w1')", {}},
                           {"INSERT INTO *database*.[warehouses] ([Id]) VALUES ('w4')", {}}});
  EXPECT_TRUE(answer.starts_with("Error:  ExecuteQuery EDatabaseError,Unknown column 'Nope'")) << answer;
  EXPECT_EQ(scratch_->Scalar(TSchemaDatabase::Company, "SELECT GROUP_CONCAT(Id, ':', IFNULL(Description, '') ORDER BY Id) "
                                                       "FROM warehouses"),
            "w1:x';DELETE--,w2:,w3:,w4:");
  TQuery q("After");
  ASSERT_EQ(db_.OpenDataset(q, "SELECT 7 AS n", "", "", "R"), "OK");
  EXPECT_EQ(q.AsInteger("n"), 7);
}

// Reads sent together fill each its own dataset in one round trip; a failed
// one says why and leaves its dataset without rows, the others are read.
TEST_F(Gateway, ReadsSentTogetherFillEachItsDataset) {
  TQuery first("First"), failed("Failed"), last("Last");
  ASSERT_EQ(db_.OpenDataset(failed, "SELECT 1 AS n", "", "", "R"), "OK");
  const uint64_t before = db_.RoundTrips();
  const std::vector<std::string> answers =
      db_.OpenTogether({{&first, "SELECT '*currentid*' AS id, '*text*' AS t", "c'1", "R1", {{"*text*", "x';--"}}},
                        {&failed, "SELECT [Nope] FROM *database*.[warehouses]", "", "R2", {}},
                        {&last, "SELECT 3 AS n", "", "R3", {}}});
  EXPECT_EQ(db_.RoundTrips() - before, 1u);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], "OK");
  EXPECT_EQ(first.AsString("id"), "c'1");
  EXPECT_EQ(first.AsString("t"), "x';--");
  EXPECT_TRUE(answers[1].starts_with("Error:  Failed EDatabaseError,Unknown column 'Nope'")) << answers[1];
  EXPECT_TRUE(failed.IsEmpty());
  EXPECT_EQ(answers[2], "OK");
  EXPECT_EQ(last.AsInteger("n"), 3);
}

TEST_F(Gateway, InMemoryTableTakesTheFilterCaseInsensitively) {
  TVirtualTable t("Sheet");
  t.AddField({"Code", TFieldType::String, 5});
  for (const char* code : {"x", "X", "y"}) t.AppendRow({Value(code)});
  ASSERT_EQ(db_.OpenDataset(t, "", "Code = 'X'", "", ""), "OK");
  EXPECT_EQ(t.RecordCount(), 2u);
  ASSERT_EQ(db_.OpenDataset(t, "", "", "", ""), "OK");
  EXPECT_EQ(t.RecordCount(), 3u);
}

// Each value lands in the statement as data: the selection finds exactly the
// row that holds it, and nothing else runs.
TEST_F(Gateway, HostileValuesSelectOnlyTheirOwnRow) {
  const std::vector<std::string> values = {"O'Brien", "x' OR '1'='1", "back\\slash", "*globaldatabase*",
                                           "*/ DROP TABLE x; /*", "line\nbreak", "\"dq\"", "[b]", "--", "#", "a\\'b"};
  scratch_->Clear(TSchemaDatabase::Company, {"warehouses"});
  TQuery command("Seed");
  for (size_t i = 0; i < values.size(); ++i) {
    TSqlParams row{{"*id*", "h" + std::to_string(i)}, {"*value*", values[i]}};
    ASSERT_EQ(db_.ExecuteQuery(command, "INSERT INTO *database*.[warehouses] ([Id],[Description]) VALUES ('*id*','*value*')", row), "OK");
  }
  for (size_t i = 0; i < values.size(); ++i) {
    TQuery q("Find");
    ASSERT_EQ(db_.OpenDataset(q, "SELECT [Id],[Description] FROM *database*.[warehouses] WHERE [Description]='*currentid*'",
                              "", values[i], "Find"),
              "OK")
        << values[i];
    ASSERT_EQ(q.RecordCount(), 1u) << values[i];
    EXPECT_EQ(q.AsString("Id"), "h" + std::to_string(i));
    EXPECT_EQ(q.AsString("Description"), values[i]);
  }
  TQuery list("List");
  ASSERT_EQ(db_.OpenDataset(list, "SELECT [Id] FROM *database*.[warehouses] WHERE [Id] IN (*currentid*) ORDER BY [Id]", "",
                            "'h0', 'h2'", "List"),
            "OK");
  EXPECT_EQ(list.RecordCount(), 2u);
  EXPECT_TRUE(db_.OpenDataset(list, "SELECT [Id] FROM *database*.[warehouses] WHERE [Id] IN (*currentid*)", "",
                              "'h0') OR (1=1", "List")
                  .starts_with("Error: unsafe value for *currentid*"));
}

TEST_F(Gateway, EscapingMatchesTheClientLibrary) {
  MYSQL* handle = mysql_init(nullptr);
  auto p = scratch_->Properties();
  ASSERT_NE(mysql_real_connect(handle, nullptr, p.UserName.c_str(), "", nullptr, 0, p.Socket.c_str(), 0), nullptr);
  mysql_set_character_set(handle, "utf8mb4");
  for (std::string value : {std::string("plain"), std::string("q'\"\\"), std::string("n\nr\rz\x1a", 6),
                            std::string("nul\0x", 5), std::string("ñandú ☃")}) {
    std::string expected(value.size() * 2 + 1, '\0');
    expected.resize(mysql_real_escape_string(handle, expected.data(), value.data(), value.size()));
    EXPECT_EQ(MySqlEscaped(value), expected);
  }
  mysql_close(handle);
}

TEST_F(Gateway, ReconnectsAfterTheConnectionIsLost) {
  uint64_t id = db_.ConnectionId();
  ASSERT_NE(id, 0u);
  scratch_->Exec(TSchemaDatabase::Company, "KILL " + std::to_string(id));
  TQuery q("AfterKill");
  std::string first = db_.OpenDataset(q, "SELECT 1 AS one", "", "", "R");
  if (!first.starts_with("OK")) {
    EXPECT_TRUE(first.starts_with("Error:  AfterKill")) << first;
    EXPECT_FALSE(db_.Connected());
  }
  ASSERT_EQ(db_.OpenDataset(q, "SELECT @@SESSION.sql_mode AS m", "", "", "R"), "OK");
  EXPECT_NE(db_.ConnectionId(), id);
  EXPECT_EQ(q.AsString("m"), "STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION");  // the new connection is strict too
}

TEST_F(Gateway, ConnectsWithTheScrambledPasswordOfDbIni) {
  // A user whose password is what the scrambled text unscrambles to.
  const std::string scrambled = "Hk3mQ9zLp2Rt";
  std::string password = DecryptText(scrambled, DefaultDecryptSettings().password_rotation);
  ASSERT_FALSE(password.empty());
  std::string user = "brt_u" + std::to_string(getpid());
  scratch_->Exec(TSchemaDatabase::Global, "DROP USER IF EXISTS '" + user + "'@'localhost'");
  scratch_->Exec(TSchemaDatabase::Global,
                 "CREATE USER '" + user + "'@'localhost' IDENTIFIED BY '" + MySqlEscaped(password) + "'");
  auto p = scratch_->Properties();
  test::TempFolder folder;
  auto ini = folder.Write("db.ini", "[DatabaseConnection]\r\nProvider=mysql\r\nUser=" + user + "\r\nSocket=" + p.Socket +
                                        "\r\nPasswordEncrypt=" + scrambled + "\r\n[GlobalDatabase]\r\nDatabase=g1\r\n");
  TZRKDatabase0 gateway;
  ASSERT_TRUE(gateway.DBConnectionProperties().LoadINIFileParams(ini));
  EXPECT_TRUE(gateway.DBConnect());
  EXPECT_EQ(gateway.GlobalDatabase(), "g1");

  TZRKDatabase0 refused;
  refused.DBConnectionProperties() = p;
  refused.DBConnectionProperties().UserName = user;
  refused.DBConnectionProperties().Password = "wrong-secret-123";
  try {
    refused.DBConnect();
    ADD_FAILURE() << "connected with a wrong password";
  } catch (const TDatabaseConnectError& e) {
    EXPECT_EQ(std::string(e.what()).find("wrong-secret-123"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
  }
  scratch_->Exec(TSchemaDatabase::Global, "DROP USER '" + user + "'@'localhost'");
}

// Worker threads each own a gateway; they connect and query at the same time.
TEST_F(Gateway, OneGatewayPerThread) {
  auto properties = scratch_->Properties();
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      TZRKDatabase0 own;
      own.DBConnectionProperties() = properties;
      own.DBConnect();
      TQuery q("Worker");
      for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(t * 100 + i);
        if (own.OpenDataset(q, "SELECT *currentid* AS n", "", n, "Worker") == "OK" && q.AsString("n") == n) ++good;
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(good, 80);
}

}  // namespace
}  // namespace brulon
