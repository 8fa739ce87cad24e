// Errors of the peer manager and of setting up its endpoint; the texts are in error.cpp's tables.
//
// Variants that wrap a lower error are thrown nested over it (`std::throw_with_nested`), so a
// rendered cause chain continues with it. Transparent variants show the wrapped error's text and
// are thrown with `platform::rethrow_transparent`. Each type has a debug form naming its variant
// and fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "types/net/peer.hpp"
#include "types/version.hpp"

namespace halvern::net::error {

using halvern_types::net::peer::Address;
using halvern_types::net::peer::IpAddr;
using halvern_types::net::peer::SocketAddr;

// "already connected to peer at {}": a second connection to a socket address already active.
class AlreadyConnected : public platform::Error {
 public:
  explicit AlreadyConnected(SocketAddr addr);
  const SocketAddr& addr() const noexcept { return addr_; }
  std::string debug_string() const;

 private:
  SocketAddr addr_;
};

// The failure of `resolve_peer_address`.
class ResolvePeerAddress : public platform::Error {
 public:
  enum class Kind {
    Net,        // transparent over the resolver's lookup error
    NoIpAddrs,  // "unable to resolve host for domain ({})"
  };
  // Inside a catch block of the lookup's error: throws the transparent `Net` over it.
  [[noreturn]] static void rethrow_net();
  static ResolvePeerAddress no_ip_addrs(std::string domain);

  Kind kind() const noexcept { return kind_; }
  // NoIpAddrs: the host name; empty otherwise.
  const std::string& domain() const noexcept { return domain_; }
  std::string debug_string() const;

 private:
  ResolvePeerAddress(Kind kind, std::string text, std::string domain);
  ResolvePeerAddress(Transparent, std::string inner_text) : platform::Error(Transparent{}, std::move(inner_text)) {}
  Kind kind_ = Kind::Net;
  std::string domain_;
};

// The failure of `connect_peer`. DbCommit, DbPut, DbWriteTxn and QuicConnect are thrown nested
// over the lower error.
class ConnectPeer : public platform::Error {
 public:
  enum class Kind {
    AlreadyConnected,  // "already connected to peer at {}"
    DbCommit,          // "failed to commit db write txn"
    DbPut,             // "database error"
    DbWriteTxn,        // "failed to create db write txn"
    QuicConnect,       // "QUIC connect error"
    UnspecfiedPeerIP,  // "unspecified peer ip address (cannot connect to '{}')"
    Banned,            // "peer ip address {} is banned": every address of the peer is banned
  };
  static ConnectPeer already_connected(const AlreadyConnected& inner);
  static ConnectPeer db_commit();
  static ConnectPeer db_put();
  static ConnectPeer db_write_txn();
  static ConnectPeer quic_connect();
  static ConnectPeer unspecified_peer_ip(const IpAddr& ip);
  static ConnectPeer banned(const IpAddr& ip);

  Kind kind() const noexcept { return kind_; }
  // AlreadyConnected: the active socket address.
  const SocketAddr& addr() const noexcept { return addr_; }
  // UnspecfiedPeerIP and Banned: the address.
  const IpAddr& ip() const noexcept { return ip_; }
  std::string debug_string() const;

 private:
  ConnectPeer(Kind kind, std::string text);
  Kind kind_;
  SocketAddr addr_;
  IpAddr ip_;
};

// The failure of `dial_known_peer`; thrown nested over the `ConnectPeer` or `ResolvePeerAddress`.
class DialKnownPeer : public platform::Error {
 public:
  enum class Kind {
    ConnectPeer,  // "failed to connect to peer"
    DnsResolve,   // "DNS resolution for hostname failed"
  };
  static DialKnownPeer connect_peer();
  static DialKnownPeer dns_resolve();
  Kind kind() const noexcept { return kind_; }
  std::string debug_string() const;

 private:
  explicit DialKnownPeer(Kind kind);
  Kind kind_;
};

// An accept failure that ends accepting.
class FatalAcceptConnection : public platform::Error {
 public:
  enum class Kind {
    Db,                    // transparent over the storage error
    ServerEndpointClosed,  // "server endpoint closed"
  };
  // Inside a catch block of the storage error: throws the transparent `Db` over it.
  [[noreturn]] static void rethrow_db();
  static FatalAcceptConnection server_endpoint_closed();
  Kind kind() const noexcept { return kind_; }
  std::string debug_string() const;

