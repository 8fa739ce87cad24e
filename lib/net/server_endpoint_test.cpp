/*
 * Checks the node's QUIC endpoint from outside: the names in its certificate are read back with
 * GnuTLS, failures are matched to their error kind, and fresh endpoints dial each other over
 * loopback. In the dialling test a spawned coroutine echoes one request while the test thread
 * blocks on the client's side of the exchange.
 */
#include "lib/net/server_endpoint.hpp"

#include "lib/net/error.hpp"
#include "platform/async/runtime.hpp"

#include <gnutls/x509.h>
#include <gtest/gtest.h>

namespace halvern::net {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace quic = platform::quic;

// Port 0 lets the system choose a free port; local_address() then gives the real one.
const quic::SocketAddress kLoopback{asio::ip::make_address("127.0.0.1"), 0};

// The subject alternative names of a DER certificate, as "DNS:name" or "IP:address".
std::vector<std::string> sans_of(const quic::Bytes& der) {
  gnutls_x509_crt_t crt;
  EXPECT_EQ(gnutls_x509_crt_init(&crt), 0);
  gnutls_datum_t d{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
  EXPECT_EQ(gnutls_x509_crt_import(crt, &d, GNUTLS_X509_FMT_DER), 0);
  std::vector<std::string> out;
  // Asks for names by index until GnuTLS returns a negative code; 16 is only an upper bound for
  // the loop.
  for (unsigned i = 0; i < 16; ++i) {
    char buf[256];
    // GnuTLS reads this as the buffer's capacity and overwrites it with the name's length, so it
    // is set again for each name.
    size_t size = sizeof buf;
    int type = gnutls_x509_crt_get_subject_alt_name(crt, i, buf, &size, nullptr);
    if (type < 0) break;
    if (type == GNUTLS_SAN_DNSNAME) {
      out.push_back("DNS:" + std::string(buf, size));
    } else if (type == GNUTLS_SAN_IPADDRESS && size == 4) {
      asio::ip::address_v4::bytes_type b;
      std::copy(buf, buf + 4, b.begin());
      out.push_back("IP:" + asio::ip::address_v4(b).to_string());
    } else {
      out.push_back("other");
    }
  }
  gnutls_x509_crt_deinit(crt);
  // Sorted so that the comparison does not depend on the order of names in the certificate.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ServerEndpoint, CertificateNamesLocalhostPlusServerNamesOnce) {
  platform::async::Runtime rt(1, 1);
  struct Case {
    std::set<std::string> names;
    std::vector<std::string> sans;
  };
  const std::vector<Case> cases = {
      {{}, {"DNS:localhost"}},
      {{"localhost"}, {"DNS:localhost"}},
      {{"127.0.0.1", "node.example"}, {"DNS:localhost", "DNS:node.example", "IP:127.0.0.1"}},
  };
  for (const auto& c : cases) {
    auto made = make_server_endpoint(rt.executor(), kLoopback, c.names);
    EXPECT_EQ(sans_of(made.certificate_der), c.sans);
  }
}

TEST(ServerEndpoint, FailuresNameTheirStep) {
  platform::async::Runtime rt(1, 1);
  try {
    // The literal is split because a hex escape takes in every hex digit after it: the "de" of
    // "de.example" would become part of \xb6. The name holds a non-ASCII letter, which certificate
    // creation rejects.
    make_server_endpoint(rt.executor(), kLoopback, {std::string("n\xc3\xb6") + "de.example"});
    FAIL() << "expected CertGen";
  } catch (const error::Error& e) {
    EXPECT_EQ(e.kind(), error::Error::Kind::CertGen);
  }
  // Stays alive through the second attempt, so its port is still taken when the same address is
  // bound again.
  auto first = make_server_endpoint(rt.executor(), kLoopback, {});
  try {
    make_server_endpoint(rt.executor(), first.endpoint.local_address(), {});
    FAIL() << "expected Quic";
  } catch (const error::Error& e) {
    EXPECT_EQ(e.kind(), error::Error::Kind::Quic);
    EXPECT_NE(platform::render_chain(e).find("failed to bind"), std::string::npos);
  }
}

// Echoes one request of at most 1024 bytes on the first stream of the first connection.
asio::awaitable<void> answer_one(quic::Endpoint server) {
  auto conn = co_await server.accept();
  quic::BiStream s = co_await conn->accept_bi();
  quic::Bytes req = co_await s.recv.read_to_end(1024);
  co_await s.send.write_all(req, 5s);
  s.send.finish();
  quic::Bytes rest = co_await s.recv.read_to_end(0);  // the stream stays readable to its end
  (void)rest;
}

asio::awaitable<quic::Bytes> ask(quic::Connection c, quic::Bytes req) {
  co_await c.handshake();
  quic::BiStream s = co_await c.open_bi(5s);
  co_await s.send.write_all(req, 5s);
  // Marks the end of the request; without it the server's read_to_end would go on waiting and no
  // echo would come.
  s.send.finish();
  co_return co_await s.recv.read_to_end(1024);
}

// Three fresh nodes: each presents a certificate the dialler has never seen, and each start
// makes a different one.
TEST(ServerEndpoint, FreshPeersHandshakeWithUnknownCertificates) {
  platform::async::Runtime rt(2, 1);
  auto a = make_server_endpoint(rt.executor(), kLoopback, {});
  auto b = make_server_endpoint(rt.executor(), kLoopback, {});
  auto c = make_server_endpoint(rt.executor(), kLoopback, {"127.0.0.1"});
  EXPECT_NE(a.certificate_der, b.certificate_der);
  for (auto* peer : {&b, &c}) {
    auto serving = rt.handle().spawn(answer_one(peer->endpoint));
    // With no host name the dialler asks for "localhost", a name that each of these certificates
    // carries.
    auto conn = a.endpoint.connect(peer->endpoint.local_address(), dial_server_name(std::nullopt));
    quic::Bytes req{1, 2, 3};
    EXPECT_EQ(rt.block_on(ask(conn, req)), req);
  }
}

TEST(ServerEndpoint, DialServerName) {
  EXPECT_EQ(dial_server_name(std::nullopt), "localhost");
  EXPECT_EQ(dial_server_name(std::string("peer.example")), "peer.example");
}

}  // namespace
}  // namespace halvern::net
