#include "net/api_services.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>

#include "standin_fixture.h"

namespace brulon::test {
namespace {

using nlohmann::json;

TEST(ApiContractsTest, EveryContractHasAModelAndIsFoundAtItsPath) {
  std::set<std::string> paths;
  for (const auto& contract : ApiContracts()) {
    std::string_view model = ApiModelPath(contract.interface_name);
    ASSERT_FALSE(model.empty()) << contract.interface_name;
    std::string path = std::string(model) + "/" + std::string(contract.interface_name.substr(1)) + "/" +
                       std::string(contract.method);
    EXPECT_TRUE(paths.insert(path).second) << "twice: " << path;
    EXPECT_EQ(FindApiContract(path + "?x=1"), &contract) << path;
  }
  EXPECT_EQ(FindApiContract("/Services/ServiceReport/GetReport")->interface_name, "IServiceReport");
  EXPECT_EQ(FindApiContract("/ServicesGlobal/ServiceGlobalReport/GetReport")->interface_name,
            "IServiceGlobalReport");
  EXPECT_EQ(FindApiContract("/Services/ServiceDebug/Log"), nullptr);  // a global-model interface
}

using ApiServicesTest = StandinTest;

TEST_F(ApiServicesTest, ContractsSendTheirPathsMethodsAndParameters) {
  struct Case {
    const char* name;
    std::function<void(const TZRKRestClient&)> call;
    const char* method;
    const char* path;
    const char* query;
    const char* body;
  } cases[] = {
      {"PS.DocumentApprove", [](auto& c) { IServicePS(c).DocumentApprove("D1"); }, "POST",
       "/Services/ServicePS/DocumentApprove", "", R"({"AIdDocument":"D1"})"},
      {"PS.DocumentClose defaults", [](auto& c) { IServicePS(c).DocumentClose("D1"); }, "POST",
       "/Services/ServicePS/DocumentClose", "", R"({"IdDocument":"D1","NewStatus":10,"Tags":""})"},
      {"PS.DocumentAddCfdi40", [](auto& c) { IServicePS(c).DocumentAddCfdi40("P1", "F1", true); }, "POST",
       "/Services/ServicePS/DocumentAddCfdi40", "",
       R"({"To_PSM_Id":"P1","From_Cfdi_Id":"F1","GroupByCfdi":true,"ATags":""})"},
      {"TR.DocumentCalc", [](auto& c) { IServiceTR(c).DocumentCalc("T1"); }, "POST",
       "/Services/ServiceTR/DocumentCalc", "", R"({"IdDocument":"T1"})"},
      {"TR.DocumentApprove", [](auto& c) { IServiceTR(c).DocumentApprove("T1"); }, "POST",
       "/Services/ServiceTR/DocumentApprove", "", R"({"IdDocument":"T1"})"},
      {"Debug.Log", [](auto& c) { IServiceDebug(c).Log("BrulonBackEnd", "EntityId:", "TProcessEntity.Start", "txt", "DB Connect"); },
       "POST", "/ServicesGlobal/ServiceDebug/Log", "",
       R"({"Device":"BrulonBackEnd","ThreadId":"EntityId:","ProcesId":"TProcessEntity.Start","LogType":"txt","Notes":"DB Connect"})"},
      {"CFDI.Cfdi40CreateTFDFromIni defaults", [](auto& c) { IServiceCFDI(c).Cfdi40CreateTFDFromIni("SU5J"); },
       "POST", "/Services/ServiceCFDI/Cfdi40CreateTFDFromIni", "", R"({"IniB64":"SU5J","Decimals":2,"IdUnico":""})"},
      {"CFDI.CfdiGetPdfB64 (GET)", [](auto& c) { IServiceCFDI(c).CfdiGetPdfB64("D 1&x"); }, "GET",
       "/Services/ServiceCFDI/CfdiGetPdfB64", "IdDocument=D%201%26x&Xlsx=false", ""},
      {"CFDI.CfdiSATDescargaMasivaAutenticacion (GET, none)",
       [](auto& c) { IServiceCFDI(c).CfdiSATDescargaMasivaAutenticacion(); }, "GET",
       "/Services/ServiceCFDI/CfdiSATDescargaMasivaAutenticacion", "", ""},
      {"Test.PingGet", [](auto& c) { IServiceTest(c).PingGet(1.5); }, "GET", "/Services/ServiceTest/PingGet",
       "Value=1.5", ""},
      {"Email.SendMail", [](auto& c) {
         TZRKEmailSendParams mail{"a@x.mx", "r@x.mx", "t@x.mx", "", "b@x.mx", "Factura", "Hola"};
         IServiceEmail(c).SendMail(mail, {{"f.xml", "PHg+"}});
       },
       "POST", "/ServicesGlobal/ServiceEmail/SendMail", "",
       R"({"From":"a@x.mx","ReplayTo":"r@x.mx","ToMultiple":"t@x.mx","CcMultiple":"","BccMultiple":"b@x.mx","Subject":"Factura","Body":"Hola","FileAttachments":[{"FileName":"f.xml","FileBase64":"PHg+"}]})"},
      {"Report.GetRequest", [](auto& c) { IServiceReport(c).GetRequest("R1"); }, "POST",
       "/Services/ServiceReport/GetRequest", "", R"({"Id":"R1"})"},
      {"GlobalReport.GetReport", [](auto& c) { IServiceGlobalReport(c).GetReport("G1"); }, "POST",
       "/ServicesGlobal/ServiceGlobalReport/GetReport", "", R"({"Id":"G1"})"},
      {"Report.Execute", [](auto& c) { IServiceReport(c).Execute(R"({"a":1})", R"({"b":[2]})"); }, "POST",
       "/Services/ServiceReport/Execute", "", R"({"ReportJson":{"a":1},"RequestJson":{"b":[2]}})"},
      {"RetencionPago20.IniB64CreateFromDB", [](auto& c) { IServiceSATRetencionPago20(c).IniB64CreateFromDB("X"); },
       "POST", "/Services/ServiceSATRetencionPago20/IniB64CreateFromDB", "", R"({"IdDocument":"X"})"},
      {"Monitor.CheckMonitors", [](auto& c) { IServiceServerMonitor(c).CheckMonitors(); }, "GET",
       "/Auth/ServiceServerMonitor/CheckMonitors", "", ""},
  };
  client.SetBearerToken("tok-3");
  for (const auto& c : cases) {
    standin.ClearCalls();
    ASSERT_NO_THROW(c.call(client)) << c.name;
    TRecordedCall call = OnlyCall();
    EXPECT_EQ(call.method, c.method) << c.name;
    EXPECT_EQ(call.path, c.path) << c.name;
    EXPECT_EQ(call.query, c.query) << c.name;
    EXPECT_EQ(call.body, c.body) << c.name;
    EXPECT_EQ(call.bearer_token, "tok-3") << c.name;
  }
}

TEST_F(ApiServicesTest, JsonAnswersComeWholeAndTextAnswersUnwrapped) {
  standin.Script("/Services/ServiceReport/GetRequest", TStandinAnswer::Value(R"({"reportId":"R9"})"));
  TJsonAnswer answer = IServiceReport(client).GetRequest("P1");
  EXPECT_EQ(ResponseJson(answer, "value"), R"({"reportId":"R9"})");
  EXPECT_EQ(TZRKRestClient::ResponseValue(answer, "value.reportId"), "R9");

  standin.Script("/Services/ServiceTest/Echo", TStandinAnswer::Value(R"("hola")"));
  EXPECT_EQ(IServiceTest(client).Echo("hola"), "hola");
  standin.Script("/Services/ServiceTest/Echo", TStandinAnswer::Json("plain"));
  EXPECT_EQ(IServiceTest(client).Echo("x"), "plain");
}

TEST_F(ApiServicesTest, RefusedCallRaisesWithTheServerMessage) {
  standin.Script("/Services/ServicePS/DocumentApprove", TStandinAnswer::Error(403, "scope servers missing"));
  try {
    IServicePS(client).DocumentApprove("D1");
    FAIL() << "no error";
  } catch (const TServiceError& error) {
    EXPECT_EQ(error.status(), 403);
    EXPECT_STREQ(error.what(), "IServicePS.DocumentApprove answered 403-Forbidden: scope servers missing");
  }
}

TEST_F(ApiServicesTest, RefusedConnectionRaisesANetworkError) {
  client.SetHost("http://127.0.0.1:" + std::to_string(ClosedPort()));
  EXPECT_THROW(IServiceDebug(client).Log("d", "t", "p", "txt", "n"), THttpError);
}

TEST_F(ApiServicesTest, StandinWantsItsOwnTokenWhenAsked) {
  standin.SetRequireToken(true);
  standin.SetMasterPin("PIN-0123456789abcdefghij");
  EXPECT_THROW(IServicePS(client).DocumentCalc("D1"), TServiceError);
  EXPECT_NE(client.CreateBearerToken("SystemBackEnd", "wrong", "", "", "E1", "C1"), "");
  EXPECT_EQ(client.BearerToken(), "");
  ASSERT_EQ(client.CreateBearerToken("SystemBackEnd", "PIN-0123456789abcdefghij", "", "", "E1", "C1"), "");
  EXPECT_EQ(TZRKRestClient::ResponseValue(IServicePS(client).DocumentCalc("D1"), "value"), "OK");
  std::string check = IAuthTokens(client).TokenCheck();
  EXPECT_EQ(TZRKRestClient::ResponseValue(check, "value.EntityId"), "E1");
  EXPECT_EQ(TZRKRestClient::ResponseValue(check, "value.CompanyId"), "C1");
}

TEST_F(ApiServicesTest, StandinRefusesUnknownPathsAndWrongMethods) {
  auto status_of = [this](TZRKRestMethod method, const char* path) {
    return client.XDataClient().Request(method, path, "{}").status;
  };
  EXPECT_EQ(status_of(TZRKRestMethod::zrmPost, "ServicePS/NoSuchMethod"), 404);
  EXPECT_EQ(status_of(TZRKRestMethod::zrmGet, "ServicePS/DocumentApprove"), 405);
  EXPECT_EQ(status_of(TZRKRestMethod::zrmPost, "ServicePS/DocumentApprove"), 200);
}

TEST_F(ApiServicesTest, JsonObjectArgumentsMustBeObjects) {
  EXPECT_THROW(IServiceReport(client).Execute("[1]", "{}"), std::invalid_argument);
  EXPECT_THROW(IServiceGlobalReport(client).Add("not json", ""), std::invalid_argument);
  EXPECT_TRUE(standin.Calls().empty());
}

}  // namespace
}  // namespace brulon::test