 private:
  FatalAcceptConnection(Kind kind, std::string text);
  FatalAcceptConnection(Transparent, std::string inner_text)
      : platform::Error(Transparent{}, std::move(inner_text)), kind_(Kind::Db) {}
  Kind kind_;
};

// An accept failure of one connection; accepting goes on.
class JfyiAcceptConnection : public platform::Error {
 public:
  enum class Kind {
    AlreadyConnected,  // "already connected to peer at {}"
    Connection,        // "connection error (remote address: {})", over the QUIC connection error
  };
  static JfyiAcceptConnection already_connected(const AlreadyConnected& inner);
  // To be thrown nested over the connection's error.
  static JfyiAcceptConnection connection(const SocketAddr& remote_address);
  Kind kind() const noexcept { return kind_; }
  // AlreadyConnected: the active address; Connection: the remote address.
  const SocketAddr& addr() const noexcept { return addr_; }
  std::string debug_string() const;

 private:
  JfyiAcceptConnection(Kind kind, std::string text, SocketAddr addr);
  Kind kind_;
  SocketAddr addr_;
};

// The failure of `accept_incoming`: transparent over a fatal or an informational one.
class AcceptConnection : public platform::Error {
 public:
  enum class Kind { Fatal, Jfyi };
  // Inside a catch block of the inner error: throws the transparent wrapper over it.
  [[noreturn]] static void rethrow_fatal(const FatalAcceptConnection& inner);
  [[noreturn]] static void rethrow_jfyi(const JfyiAcceptConnection& inner);
  // Throws the transparent wrapper over `inner`, which has no cause of its own.
  [[noreturn]] static void throw_fatal(const FatalAcceptConnection& inner);
  [[noreturn]] static void throw_jfyi(const JfyiAcceptConnection& inner);
  Kind kind() const noexcept { return kind_; }
  bool is_fatal() const noexcept { return kind_ == Kind::Fatal; }
  std::string debug_string() const;

 private:
  AcceptConnection(Kind kind, std::string inner_text, std::string inner_debug)
      : platform::Error(Transparent{}, std::move(inner_text)), kind_(kind), inner_debug_(std::move(inner_debug)) {}
  Kind kind_;
  std::string inner_debug_;
};

// The module's general error.
class Error : public platform::Error {
 public:
  enum class Kind {
    AcceptConnection,       // transparent
    AcceptError,            // "accept error"
    AlreadyConnected,       // "already connected to peer at {}"
    Encoding,               // "encoding error", over the encoder's error
    BuildDnsResolver,       // "failed to build DNS resolver", over the resolver's error
    ConnectPeer,            // "failed to connect to peer ({})", over the ConnectPeer
    ConfigureClient,        // "failed to configure p2p client"
    Db,                     // transparent over the storage error
    DbEnv,                  // "Database env error", over the environment's error
    DbWrite,                // "Database write error", over the commit error
    IncompatibleVersion,    // the version rule's text
    Quic,                   // "QUIC error", over the bind failure
    MissingPeerConnection,  // "peer connection not found for {}"
    PeerConnection,         // "peer connection", over the peer connection error
    QuicTls,                // "QUIC TLS configuration error"
    CertGen,                // "certificate generation error"
    ReadToEnd,              // "read to end error"
    SendDatagram,           // "send datagram error"
    Write,                  // "write error"
  };

  // Inside a catch block of the inner error: throws the transparent variant over it.
  [[noreturn]] static void rethrow_accept_connection();
  [[noreturn]] static void rethrow_db();

  static Error accept_error();
  static Error already_connected(const AlreadyConnected& inner);
  static Error encoding();
  static Error build_dns_resolver();
  static Error connect_peer(const Address& peer_addr);
  static Error configure_client();
  static Error db_env();
  static Error db_write();
  static Error incompatible_version(halvern_types::Version version, std::filesystem::path db_path);
  static Error quic();
  static Error missing_peer_connection(const SocketAddr& addr);
  static Error peer_connection();
  static Error quic_tls();
  static Error cert_gen();
  static Error read_to_end();
  static Error send_datagram();
  static Error write();

  Kind kind() const noexcept { return kind_; }
  // IncompatibleVersion: the stored version and the environment's directory.
  const halvern_types::Version& version() const noexcept { return version_; }
  const std::filesystem::path& db_path() const noexcept { return db_path_; }
  std::string debug_string() const;

 private:
  Error(Kind kind, std::string text, std::string fields = {});
  Error(Kind kind, Transparent, std::string inner_text)
      : platform::Error(Transparent{}, std::move(inner_text)), kind_(kind) {}
  Kind kind_;
  std::string fields_;  // the debug form's fields
  halvern_types::Version version_;
  std::filesystem::path db_path_;
};

}  // namespace halvern::net::error
