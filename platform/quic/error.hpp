// Why a QUIC connection, a stream write or a stream read failed.
//
// A failed write or read that happened because the whole connection failed carries that
// connection's error (`connection()`), and also as its nested cause when thrown.
#pragma once

#include "platform/error/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::quic {

// Why a connection ended (or never got established).
class ConnectionError : public platform::Error {
 public:
  enum class Kind {
    VersionMismatch,    // the peer speaks no QUIC version of ours
    TransportError,     // this endpoint found the peer violating the protocol (or TLS failed)
    ConnectionClosed,   // the peer's transport closed it, with a transport error code
    ApplicationClosed,  // the peer's application closed it, with its code and reason bytes
    Reset,              // the peer reset it (stateless reset)
    TimedOut,           // idle time-out, or the handshake took too long
    LocallyClosed,      // this side closed it (or the endpoint shut down)
    CidsExhausted,      // no connection identifier left to use
  };

  static ConnectionError version_mismatch();
  // `detail` says what was violated (the library's error text).
  static ConnectionError transport_error(std::string detail);
  static ConnectionError connection_closed(std::uint64_t code, std::string reason);
  static ConnectionError application_closed(std::uint64_t code, std::string reason);
  static ConnectionError reset();
  static ConnectionError timed_out();
  // TimedOut: the peer granted no stream within the caller's limit (the connection stays open).
  static ConnectionError stream_open_timed_out();
  static ConnectionError locally_closed();
  static ConnectionError cids_exhausted();

  Kind kind() const noexcept { return kind_; }
  // The close frame's error code (ConnectionClosed, ApplicationClosed); 0 otherwise.
  std::uint64_t code() const noexcept { return code_; }
  // The close frame's reason bytes (ConnectionClosed, ApplicationClosed); empty otherwise.
  const std::string& reason() const noexcept { return reason_; }

 private:
  ConnectionError(Kind kind, std::string text, std::uint64_t code = 0, std::string reason = {})
      : Error(std::move(text)), kind_(kind), code_(code), reason_(std::move(reason)) {}
  Kind kind_;
  std::uint64_t code_;
  std::string reason_;
};

// Why writing to (or finishing) a stream failed.
class WriteError : public platform::Error {
 public:
  enum class Kind {
    ConnectionLost,  // the connection failed; see connection()
    Stopped,         // the peer asked us to stop sending (code in code())
    ClosedStream,    // the stream was finished or reset already
    TimedOut,        // the peer granted no credit within the caller's limit
  };
  static WriteError connection_lost(ConnectionError error);
  static WriteError stopped(std::uint64_t code);
  static WriteError closed_stream();
  static WriteError timed_out();

  Kind kind() const noexcept { return kind_; }
  std::uint64_t code() const noexcept { return code_; }
  const std::optional<ConnectionError>& connection() const noexcept { return connection_; }

 private:
  WriteError(Kind kind, std::string text, std::uint64_t code = 0) : Error(std::move(text)), kind_(kind), code_(code) {}
  Kind kind_;
  std::uint64_t code_;
  std::optional<ConnectionError> connection_;
};

// Why reading from a stream failed.
class ReadError : public platform::Error {
 public:
  enum class Kind {
    ConnectionLost,  // the connection failed; see connection()
    Reset,           // the peer reset the stream (code in code())
    ClosedStream,    // the stream was already read to its end or given up
    FinishedEarly,   // an exact read met the stream's end first
    TooLong,         // a read to the end found more bytes than its limit
  };
  static ReadError connection_lost(ConnectionError error);
  static ReadError reset(std::uint64_t code);
  static ReadError closed_stream();
  static ReadError finished_early();
  static ReadError too_long();

  Kind kind() const noexcept { return kind_; }
  std::uint64_t code() const noexcept { return code_; }
  const std::optional<ConnectionError>& connection() const noexcept { return connection_; }

 private:
  ReadError(Kind kind, std::string text, std::uint64_t code = 0) : Error(std::move(text)), kind_(kind), code_(code) {}
  Kind kind_;
  std::uint64_t code_;
  std::optional<ConnectionError> connection_;
};

// Setting up the endpoint or starting a dial failed (socket, TLS configuration, bad address,
// endpoint closed, too many connections).
class EndpointError : public platform::Error {
 public:
  enum class Kind {
    Socket,  // the UDP socket could not be opened or bound
    Tls,     // the TLS configuration (priority, credentials, server identity) failed
    Closed,  // the endpoint is closed
    Refused, // no dial: connection limit reached, address family mismatch, set-up failure
  };
  // What failed; each fault belongs to one kind and has one text (error.cpp's table).
  enum class Fault {
    SocketBind,          // `detail`: the local address
    TlsPriority,
    TlsCredentials,
    TlsServerKey,        // `detail`: the TLS library's message
    TlsRandomness,
    TlsSession,
    Closed,
    AddressFamily,
    TooManyConnections,
    ConnectionSetUp,
  };
  explicit EndpointError(Fault fault, std::string_view detail = {});
  Kind kind() const noexcept { return kind_; }
  Fault fault() const noexcept { return fault_; }

 private:
  Kind kind_;
  Fault fault_;
};

// Throws `error` with `connection` as its nested cause when it has one.
[[noreturn]] void throw_with_cause(const WriteError& error);
[[noreturn]] void throw_with_cause(const ReadError& error);

}  // namespace platform::quic
