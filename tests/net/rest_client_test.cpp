#include "net/rest_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "standin_fixture.h"

namespace brulon::test {
namespace {

using nlohmann::json;

// Recorded and scripted paths start with a slash, while the paths given to Send do not.
constexpr char kTokenPath[] = "/Auth/AuthTokens/TokenCreate";

// Returns the client's error text, empty on success; the token itself stays in the client. The
// body and refusal tests repeat this PIN literally, so change them together.
std::string RequestToken(TZRKRestClient& client) {
  return client.CreateBearerToken("SystemBackEnd", "PIN-0123456789abcdefghij", "", "", "E1", "C1");
}

TEST(RestClientHostTest, SetHostDropsTheTokenAndIgnoresAnEmptyValue) {
  TZRKRestClient client;
  EXPECT_EQ(client.XDataClient().BaseAddress(), "");
  client.SetHost("https://api.example.test/");
  client.SetBearerToken("t1");
  // An empty host is no change at all: both the address and the token set above must survive it.
  client.SetHost("");
  // The trailing slash is cut off, so that adding "/Services" below gives no double slash.
  EXPECT_EQ(client.Host(), "https://api.example.test");
  EXPECT_EQ(client.BearerToken(), "t1");
  EXPECT_EQ(client.XDataClient().BaseAddress(), "https://api.example.test/Services");
  EXPECT_EQ(client.XDataClientGlobal().BaseAddress(), "https://api.example.test/ServicesGlobal");
  client.SetHost("http://other:8080");
  EXPECT_EQ(client.BearerToken(), "");
  EXPECT_EQ(client.XDataClient().BaseAddress(), "http://other:8080/Services");
}

TEST(RestClientHostTest, NoHostIsANetworkError) {
  TZRKRestClient client;
  EXPECT_THROW(client.Send(TZRKRestMethod::zrmGet, "x", "", ""), THttpError);
  // A missing host throws here too, whereas a refusal by the server comes back as text.
  EXPECT_THROW(RequestToken(client), THttpError);
  EXPECT_THROW(client.XDataClient().Request(TZRKRestMethod::zrmGet, "x", ""), THttpError);
}

TEST(RestClientHostTest, ServiceClientsSurviveAMove) {
  TZRKRestClient first;
  first.SetHost("http://a");
  TZRKRestClient second = std::move(first);
  // The service client must find the host through the object it now belongs to, not through
  // `first`.
  EXPECT_EQ(second.XDataClientGlobal().BaseAddress(), "http://a/ServicesGlobal");
}

// A limit that is missing, not a number, negative or zero falls back to its default: 10 s to
// connect, 120 s in total and 256 MiB (268435456 bytes) of answer. Each key falls back by itself,
// without an error.
TEST(RestClientSettingsTest, TimeoutsAndAnswerLimitFromServerIni) {
  struct Case {
    const char* ini;
    long connect_ms;
    long total_ms;
    size_t max_answer_bytes;
  } cases[] = {
      {"", 10000, 120000, 268435456},
      {"[BrulonBackEnd]\r\nAPIRestServer_ConnectTimeoutMs=2500\r\nAPIRestServer_TimeoutMs=60000\r\n"
       "APIRestServer_MaxAnswerBytes=1048576\r\n", 2500, 60000, 1048576},
      {"[BrulonBackEnd]\r\nAPIRestServer_ConnectTimeoutMs=abc\r\nAPIRestServer_TimeoutMs=-5\r\n"
       "APIRestServer_MaxAnswerBytes=0\r\n", 10000, 120000, 268435456},
  };
  for (const auto& c : cases) {
    TRestClientSettings settings = ReadRestClientSettings(c.ini);
    EXPECT_EQ(settings.connect_timeout.count(), c.connect_ms) << c.ini;
    EXPECT_EQ(settings.total_timeout.count(), c.total_ms) << c.ini;
    EXPECT_EQ(settings.max_answer_bytes, c.max_answer_bytes) << c.ini;
  }
}

// An empty path gives the body back untouched, JSON or not. With a path, a missing member, a null,
// a flat value where an object was needed and a broken body all give "", so callers can't tell
// these apart.
TEST(ResponseValueTest, DottedPathsAndTheirTexts) {
  struct Case {
    const char* body;
    const char* path;
    const char* expected;
  } cases[] = {
      {"not json", "", "not json"},
      {"not json", "value", ""},
      {"{\"value\":\"tok\"}", "value", "tok"},
      {"{\"value\":null}", "value", ""},
      {"{\"other\":1}", "value", ""},
      {"{\"error\":{\"code\":\"401\",\"message\":\"bad pin\"}}", "error.message", "bad pin"},
      {"{\"error\":\"flat\"}", "error.message", ""},
      {"{\"value\":12}", "value", "12"},
      {"{\"value\":1.5}", "value", "1.5"},
      {"{\"value\":true}", "value", "true"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TZRKRestClient::ResponseValue(c.body, c.path), c.expected) << c.body << " " << c.path;
  }
  // Objects and arrays have no plain text, so they throw instead of passing for an absent member.
  // ResponseJson is the one that returns them.
  EXPECT_THROW(TZRKRestClient::ResponseValue("{\"value\":{\"a\":1}}", "value"), TJsonConversionError);
  EXPECT_THROW(TZRKRestClient::ResponseValue("{\"value\":[1]}", "value"), TJsonConversionError);
}

TEST(ResponseJsonTest, MembersAsJsonText) {
  EXPECT_EQ(ResponseJson("{\"value\":{\"reportId\":\"R1\"}}", "value"), "{\"reportId\":\"R1\"}");
  // Strings keep their quotes here, unlike in ResponseValue, because the result is itself JSON
  // text.
  EXPECT_EQ(ResponseJson("{\"value\":\"x\"}", "value"), "\"x\"");
  EXPECT_EQ(ResponseJson("{\"value\":1}", "missing"), "");
  EXPECT_EQ(ResponseJson("garbage", "value"), "");
  // Written back compact, as the answer's tree would write it.
  EXPECT_EQ(ResponseJson(" { \"a\" : [ 1 , 2.50 , {\"b\" : null , \"c\":[]} , \"\\u00e9\" ] , \"d\" : {} } ", ""),
            "{\"a\":[1,2.5,{\"b\":null,\"c\":[]},\"\xC3\xA9\"],\"d\":{}}");
  EXPECT_EQ(ResponseJson("{\"v\":[[1],[2,[3]]]}", "v"), "[[1],[2,[3]]]");
  EXPECT_EQ(ResponseJson("{\"v\":1,\"v\":{\"x\":2}}", "v"), "{\"x\":2}");  // the last member
  // The later "e" replaces the earlier one whole, so the "a" already found inside the first must
  // be forgotten.
  EXPECT_EQ(ResponseJson("{\"e\":{\"m\":\"a\"},\"e\":\"flat\"}", "e.m"), "");
  EXPECT_EQ(ResponseJson("{\"e\":[{\"m\":1}],\"m\":2}", "e.m"), "");  // arrays hold no members
  EXPECT_EQ(ResponseJson("{\"value\":1} x", "value"), "");          // not JSON as a whole
  // This is the largest unsigned 64-bit number: it overflows a signed one and a double would round
  // it, so the digits show that neither is used.
  EXPECT_EQ(ResponseJson("{\"value\":-12,\"n\":18446744073709551615}", "n"), "18446744073709551615");
}

// An answer nested far deeper than any the server sends is no JSON: read
// into a tree and written back by recursion, 100,000 levels overflowed the
// worker's stack and took the whole process with it.
TEST(ResponseJsonTest, AnswersNestedTooDeepAreNoJson) {
  // The outer object counts as one level, hence depth - 1 arrays: nested(3) is {"value":[[]]}.
  auto nested = [](size_t depth) {
    std::string text = "{\"value\":";
    text += std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    return text;
  };
  // The limit itself is still accepted; the loop below starts one level above it.
  EXPECT_EQ(ResponseJson(nested(kMaxJsonDepth), "value"),
            std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']'));
  for (size_t depth : {kMaxJsonDepth + 1, size_t{100000}}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(ResponseJson(nested(depth), "value"), "");
    EXPECT_EQ(ResponseJson(nested(depth), ""), "");
    EXPECT_EQ(TZRKRestClient::ResponseValue(nested(depth), "value"), "");
    // An absent member gives "" in any case; what counts is that passing over the deep value ends
    // normally.
    EXPECT_EQ(TZRKRestClient::ResponseValue(nested(depth), "other"), "");
  }
}

using RestClientTest = StandinTest;

TEST_F(RestClientTest, TokenRequestBodyPathAndStoredToken) {
  // Empty means success, not an empty token.
  EXPECT_EQ(RequestToken(client), "");
  ASSERT_EQ(standin.IssuedTokens().size(), 1u);
  EXPECT_EQ(client.BearerToken(), standin.IssuedTokens()[0]);
  TRecordedCall call = OnlyCall();
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.path, kTokenPath);
  EXPECT_EQ(call.content_type, "application/json");
  // Compared as text, so the spaces after the commas and the order of the members count too.
  EXPECT_EQ(call.body,
            "{\"TokenType\":\"SystemBackEnd\", \"MasterPIN\":\"PIN-0123456789abcdefghij\", \"User\":\"\", "
            "\"Password\":\"\", \"EntityId\":\"E1\", \"CompanyId\":\"C1\"}");
}

