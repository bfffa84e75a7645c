// Treasury recalculation against the API stand-in: one company token, one
// DocumentCalc per Status-5 document, and the row's outcome.
#include <gtest/gtest.h>

#include "api_standin/api_standin.h"
#include "net/rest_client.h"
#include "utilities_fixture.h"

namespace brulon::test {
namespace {

// Two documents of co1 wait at status 5. t3 differs from them in its status and t4 in its company,
// so a selection that filters on less than both shows up as an extra entry in Paths.
class TreasuryRecalculate : public UtilitiesTest {
 protected:
  void SetUp() override {
    UtilitiesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    standin_.Start();
    standin_.SetMasterPin("pin-1");
    temp_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=pin-1\n");
    controller_.SetConfigDirectory(temp_.Path().string() + "/");
    session_.RestClient().SetHost(standin_.Host());
    Sql("INSERT INTO treasury_master (Id, Company, Status) VALUES ('t1', 'co1', 5), ('t2', 'co1', 5), "
        "('t3', 'co1', 10), ('t4', 'co2', 5)");
  }
  // Lists the recorded calls in order. A call with an IdDocument parameter also shows that
  // document and the company of its token, as in DocumentCalc(t1 for co1); other calls show their
  // bare path.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const TRecordedCall& call : standin_.Calls()) {
      std::string path = call.path;
      auto id = call.parameters.find("IdDocument");
      if (id != call.parameters.end()) path += "(" + id->second + " for " + call.token_company + ")";
      paths.push_back(path);
    }
    return paths;
  }
  TApiStandin standin_;
};

TEST_F(TreasuryRecalculate, OneTokenAndOneCallPerWaitingDocument) {
  QueueRow("tr", "'TrRecalculate'", "'10'");  // Parameters_1 does not choose the status
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("tr"), std::string("70|OK|") + kNow);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/Auth/AuthTokens/TokenCreate",
                                               "/Services/ServiceTR/DocumentCalc(t1 for co1)",
                                               "/Services/ServiceTR/DocumentCalc(t2 for co1)"}));
}

TEST_F(TreasuryRecalculate, NothingWaitingCallsNothing) {
  QueueRow("tr", "'TrRecalculate'");
  // QueueRow writes co1, so the row is moved to co3, a company without treasury documents. Not
  // even a token is asked for.
  Sql("UPDATE process SET Company = 'co3' WHERE Id = 'tr'");
  process_.Execute_Bulk();
  EXPECT_EQ(RowState("tr"), std::string("70|OK|") + kNow);
  EXPECT_TRUE(standin_.Calls().empty());
}

TEST_F(TreasuryRecalculate, AFailedCallIsAnsweredAndTheOthersStillGo) {
  // The scripted 500 answers one DocumentCalc, the one for t1. Three calls are still recorded: the
  // token, t1 and t2.
  standin_.ScriptOnce("/Services/ServiceTR/DocumentCalc", TStandinAnswer::Error(500, "cannot"));
  QueueRow("tr", "'TrRecalculate'");
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'tr'"), "9");
  EXPECT_NE(Scalar("SELECT Last_Status_Info FROM process WHERE Id = 'tr'").find("DocumentCalc t1"), std::string::npos);
  EXPECT_EQ(Paths().size(), 3u);
}

TEST_F(TreasuryRecalculate, ARefusedTokenSendsNothing) {
  // server.ini still holds pin-1, so the token request is made and refused, and no DocumentCalc
  // follows.
  standin_.SetMasterPin("another");
  QueueRow("tr", "'TrRecalculate'");
  process_.Execute_Bulk();
  EXPECT_EQ(Scalar("SELECT CAST(Status AS SIGNED) FROM process WHERE Id = 'tr'"), "9");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/Auth/AuthTokens/TokenCreate"}));
  // The configured PIN must not appear in the message stored on the row.
  EXPECT_EQ(Scalar("SELECT Last_Status_Info FROM process WHERE Id = 'tr'").find("pin-1"), std::string::npos);
}

}  // namespace
}  // namespace brulon::test
