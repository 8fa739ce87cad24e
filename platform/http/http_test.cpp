/*
 * Exercises perform against servers on loopback: a plain one whose behaviour each case picks, and
 * a TLS one with a certificate nobody vouches for. The tests check the bytes sent, the part of the
 * answer kept, and the error kind for each sort of failure. Where the wording is predictable they
 * also compare the text of the whole error chain.
 */
#include "platform/http/http.hpp"

#include "platform/http/test_server.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace platform::http {
namespace {

using testing::Behaviour;
using testing::LoopbackServer;

// The cap of 16 bytes is part of the tests: the short replies fit, and the 17-byte one below goes
// over it by a single byte.
Request post(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return Request{.url = url, .post_body = R"({"a":1})", .headers = {"x-request-id: abc"}, .timeout = timeout,
                 .max_body = 16};
}

TEST(Http, PostsTheBodyWithItsHeadersAndKeepsTheAnswer) {
  LoopbackServer server(Behaviour::Answer, LoopbackServer::reply(200, "[1,2]"));
  const Response response = perform(post(server.url()));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.text(), "[1,2]");
  EXPECT_FALSE(response.truncated);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST / HTTP/1.1\r\n"));
  EXPECT_NE(requests[0].find("\r\nx-request-id: abc\r\n"), std::string::npos);
  // The blank line directly before the JSON shows that the body follows the header block unchanged
  // and that nothing comes after it.
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"a\":1}"));
}

TEST(Http, AnswersAndFaultsOfTheServer) {
  LoopbackServer long_body(Behaviour::Answer, LoopbackServer::reply(200, std::string(17, 'x')));
  const Response cut = perform(post(long_body.url()));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.body.size(), 16u);

  // A complete answer stands even when the server then resets the connection.
  LoopbackServer reset(Behaviour::AnswerThenReset, LoopbackServer::reply(200, "null"));
  EXPECT_EQ(perform(post(reset.url())).text(), "null");

  // An empty text means that only the kind is checked. The lambdas hold the servers by reference,
  // so the servers are declared before the table and outlive the loop.
  struct Case {
    std::string name;
    std::function<void()> run;
    Error::Kind kind;
    std::string text;
  };
  LoopbackServer rejecting(Behaviour::Answer, LoopbackServer::reply(503, ""));
  LoopbackServer closing(Behaviour::Close);
  LoopbackServer silent(Behaviour::Silent);
  // The zero time-out case fails inside perform before a connection is tried, so its text is
  // fixed, unlike the 200 ms case, which waits on the silent server. The ftp case gives Transport,
  // not Setup, because libcurl accepts the URL as an option and refuses the scheme only when the
  // transfer starts.
  const auto refused_port = testing::closed_port();
  const std::vector<Case> cases = {
      {"status", [&] { perform(post(rejecting.url())); }, Error::Kind::Status, "HTTP status 503"},
      {"closed unanswered", [&] { perform(post(closing.url())); }, Error::Kind::Transport, "Empty reply from server"},
      {"unanswered", [&] { perform(post(silent.url(), std::chrono::milliseconds(200))); }, Error::Kind::Timeout, ""},
      {"zero time-out", [&] { perform(post(silent.url(), std::chrono::milliseconds(0))); }, Error::Kind::Timeout,
       "Operation timed out"},
      {"refused", [&] { perform(post("http://127.0.0.1:" + std::to_string(refused_port) + "/")); },
       Error::Kind::Connect, "could not connect to 127.0.0.1:" + std::to_string(refused_port) + ": Connection refused"},
      {"scheme", [&] { perform(post("ftp://127.0.0.1/")); }, Error::Kind::Transport, ""},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << platform::render_chain(e);
      if (!c.text.empty()) {
        EXPECT_EQ(platform::render_chain(e), c.text) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace platform::http


namespace platform::http {
namespace {

// A TLS server on loopback with a fresh self-signed certificate that no one trusts.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // The issuer equals the subject, which makes the certificate self-signed. Signing comes last
    // because the signature covers all the fields set above.
    X509_set_issuer_name(cert_, name);
    X509_sign(cert_, key_, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);

    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname reads it back for url().
    // Listening starts before the thread does, so a client can connect as soon as the constructor
    // returns.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Serves a single connection. The 10-second poll lets the thread end when no client ever
    // comes; otherwise the join in the destructor would wait for ever.
    thread_ = std::thread([this] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 10'000) <= 0) return;
      const int fd = ::accept(listener_, nullptr, nullptr);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      SSL_accept(ssl);  // the client refuses the certificate and ends the handshake
      SSL_free(ssl);
      ::close(fd);
    });
  }
  // The thread uses the listener and the TLS context, so it is joined before either is released.
  ~UntrustedTlsServer() {
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(Http, AnUntrustedCertificateIsRefused) {
  UntrustedTlsServer server;
  try {
    perform(post(server.url()));
    ADD_FAILURE() << "the certificate was accepted";
  } catch (const Error& e) {
    // A failed handshake is neither a refused connection nor a time-out, so perform reports it as
    // Transport. The rest of the message is the library's wording, hence the search for one word
    // that ties the failure to the certificate.
    EXPECT_EQ(e.kind(), Error::Kind::Transport);
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace platform::http
