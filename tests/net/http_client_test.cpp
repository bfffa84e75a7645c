#include "net/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <filesystem>
#include <thread>

#include "standin_fixture.h"
#include "support/temp_folder.h"

namespace brulon::test {
namespace {

class HttpClientTest : public StandinTest {
 protected:
  THttpRequest Request(std::string method, std::string path) const {
    THttpRequest request;
    request.method = std::move(method);
    request.url = standin.Host() + path;
    request.connect_timeout = kTestTimeout;
    request.total_timeout = kTestTimeout * 3;
    return request;
  }
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  TStandinAnswer answer = TStandinAnswer::Error(404, "missing");
  answer.body = "abc";
  answer.content_type = "text/plain";
  standin.Script("/x/y", answer);

  THttpRequest request = Request("POST", "/x/y?a=1");
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}};
  request.body = "{\"k\": \"v\"}";
  THttpResponse response = SendHttpRequest(request);

  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.reason, "Not Found");
  EXPECT_EQ(response.body, "abc");
  EXPECT_EQ(response.Header("content-type"), "text/plain");
  TRecordedCall call = OnlyCall();
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.path, "/x/y");
  EXPECT_EQ(call.query, "a=1");
  EXPECT_EQ(call.bearer_token, "tok");
  EXPECT_EQ(call.content_type, "application/json");
  EXPECT_EQ(call.body, "{\"k\": \"v\"}");
}

TEST_F(HttpClientTest, GetWithoutBodyAndEmptyPost) {
  standin.Script("/g", TStandinAnswer::Json("{}"));
  EXPECT_EQ(SendHttpRequest(Request("GET", "/g")).status, 200);
  EXPECT_EQ(SendHttpRequest(Request("POST", "/g")).status, 200);
  auto calls = standin.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[1].method, "POST");
  EXPECT_EQ(calls[1].body, "");
}

TEST_F(HttpClientTest, RefusedConnectionNamesTheAddressButNoSecret) {
  THttpRequest request = Request("POST", "");
  request.url = "http://user:pw-secret@127.0.0.1:" + std::to_string(ClosedPort()) + "/p?APass=q-secret";
  request.headers = {{"Authorization", "Bearer token-secret"}};
  try {
    SendHttpRequest(request);
    FAIL() << "no error";
  } catch (const THttpError& error) {
    EXPECT_EQ(error.kind(), THttpError::Kind::kConnect);
    std::string text = error.what();
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

TEST_F(HttpClientTest, SlowAnswerTimesOut) {
  TStandinAnswer slow = TStandinAnswer::Json("{}");
  slow.delay = std::chrono::seconds(5);
  standin.Script("/slow", slow);
  THttpRequest request = Request("GET", "/slow");
  request.total_timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  try {
    SendHttpRequest(request);
    FAIL() << "no time-out";
  } catch (const THttpError& error) {
    EXPECT_EQ(error.kind(), THttpError::Kind::kTimeout) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// gzip of `size` zero bytes: a small answer on the wire, a large one decoded.
std::string GzipOfZeros(size_t size) {
  std::string zeros(size, '\0'), out(size / 100 + 1024, '\0');
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
  stream.avail_in = static_cast<uInt>(zeros.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A loopback server whose answers the test writes, headers included.
class RawServer {
 public:
  RawServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RawServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string Url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// 1 MB on the wire must not become 1 GiB in memory: the limit counts the
// decoded body, and only gzip is asked for.
TEST(HttpClientLimitTest, AnswerBodyIsLimitedAfterDecoding) {
  RawServer raw;
  std::string accept_encoding;
  const std::string bomb = GzipOfZeros(size_t{8} << 20);
  const std::string small = GzipOfZeros(300000);
  raw.server().Get("/bomb", [&](const httplib::Request& request, httplib::Response& response) {
    accept_encoding = request.get_header_value("Accept-Encoding");
    response.set_header("Content-Encoding", "gzip");
    response.set_content(bomb, "application/octet-stream");
  });
  raw.server().Get("/small", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(small, "application/octet-stream");
  });
  raw.server().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(size_t{2} << 20, 'x'), "text/plain");
  });
  auto get = [&](std::string_view path) {
    THttpRequest request;
    request.url = raw.Url(path);
    request.connect_timeout = kTestTimeout;
    request.total_timeout = kTestTimeout * 10;
    request.max_body_bytes = size_t{1} << 20;
    return SendHttpRequest(request);
  };
  ASSERT_LT(bomb.size(), size_t{64} << 10);
  for (std::string_view path : {"/bomb", "/plain"}) {
    try {
      get(path);
      ADD_FAILURE() << path << " was read whole";
    } catch (const THttpError& error) {
      EXPECT_EQ(error.kind(), THttpError::Kind::kTooLarge) << path;
      EXPECT_NE(std::string(error.what()).find("larger than the limit of 1048576 bytes"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_EQ(accept_encoding, "gzip");
  THttpResponse fits = get("/small");
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body, std::string(300000, '\0'));
  EXPECT_EQ(THttpRequest().max_body_bytes, size_t{256} << 20);
}

// A header value holding CR or LF would add headers of its own: the call
// fails before anything is sent, and the text never shows the value.
TEST_F(HttpClientTest, HeaderValuesWithLineBreaksAreRefused) {
  standin.Script("/h", TStandinAnswer::Json("{}"));
  const THttpHeader cases[] = {
      {"Authorization", "Bearer tok\r\nX-Injected: secret"},
      {"Authorization", "Bearer tok\nX-Injected: secret"},
      {"X-Note", "a\rsecret"},
      {"X-Note", std::string("a\0secret", 8)},
      {"X-Note\r\nX-Injected", "secret"},
      {"X-Note: secret", "v"},
  };
  for (const THttpHeader& header : cases) {
    THttpRequest request = Request("GET", "/h");
    request.headers = {header};
    try {
      SendHttpRequest(request);
      ADD_FAILURE() << "sent " << header.name;
    } catch (const THttpError& error) {
      EXPECT_EQ(error.kind(), THttpError::Kind::kRefused);
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
    }
  }
  EXPECT_TRUE(standin.Calls().empty());
  THttpRequest fine = Request("GET", "/h");
  fine.headers = {{"X-Note", "tabs\tand: colons are fine"}};
  EXPECT_EQ(SendHttpRequest(fine).status, 200);
}

TEST(UrlEncodeTest, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(UrlEncode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(UrlEncode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(UrlEncode(""), "");
}

// A self-signed certificate for "localhost", written as PEM files.
void WriteSelfSignedCertificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  FILE* out = fopen(cert_file.c_str(), "w");
  PEM_write_X509(out, cert);
  fclose(out);
  out = fopen(key_file.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(HttpClientTlsTest, RejectsAnUntrustedCertificate) {
  TempFolder folder;
  auto cert = folder.Path() / "cert.pem";
  auto key = folder.Path() / "key.pem";
  WriteSelfSignedCertificate(cert, key);
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("{}", "application/json"); });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&server] { server.listen_after_bind(); });

  THttpRequest request;
  request.url = "https://localhost:" + std::to_string(port) + "/";
  request.connect_timeout = kTestTimeout;
  request.total_timeout = kTestTimeout * 3;
  try {
    SendHttpRequest(request);
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const THttpError& error) {
    EXPECT_EQ(error.kind(), THttpError::Kind::kTls) << error.what();
  }
  request.verify_tls = false;  // the same server answers once verification is off
  EXPECT_EQ(SendHttpRequest(request).status, 200);
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace brulon::test
