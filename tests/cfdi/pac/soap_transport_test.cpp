// The SOAP transport: both SOAP versions, the hooks, faults and answers that
// are no envelope, and which addresses an engine may use.

#include "cfdi/pac/soap_transport.h"

#include <gtest/gtest.h>

#include "cfdi/pac/pac_environment.h"
#include "pac_doubles/pac_double.h"
#include "pac_test_support.h"

namespace brulon::test {
namespace {

TEST(SoapTransport, SendsEitherVersionAndRaisesFaultsAndNonEnvelopes) {
  TPacDouble peer{"soap"};
  peer.Start();
  TPacEndpoint endpoint{peer.Address() + "/svc", "", std::chrono::milliseconds(3000)};
  TSoapTransport transport(endpoint);
  std::string before, after;
  transport.BeforeExecute = [&](const std::string& text) { before = text; };
  transport.AfterExecute = [&](const std::string& text) { after = text; };

  peer.ScriptOnce("/svc", TPacDoubleAnswer::Xml(SoapEnvelope11("<r/>")));
  EXPECT_EQ(transport.Call({TSoapVersion::k11, "urn:a/Op", "<e/>"}), SoapEnvelope11("<r/>"));
  EXPECT_EQ(peer.Calls().back().Header("SOAPAction"), "\"urn:a/Op\"");
  EXPECT_EQ(peer.Calls().back().content_type, "text/xml; charset=utf-8");
  EXPECT_EQ(before, "<e/>");
  EXPECT_EQ(after, SoapEnvelope11("<r/>"));

  peer.ScriptOnce("/svc", TPacDoubleAnswer::Xml(SoapEnvelope12(
                              "<soap:Fault><soap:Code><soap:Value>soap:Sender</soap:Value></soap:Code><soap:Reason>"
                              "<soap:Text xml:lang=\"es\">Mensaje invalido</soap:Text></soap:Reason></soap:Fault>"),
                                                500));
  try {
    transport.Call({TSoapVersion::k12, "urn:a/Op12", "<e/>"});
    ADD_FAILURE() << "no fault raised";
  } catch (const ESoapFault& fault) {
    EXPECT_STREQ(fault.what(), "Mensaje invalido");
  }
  EXPECT_EQ(peer.Calls().back().content_type, "application/soap+xml; charset=utf-8; action=\"urn:a/Op12\"");
  EXPECT_EQ(peer.Calls().back().action, "urn:a/Op12");

  for (const TPacDoubleAnswer& answer :
       {TPacDoubleAnswer::Xml("", 200), TPacDoubleAnswer::Xml("<html>502</html>", 502),
        TPacDoubleAnswer::Xml(SoapEnvelope11("<r/>"), 503), TPacDoubleAnswer::Xml("<soap:Envelope><soap:Bo", 200)}) {
    peer.ScriptOnce("/svc", answer);
    EXPECT_THROW(transport.Call({TSoapVersion::k11, "", "<e/>"}), ESoapHttpError) << answer.body;
  }
  peer.Stop();
  EXPECT_THROW(transport.Call({TSoapVersion::k11, "", "<e/>"}), THttpError);
}

// A PAC answer is held to a limit of its own, far below the general HTTP
// cap: one byte more is refused before it is parsed.
TEST(SoapTransport, AnAnswerPastItsLimitIsRefused) {
  TPacDouble peer{"soap"};
  peer.Start();
  TSoapTransport transport({peer.Address() + "/svc", "", std::chrono::milliseconds(10000)});
  const std::string empty = SoapEnvelope11("<r><!----></r>");
  for (const size_t size : {kSoapAnswerMaxBytes, kSoapAnswerMaxBytes + 1}) {
    std::string body = empty;
    body.insert(body.find("<!--") + 4, std::string(size - empty.size(), 'x'));
    peer.ScriptOnce("/svc", TPacDoubleAnswer::Xml(body));
    if (size == kSoapAnswerMaxBytes)
      EXPECT_EQ(transport.Call({TSoapVersion::k11, "", "<e/>"}).size(), size);
    else
      EXPECT_THROW(transport.Call({TSoapVersion::k11, "", "<e/>"}), THttpError);
  }
}

TEST(SoapTransport, PlainHttpOnlyWhereThePacServesNoTlsOrOnTheLoopback) {
  PacConfig config;
  config.SetPacIni("[P]\nTestA=http://pac.example.invalid\nTestB=http://127.0.0.1:1/\nTestC=ftp://x\n"
                   "TestD=https://pac.example.invalid/\nTestCAFile=/ca.pem\n");
  TPacEnvironment environment = config.Environment();
  EXPECT_THROW(PacEndpoint(environment, "P", false, "TestA", "/s"), EPacSetting);
  EXPECT_EQ(PacEndpoint(environment, "P", false, "TestA", "/s", true).url, "http://pac.example.invalid/s");
  EXPECT_EQ(PacEndpoint(environment, "P", false, "TestB", "/s").url, "http://127.0.0.1:1/s");
  EXPECT_THROW(PacEndpoint(environment, "P", false, "TestC", "/s", true), EPacSetting);
  TPacEndpoint tls = PacEndpoint(environment, "P", false, "TestD", "/s");
  EXPECT_EQ(tls.url, "https://pac.example.invalid/s");
  EXPECT_EQ(tls.ca_file, "/ca.pem");
  EXPECT_EQ(tls.timeout, std::chrono::milliseconds(5000));
  try {
    PacEndpoint(environment, "P", false, "TestMissing", "/s");
  } catch (const EPacSetting& error) {
    EXPECT_STREQ(error.what(), "Error: setting [P] TestMissing missing in pac.ini");
  }
  config.SetTimeOut(0);
  EXPECT_EQ(config.Environment().TimeOut(), std::chrono::milliseconds(60000));
}

}  // namespace
}  // namespace brulon::test
