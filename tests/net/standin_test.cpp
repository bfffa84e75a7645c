// The stand-in's own behaviours that process tests lean on: answers computed
// per call, the company of each call's token, and the PDF of the CFDI PDF
// requests.

#include "api_standin/api_standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "base/base64.h"
#include "net/api_services.h"
#include "standin_fixture.h"
#include "support/seal_test_support.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

using StandinResponderTest = StandinTest;

constexpr const char* kApprove = "/Services/ServicePS/DocumentApprove";
constexpr const char* kPdf = "/Services/ServiceCFDI/CfdiGetPdfB64";

TEST_F(StandinResponderTest, AnswerIsComputedFromTheRequestAndItsWorkIsDoneBeforeTheAnswer) {
  std::atomic<int> approved = 0;  // what the server would write, seen by the caller once it has the answer
  standin.Script(kApprove, [&approved](const TRecordedCall& call) {
    ++approved;
    auto id = call.parameters.find("AIdDocument");
    return TStandinAnswer::Value("\"approved " + (id == call.parameters.end() ? "?" : id->second) + "\"");
  });
  EXPECT_EQ(TZRKRestClient::ResponseValue(IServicePS(client).DocumentApprove("D1"), "value"), "approved D1");
  EXPECT_EQ(approved, 1);
  // One-shot answers still come first; then the responder again.
  standin.ScriptOnce(kApprove, TStandinAnswer::Error(409, "busy"));
  EXPECT_THROW(IServicePS(client).DocumentApprove("D2"), TServiceError);
  EXPECT_EQ(TZRKRestClient::ResponseValue(IServicePS(client).DocumentApprove("D3"), "value"), "approved D3");
  EXPECT_EQ(approved, 2);
  // A responder that fails answers 500 with its reason.
  standin.Script(kApprove, [](const TRecordedCall&) -> TStandinAnswer { throw std::runtime_error("no row D4"); });
  try {
    IServicePS(client).DocumentApprove("D4");
    ADD_FAILURE() << "no exception";
  } catch (const TServiceError& error) {
    EXPECT_EQ(error.status(), 500);
    EXPECT_NE(std::string(error.what()).find("no row D4"), std::string::npos) << error.what();
  }
}

TEST_F(StandinResponderTest, EachCallRecordsTheCompanyItsTokenWasIssuedFor) {
  ASSERT_EQ(client.CreateBearerToken("SystemBackEnd", "pin", "", "", "E1", "C1"), "");
  IServicePS(client).DocumentCalc("D1");
  std::string seen_by_responder;
  standin.Script(kApprove, [&seen_by_responder](const TRecordedCall& call) {
    seen_by_responder = call.token_entity + "/" + call.token_company;
    return TStandinAnswer::Value("\"OK\"");
  });
  ASSERT_EQ(client.CreateBearerToken("SystemBackEnd", "pin", "", "", "E1", "C2"), "");
  IServicePS(client).DocumentApprove("D2");
  client.SetHost(standin.Host());  // drops the token
  IServicePS(client).DocumentCalc("D3");

  const std::vector<TRecordedCall> calls = standin.Calls();
  ASSERT_EQ(calls.size(), 5u);  // token, call, token, call, call
  EXPECT_EQ(calls[0].token_company, "");  // the token request itself carries none
  EXPECT_EQ(calls[1].token_company, "C1");
  EXPECT_EQ(calls[1].token_entity, "E1");
  EXPECT_EQ(calls[3].token_company, "C2");
  EXPECT_EQ(seen_by_responder, "E1/C2");
  EXPECT_EQ(calls[4].token_company, "");
  EXPECT_FALSE(calls[4].has_authorization);
}

TEST_F(StandinResponderTest, PdfRequestsAnswerASmallValidPdfOfTheDocument) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string id;
    std::function<std::string()> call;
  } cases[] = {
      {"GET", "EI00000001", [this] { return IServiceCFDI(client).CfdiGetPdfB64("EI00000001"); }},
      {"POST", "EI(2)\\x", [this] { return IServiceCFDI(client).CfdiGetPdfB64_Post("EI(2)\\x", "PHgvPg=="); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = TZRKRestClient::ResponseValue(c.call(), "value");
    const std::string pdf = Base64ToBytes(value);
    EXPECT_EQ(pdf, StandinPdf(c.id));
    const std::string file = folder.Write("document.pdf", pdf).string();
    int status = 0;
    const std::string info = RunCommand("pdfinfo " + ShellQuote(file) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_EQ(info.find("Syntax Error"), std::string::npos) << info;  // pdfinfo repairs a broken xref silently
    EXPECT_NE(RunCommand("pdftotext " + ShellQuote(file) + " - 2>&1").find("Stand-in PDF of CFDI " + c.id),
              std::string::npos);
  }
  // Only the PDF contract answers a PDF.
  EXPECT_EQ(IServiceCFDI(client).Certificados("30001000000500000101"), "OK");
  EXPECT_EQ(standin.CallsTo(kPdf).size(), 1u);
}

// A port another stand-in listens on is refused, so that the demo's
// fallback to a free port fires instead of two stand-ins sharing its calls.
TEST_F(StandinResponderTest, APortAnotherStandinHoldsIsRefused) {
  TApiStandin second;
  EXPECT_THROW(second.Start(standin.Port()), std::runtime_error);
}

}  // namespace
}  // namespace brulon::test