TEST_F(RestClientTest, TokenValuesWithQuotesStayInsideTheirMembers) {
  // Put in unescaped, this entity would end after E and bring a CompanyId member of its own.
  client.CreateBearerToken("SystemBackEnd", "p\"in", "", "", "E\", \"CompanyId\":\"X", "C1");
  json body = json::parse(OnlyCall().body);
  EXPECT_EQ(body["MasterPIN"], "p\"in");
  EXPECT_EQ(body["EntityId"], "E\", \"CompanyId\":\"X");
  EXPECT_EQ(body["CompanyId"], "C1");
}

TEST_F(RestClientTest, OnlyAnAnswer200WithValueIsAToken) {
  struct Case {
    const char* name;
    TStandinAnswer answer;
    const char* message_part;
  } cases[] = {
      {"refused", TStandinAnswer::Error(401, "MasterPIN refused"), "MasterPIN refused"},
      {"server error, plain body", [] {
         // Error supplies the status 500; its JSON body is then replaced by plain text, which must
         // still reach the message.
         TStandinAnswer answer = TStandinAnswer::Error(500, "");
         answer.body = "boom";
         answer.content_type = "text/plain";
         return answer;
       }(), "boom"},
      {"garbage", TStandinAnswer::Json("<html>"), "not JSON"},
      {"no value", TStandinAnswer::Json("{\"other\":\"x\"}"), "no token"},
      {"null value", TStandinAnswer::Json("{\"value\":null}"), "no token"},
      {"empty value", TStandinAnswer::Json("{\"value\":\"\"}"), "no token"},
      {"object value", TStandinAnswer::Json("{\"value\":{\"a\":1}}"), "no token"},
      // A token from the answer rides in a header: a line break would add one.
      {"token with CR LF", TStandinAnswer::Json("{\"value\":\"abc\\r\\nX-Evil: 1\"}"), "no token"},
      {"token with LF", TStandinAnswer::Json("{\"value\":\"abc\\ndef\"}"), "no token"},
      {"error with 200", TStandinAnswer::Json("{\"error\":{\"message\":\"no such entity\"}}"), "no such entity"},
      {"status 999", [] {
         // The body alone would pass as a token, so only the status can make the client refuse it.
         TStandinAnswer answer = TStandinAnswer::Json("{\"value\":\"looks-like-a-token\"}");
         answer.status = 999;
         return answer;
       }(), "999"},
  };
  for (const auto& c : cases) {
    standin.ScriptOnce(kTokenPath, c.answer);
    // Set anew for each case, so that the empty token afterwards proves the refused request
    // cleared it.
    client.SetBearerToken("old-token");
    std::string error = RequestToken(client);
    EXPECT_EQ(client.BearerToken(), "") << c.name;
    EXPECT_NE(error.find("Token request refused"), std::string::npos) << c.name << ": " << error;
    // The part that differs per case shows that the request was refused for the expected reason.
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(RestClientTest, RefusalTextNeverCarriesTheMasterPin) {
  standin.Script(kTokenPath, TStandinAnswer::Error(401, "PIN PIN-0123456789abcdefghij is not valid"));
  std::string error = RequestToken(client);
  EXPECT_EQ(error.find("PIN-0123456789abcdefghij"), std::string::npos) << error;
  // Only the PIN is cut out; the rest of the server's reason must stay readable.
  EXPECT_NE(error.find("is not valid"), std::string::npos) << error;
}

// A token server that echoes its request carries the PIN and password in
// the form its own JSON gives them: escaped, perhaps as \u escapes.
TEST_F(RestClientTest, AnEchoedRequestNeverCarriesThePinOrPasswordInAnyForm) {
  enum class Echo { kRawBody, kErrorMessage, kAsciiJson };
  struct Case {
    const char* name;
    std::string pin, password;
    Echo echo;
  };
  // Each case has a PIN or password that JSON writes differently: PIN"0123 travels as PIN\"0123,
  // which a search for the plain secret would miss. Literals are split after \x01 and \xB1 because
  // a hex escape would swallow the digits that follow.
  const Case cases[] = {
      {"quote", "PIN\"0123", "", Echo::kRawBody},
      {"backslash", "PIN\\0123", "", Echo::kRawBody},
      {"control character", std::string("PIN\x01") + "0123", "", Echo::kRawBody},
      {"line break and tab", "PIN\n01\t23", "", Echo::kErrorMessage},
      {"slash and quote, as a message", "PIN/\"0123", "", Echo::kErrorMessage},
      {"non-ASCII as \\u escapes", "PIN\xC3\xB1" "0123\"", "", Echo::kAsciiJson},
      {"password with a quote", "PIN-plain-0123", "pa\"ss\\word", Echo::kRawBody},
  };
  for (const Case& c : cases) {
    const Echo echo = c.echo;
    standin.Script(kTokenPath, [echo](const TRecordedCall& call) {
      TStandinAnswer answer;
      answer.status = 401;
      if (echo == Echo::kRawBody) {
        answer.body = call.body;
        answer.content_type = "text/plain";
      } else if (echo == Echo::kErrorMessage) {
        answer.body = json{{"error", {{"message", "you sent " + call.body}}}}.dump();
      } else {
        answer.content_type = "text/plain";
        answer.body = "you sent " + json::parse(call.body).dump(-1, ' ', true);
      }
      return answer;
    });
    const std::string error = client.CreateBearerToken("SystemBackEnd", c.pin, "u", c.password, "E1", "C1");
    for (const std::string& secret : {c.pin, c.password}) {
      // An empty string is found at position 0 of any text, so the checks below would fail for a
      // password not given.
      if (secret.empty()) continue;
      const std::string quoted = json(secret).dump(), ascii = json(secret).dump(-1, ' ', true);
      // substr takes off the quotes that dump puts around the string, leaving just the escaped
      // characters.
      for (const std::string& form : {secret, quoted.substr(1, quoted.size() - 2), ascii.substr(1, ascii.size() - 2)})
        EXPECT_EQ(error.find(form), std::string::npos) << c.name << ": " << error;
    }
    // The mask and the entity together show that the echo was kept with its secrets replaced, not
    // dropped whole.
    EXPECT_NE(error.find("***"), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find("E1"), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(RestClientTest, TokenRequestToAClosedPortRaisesAndLeavesNoToken) {
  client.SetHost("http://127.0.0.1:" + std::to_string(ClosedPort()));
  // Must follow SetHost, which drops the token itself and would make the last check pass for
  // nothing.
  client.SetBearerToken("old-token");
  try {
    RequestToken(client);
    FAIL() << "no error";
  } catch (const THttpError& error) {
    EXPECT_EQ(error.kind(), THttpError::Kind::kConnect);
  }
  // The old token is gone even though the request threw.
  EXPECT_EQ(client.BearerToken(), "");
}

TEST_F(RestClientTest, SendAnswerForms) {
  standin.ScriptOnce("/S/a", TStandinAnswer::Json("{\"value\":\"v1\"}"));
  EXPECT_EQ(client.Send(TZRKRestMethod::zrmPost, "S/a", "{}", "value"), "v1");
  standin.ScriptOnce("/S/a", TStandinAnswer::Json("{\"value\":\"v1\"}"));
  EXPECT_EQ(client.Send(TZRKRestMethod::zrmPost, "S/a", "{}", ""), "{\"value\":\"v1\"}");
  TStandinAnswer odd = TStandinAnswer::Json("raw 999");
  odd.status = 999;
  standin.ScriptOnce("/S/a", odd);
  // With status 999 the body comes back as it is and the "value" path is not applied; the token
  // request refuses the same status.
  EXPECT_EQ(client.Send(TZRKRestMethod::zrmPost, "S/a", "", "value"), "raw 999");
  TStandinAnswer missing = TStandinAnswer::Error(404, "");
  missing.body = "abc";
  standin.ScriptOnce("/S/a", missing);
  // An error status doesn't throw: Send returns a document of its own, with status and reason as
  // the code and the server's body as the message.
  EXPECT_EQ(client.Send(TZRKRestMethod::zrmGet, "S/a", "", "value"),
            "{\"error\": {\"code\": \"404-Not Found\", \"message\": \"abc\"}}");
}

TEST_F(RestClientTest, SendErrorDocumentStaysReadableWithQuotesInTheBody) {
  standin.Script("/S/b", TStandinAnswer::Error(400, "bad \"value\""));
  std::string document = client.Send(TZRKRestMethod::zrmPost, "S/b", "{}", "value");
  // The message is the server's whole error document as a string, so its own message takes a
  // second reading.
  std::string message = TZRKRestClient::ResponseValue(document, "error.message");
  EXPECT_EQ(TZRKRestClient::ResponseValue(message, "error.message"), "bad \"value\"");
  EXPECT_EQ(TZRKRestClient::ResponseValue(document, "error.code"), "400-Bad Request");
}

TEST_F(RestClientTest, SendCarriesMethodBodyAndBearer) {
  client.SetBearerToken("tok-1");
  client.Send(TZRKRestMethod::zrmGet, "S/c", "", "");
  client.Send(TZRKRestMethod::zrmPost, "S/c", "{\"a\":\"ñ\"}", "");
  auto calls = standin.CallsTo("/S/c");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[1].method, "POST");
  EXPECT_EQ(calls[1].body, "{\"a\":\"ñ\"}");
  for (const auto& call : calls) {
    EXPECT_EQ(call.bearer_token, "tok-1");
    // The GET without a body carries the content type as well.
    EXPECT_EQ(call.content_type, "application/json");
  }
}

TEST_F(RestClientTest, BothServiceClientsCarryTheBearerTokenWhileThereIsOne) {
  // Taken before the token is set, so the calls below show that the service clients use the token
  // of the moment.
  const TServiceClient* clients[] = {&client.XDataClient(), &client.XDataClientGlobal()};
  client.SetBearerToken("tok-2");
  for (const auto* service : clients) {
    service->Request(TZRKRestMethod::zrmPost, "ServiceX/M", "{}");
    service->Request(TZRKRestMethod::zrmGet, "ServiceX/M?A=1", "");
  }
  client.SetBearerToken("");
  for (const auto* service : clients) service->Request(TZRKRestMethod::zrmGet, "ServiceX/M", "");

  auto calls = standin.Calls();
  ASSERT_EQ(calls.size(), 6u);
  const char* paths[] = {"/Services/ServiceX/M", "/Services/ServiceX/M", "/ServicesGlobal/ServiceX/M",
                         "/ServicesGlobal/ServiceX/M", "/Services/ServiceX/M", "/ServicesGlobal/ServiceX/M"};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].path, paths[i]) << i;
    // Two clients with two calls each come first, then one each after the token was emptied.
    // Without a token the header is left out, not sent empty.
    EXPECT_EQ(calls[i].has_authorization, i < 4) << i;
    if (i < 4) {
      EXPECT_EQ(calls[i].bearer_token, "tok-2") << i;
    }
  }
  EXPECT_EQ(calls[1].query, "A=1");
}

TEST_F(RestClientTest, SlowAnswerTimesOut) {
  TStandinAnswer slow = TStandinAnswer::Value("\"late\"");
  slow.delay = std::chrono::seconds(5);
  standin.Script("/Services/ServiceX/Slow", slow);
  // Send adds no "/Services" to the path, so the slow answer is scripted for both forms.
  standin.Script("/Slow", slow);
  // Only the total limit is short; connecting keeps the generous one, so a busy machine doesn't
  // fail there.
  client.SetSettings({kTestTimeout, std::chrono::milliseconds(300)});
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.XDataClient().Request(TZRKRestMethod::zrmPost, "ServiceX/Slow", "{}"), THttpError);
  EXPECT_THROW(client.Send(TZRKRestMethod::zrmPost, "Slow", "{}", "value"), THttpError);
  // Two time-outs of 300 ms take about 0.6 s; waiting for even one answer would take 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace brulon::test
