// Pending SAT mass downloads handed to the API stand-in.
#include "cfdi/inbox/sat_mass_download.h"

#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../inbox/inbox_fixture.h"
#include "api_standin/api_standin.h"
#include "base/service_log.h"
#include "base/strings.h"
#include "net/rest_client.h"

namespace brulon::test {
namespace {

// Both the scripted answers and the recorded calls are looked up by this exact path, so a call to
// another path leaves the checked lists empty.
constexpr std::string_view kRun = "/Services/ServiceCFDI/CfdiSATDescargaMasivaEjecuta";

class SatMassDownloadTest : public InboxTest {
 protected:
  void SetUp() override {
    InboxTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function; without this
    // check the lines below would go on with a scratch_ that may not be set up.
    if (IsSkipped() || HasFatalFailure()) return;
    scratch_->Clear(TSchemaDatabase::Company, {"sat_cfdi_descargamasiva"});
    // The same PIN is written to server.ini below; change both together.
    standin_.SetMasterPin("pin-1");
    standin_.SetRequireToken(true);
    standin_.Start();
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-1\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    // The 2500 ms delay in ATimeOutDoesNotStopTheOthers has to stay longer than both of these
    // values.
    session_.RestClient().SetSettings({std::chrono::milliseconds(400), std::chrono::milliseconds(1200)});
    session_.RestClient().SetHost(standin_.Host());
  }
  // next goes into the SQL unquoted so that it can be NULL or an expression such as NOW() +
  // INTERVAL 1 HOUR. The fixed Last_Status is a marker: any write to the row that changes it can
  // be counted afterwards.
  void Request(const std::string& id, const std::string& company, int status, const std::string& next = "NULL") {
    Sql("INSERT INTO sat_cfdi_descargamasiva (Id, Company, Status, Process_NextExecute, Last_Status) VALUES ('" + id +
        "', '" + company + "', " + std::to_string(status) + ", " + next + ", 'as the API server left it')");
  }
  std::string Run() {
    TProcessCfdiDescargaMasiva process;
    process.SetZRKUserSession(&session_);
    return process.Execute_Bulk();
  }
  // The set drops order and repeats, so a request sent twice looks like one sent once; compare the
  // size of CallsTo(kRun) where that matters.
  std::set<std::string> CalledIds() const {
    std::set<std::string> ids;
    for (const auto& call : standin_.CallsTo(kRun)) ids.insert(call.parameters.at("IdDocumento"));
    return ids;
  }

  TApiStandin standin_;
};

// m10 and m13 have no next time and m11's has passed, so they go out. m12 is due in an hour, and
// 70 and 9 are not pending statuses.
TEST_F(SatMassDownloadTest, OnlyDuePendingRequestsGoEachUnderItsCompanysToken) {
  Request("m10", "co1", 10);
  Request("m11", "co2", 11, "NOW() - INTERVAL 1 MINUTE");
  Request("m12", "co1", 12, "NOW() + INTERVAL 1 HOUR");
  Request("m13", "co2", 13);
  Request("m70", "co1", 70);
  Request("m9", "co1", 9);
  EXPECT_EQ(Run(), "OK");
  EXPECT_EQ(CalledIds(), (std::set<std::string>{"m10", "m11", "m13"}));
  for (const auto& call : standin_.CallsTo(kRun)) {
    EXPECT_EQ(call.token_company, call.parameters.at("IdDocumento") == "m10" ? "co1" : "co2");
    EXPECT_EQ(call.token_entity, "ent1");
  }
  // Nothing is written to the requests: the API server owns them.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM sat_cfdi_descargamasiva WHERE Last_Status = 'as the API server left it'"),
            "6");
}

TEST_F(SatMassDownloadTest, AtMost25PerCycleAndARefusedOneDoesNotStopTheOthers) {
  for (int i = 0; i < 30; ++i) Request("m" + std::to_string(100 + i), i % 2 ? "co1" : "co2", 10);
  standin_.Script(std::string(kRun), [](const TRecordedCall& call) {
    return call.parameters.at("IdDocumento") == "m101" ? TStandinAnswer::Error(500, "SAT refused")
                                                       : TStandinAnswer::Json("{}");
  });
  EXPECT_EQ(Run(), "OK");
  // Equal counts of calls and of distinct ids show that no request was sent twice in the cycle.
  EXPECT_EQ(standin_.CallsTo(kRun).size(), 25u);
  EXPECT_EQ(CalledIds().size(), 25u);
}

// A request that times out is that request's: the ones behind it run in the same cycle.
TEST_F(SatMassDownloadTest, ATimeOutDoesNotStopTheOthers) {
  Request("m1", "co1", 10);
  Request("m2", "co1", 10);
  Request("m3", "co1", 10);
  standin_.Script(std::string(kRun), [](const TRecordedCall& call) {
    TStandinAnswer answer = TStandinAnswer::Json("{}");
    if (call.parameters.at("IdDocumento") == "m1") answer.delay = std::chrono::milliseconds(2500);
    return answer;
  });
  EXPECT_EQ(Run(), "OK");
  EXPECT_EQ(CalledIds(), (std::set<std::string>{"m1", "m2", "m3"}));
}

TEST_F(SatMassDownloadTest, AServerThatCannotBeReachedEndsTheBatch) {
  Request("m1", "co1", 10);
  Request("m2", "co1", 10);
  // Stopped only after SetUp gave its host to the client, so the address is well formed but
  // nothing answers there.
  standin_.Stop();
  const auto log = temp_.Path() / "service.log";
  OpenServiceLog(log);
  EXPECT_EQ(Run(), "OK");
  CloseServiceLog();
  // One failure logged, for the first request: the other was not tried.
  const std::string lines = LoadTextFileAnyEncoding(log);
  // The searched text ends at the "m" both ids share, so a line for m2 would be counted as well
  // and make it 2.
  EXPECT_EQ(CountOccurrences("TProcessCfdiDescargaMasiva m", lines), 1) << lines;
}

}  // namespace
}  // namespace brulon::test
