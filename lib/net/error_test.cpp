/*
 * Throws the peer manager's errors as its callers do, nested over a lower failure or
 * transparently, and compares rendered chains, debug forms and texts with literal strings. Most
 * chain checks go through one helper that runs a throwing lambda and renders what it catches; the
 * text table builds its errors without throwing. Lower failures are played by
 * `std::runtime_error`, so no database or network is needed.
 */
#include "lib/net/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/error/error.hpp"

namespace halvern::net::error {
namespace {

using halvern_types::net::peer::Ipv4;

// The rendered chain of what `f` throws.
template <class F>
std::string chain_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return platform::render_chain(e);
  }
  // Reached only when `f` returns normally. The failure is recorded without leaving the function,
  // as `FAIL()` needs a void one; the empty string then fails the caller's comparison too.
  ADD_FAILURE() << "nothing thrown";
  return {};
}

TEST(NetErrors, ConnectPeerWrappedByTheNodeKeepsItsCauses) {
  const Address peer = Address::parse("example.com:4088");
  const std::string chain = chain_of([&] {
    try {
      try {
        // Built from the inside out: `std::throw_with_nested` captures the exception being
        // handled, so each layer has to be thrown within the handler of the one below it.
        try {
          throw std::runtime_error("MDB_MAP_FULL");
        } catch (...) {
          std::throw_with_nested(ConnectPeer::db_put());
        }
      } catch (const ConnectPeer&) {
        std::throw_with_nested(Error::connect_peer(peer));
      }
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::ConnectPeer);
      EXPECT_EQ(e.debug_string(), "ConnectPeer { peer_addr: example.com:4088 }");
      // Passes the same object on with its causes; without it `chain_of` would see nothing thrown.
      throw;
    }
  });
  EXPECT_EQ(chain, "failed to connect to peer (example.com:4088): database error: MDB_MAP_FULL");
}

TEST(NetErrors, Texts) {
  const SocketAddr addr{Ipv4{1, 2, 3, 4}, 80};
  // Both fields are strings of their own, so the texts outlive the temporary errors they are taken
  // from.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {ConnectPeer::unspecified_peer_ip(Ipv4{0, 0, 0, 0}).text(),
       "unspecified peer ip address (cannot connect to '0.0.0.0')"},
      {ConnectPeer::already_connected(AlreadyConnected(addr)).text(), "already connected to peer at 1.2.3.4:80"},
      {ConnectPeer::db_write_txn().text(), "failed to create db write txn"},
      {ConnectPeer::db_commit().text(), "failed to commit db write txn"},
      {ConnectPeer::banned(Ipv4{1, 2, 3, 4}).text(), "peer ip address 1.2.3.4 is banned"},
      {ResolvePeerAddress::no_ip_addrs("example.com").text(), "unable to resolve host for domain (example.com)"},
      {JfyiAcceptConnection::connection(addr).text(), "connection error (remote address: 1.2.3.4:80)"},
      {FatalAcceptConnection::server_endpoint_closed().text(), "server endpoint closed"},
      {Error::missing_peer_connection(addr).text(), "peer connection not found for 1.2.3.4:80"},
      {Error::db_env().text(), "Database env error"},
      {Error::db_write().text(), "Database write error"},
      {Error::build_dns_resolver().text(), "failed to build DNS resolver"},
      {Error::peer_connection().text(), "peer connection"},
      {Error::incompatible_version({0, 17, 5}, "/data/dir").text(),
       "Incompatible DB version (0.17.5). Please clear the DB (`/data/dir`) and re-sync"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(NetErrors, DnsFailureIsTheSourceOfTheDialError) {
  const std::string chain = chain_of([] {
    try {
      throw ResolvePeerAddress::no_ip_addrs("example.com");
    } catch (const ResolvePeerAddress&) {
      std::throw_with_nested(DialKnownPeer::dns_resolve());
    }
  });
  EXPECT_EQ(chain, "DNS resolution for hostname failed: unable to resolve host for domain (example.com)");
}

TEST(NetErrors, TransparentVariantsShowTheInnerErrorOnce) {
  // The resolver's failure through `Net`, then the accept loop's fatal and informational ones.
  EXPECT_EQ(chain_of([] {
              // The two plain errors already render as "Host not found: lookup failed". The `Net`
              // wrapper on top repeats its inner text, and the chain must not show "Host not
              // found" twice.
              try {
                try {
                  throw std::runtime_error("lookup failed");
                } catch (...) {
                  std::throw_with_nested(std::runtime_error("Host not found"));
                }
              } catch (...) {
                ResolvePeerAddress::rethrow_net();
              }
            }),
            "Host not found: lookup failed");

  try {
    // Called outside any handler: this inner error has no cause, so the chain is its text alone.
    AcceptConnection::throw_fatal(FatalAcceptConnection::server_endpoint_closed());
  } catch (const AcceptConnection& e) {
    EXPECT_TRUE(e.is_fatal());
    EXPECT_EQ(platform::render_chain(e), "server endpoint closed");
    EXPECT_EQ(e.debug_string(), "Fatal(ServerEndpointClosed)");
  }
  try {
    try {
      throw std::runtime_error("handshake timed out");
    } catch (...) {
      // `rethrow_jfyi` needs the typed inner error while it is being handled, hence the extra
      // handler; the handshake failure stays beneath it as the cause.
      try {
        std::throw_with_nested(JfyiAcceptConnection::connection(SocketAddr{Ipv4{127, 0, 0, 2}, 9}));
      } catch (const JfyiAcceptConnection& inner) {
        AcceptConnection::rethrow_jfyi(inner);
      }
    }
  } catch (const AcceptConnection& e) {
    EXPECT_FALSE(e.is_fatal());
    EXPECT_EQ(platform::render_chain(e), "connection error (remote address: 127.0.0.2:9): handshake timed out");
    EXPECT_EQ(e.debug_string(), "Jfyi(Connection { remote_address: 127.0.0.2:9 })");
  }
}

}  // namespace
}  // namespace halvern::net::error
