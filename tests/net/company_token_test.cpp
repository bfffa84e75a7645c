// The back-end token of a company, asked with the master PIN of server.ini.
#include "db/company_token.h"

#include <gtest/gtest.h>

#include "db/server_controller.h"
#include "db/user_session.h"
#include "net/http_client.h"
#include "standin_fixture.h"
#include "support/temp_folder.h"

namespace brulon {
namespace {

class CompanyToken : public test::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    standin.SetMasterPin("pin-1234");
    controller_.SetConfigDirectory(folder_.Path().string() + "/");
    session_.SetZRKServerController(&controller_);
    session_.RestClient().SetSettings({test::kTestTimeout, test::kTestTimeout * 3});
    session_.RestClient().SetHost(standin.Host());
  }

  void WritePin(const std::string& pin) {
    folder_.Write("server.ini", "[BrulonBackEnd]\nAPIRestServer_MasterPIN=" + pin + "\n");
  }

  test::TempFolder folder_;
  TZRKServerController controller_;
  TZRKUserSession session_;
};

TEST_F(CompanyToken, MasterPinOfServerIniGetsATokenForTheCompany) {
  WritePin("pin-1234");
  EXPECT_EQ(RequestCompanyToken(session_, "co7"), "");
  EXPECT_FALSE(session_.RestClient().BearerToken().empty());
  TRecordedCall call = OnlyCall();
  EXPECT_NE(call.body.find("\"co7\""), std::string::npos) << call.body;
  EXPECT_NO_THROW(TakeCompanyToken(session_, "co7"));
}

TEST_F(CompanyToken, RefusalNeverShowsThePin) {
  WritePin("wrong-pin-5678");
  std::string refused = RequestCompanyToken(session_, "co7");
  EXPECT_NE(refused, "");
  EXPECT_EQ(refused.find("wrong-pin-5678"), std::string::npos) << refused;
  EXPECT_TRUE(session_.RestClient().BearerToken().empty());
  try {
    TakeCompanyToken(session_, "co7");
    ADD_FAILURE() << "a refused token must throw";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("CreateBearerToken: ", 0), 0u) << error.what();
    EXPECT_EQ(std::string(error.what()).find("wrong-pin-5678"), std::string::npos);
  }
}

TEST_F(CompanyToken, NetworkFailureIsARefusalOrTheClientsError) {
  WritePin("pin-1234");
  session_.RestClient().SetHost("http://127.0.0.1:" + std::to_string(test::ClosedPort()));
  EXPECT_NE(RequestCompanyToken(session_, "co7"), "");
  EXPECT_THROW(TakeCompanyToken(session_, "co7"), THttpError);
}

}  // namespace
}  // namespace brulon
