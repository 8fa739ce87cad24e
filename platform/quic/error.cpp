/*
 * Builds the error values for QUIC connections, streams and endpoints, each pairing a
 * machine-readable kind with a finished message. A factory picks a kind and a text, fills the
 * text's placeholders from its arguments and passes the result to a private constructor; endpoint
 * errors instead derive both from a single fault. A stream error caused by a lost connection also
 * stores that connection's error, which the throwing helpers at the end turn into a nested
 * exception. The tables are constant, so no mutable state is shared between calls.
 */
#include "platform/quic/error.hpp"

#include <exception>
#include <initializer_list>
#include <string_view>

#include "platform/error/texts.hpp"

namespace platform::quic {

namespace {

// Reason bytes shown as text; bytes outside printable ASCII appear as \xNN.
std::string printable(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned because a byte from 0x80 up would be negative in a signed char, and c >> 4
  // would then index before kHex. Byte 0x0a gives digits 0 and 10, so it is written as \x0a.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Every text of the stream and connection errors; a kind may have more than one.
enum class Text {
  VersionMismatch,
  TransportError,
  ClosedByPeer,
  Reason,
  Reset,
  TimedOut,
  StreamOpenTimedOut,
  LocallyClosed,
  CidsExhausted,
  ConnectionLost,
  Stopped,
  ClosedStream,
  NoSendCredit,
  StreamReset,
  FinishedEarly,
  TooLong,
};

// The size equals the number of Text enumerators, so a new text needs an enumerator, an entry here
// and a larger size.
constexpr platform::TextTable<Text, 16> kErrorTexts({
    {Text::VersionMismatch, "peer doesn't implement any supported version"},
    {Text::TransportError, "transport error: {}"},
    {Text::ClosedByPeer, "closed by peer {}: code {}"},
    {Text::Reason, ", reason \"{}\""},
    {Text::Reset, "reset by peer"},
    {Text::TimedOut, "timed out"},
    {Text::StreamOpenTimedOut, "timed out waiting for stream credit"},
    {Text::LocallyClosed, "closed"},
    {Text::CidsExhausted, "CIDs exhausted"},
    {Text::ConnectionLost, "connection lost"},
    {Text::Stopped, "sending stopped by peer: error {}"},
    {Text::ClosedStream, "closed stream"},
    {Text::NoSendCredit, "no send credit from peer in time"},
    {Text::StreamReset, "stream reset by peer: error {}"},
    {Text::FinishedEarly, "stream finished early"},
    {Text::TooLong, "stream too long"},
});

using Fault = EndpointError::Fault;
constexpr platform::TextTable<Fault, 10> kEndpointTexts({
    {Fault::SocketBind, "failed to bind UDP socket at {}"},
    {Fault::TlsPriority, "invalid TLS priority"},
    {Fault::TlsCredentials, "TLS credentials could not be allocated"},
    {Fault::TlsServerKey, "server certificate or key not loaded: {}"},
    {Fault::TlsRandomness, "no randomness for the stateless reset secret"},
    {Fault::TlsSession, "TLS session set-up failed"},
    {Fault::Closed, "endpoint closed"},
    {Fault::AddressFamily, "address family differs from the socket's"},
    {Fault::TooManyConnections, "too many connections"},
    {Fault::ConnectionSetUp, "QUIC connection set-up failed"},
});

// Groups the detailed faults into the kinds callers branch on. There is no default case, so
// compilers that check switches over enums can report a fault left out; the call after the switch
// is reached only by a value outside the enumerators.
EndpointError::Kind kind_of(Fault fault) {
  switch (fault) {
    case Fault::SocketBind: return EndpointError::Kind::Socket;
    case Fault::TlsPriority:
    case Fault::TlsCredentials:
    case Fault::TlsServerKey:
    case Fault::TlsRandomness:
    case Fault::TlsSession: return EndpointError::Kind::Tls;
    case Fault::Closed: return EndpointError::Kind::Closed;
    case Fault::AddressFamily:
    case Fault::TooManyConnections:
    case Fault::ConnectionSetUp: return EndpointError::Kind::Refused;
  }
  platform::fatal("unknown endpoint fault");
}

// The values are views and need to live only until the call returns, since the result owns its
// characters. Callers can therefore pass temporaries such as std::to_string(code).
std::string quic_text(Text t, std::initializer_list<std::string_view> values = {}) {
  return kErrorTexts.format(t, values);
}

// With "application", code 7 and reason "bye" this gives: closed by peer application: code 7,
// reason "bye". An empty reason leaves the text ending after the code.
std::string closed_text(const char* who, std::uint64_t code, const std::string& reason) {
  std::string out = quic_text(Text::ClosedByPeer, {who, std::to_string(code)});
  if (!reason.empty()) out += quic_text(Text::Reason, {printable(reason)});
  return out;
}

}  // namespace

ConnectionError ConnectionError::version_mismatch() { return {Kind::VersionMismatch, quic_text(Text::VersionMismatch)}; }
ConnectionError ConnectionError::transport_error(std::string detail) {
  return {Kind::TransportError, quic_text(Text::TransportError, {detail})};
}
ConnectionError ConnectionError::connection_closed(std::uint64_t code, std::string reason) {
  // Braces evaluate their items left to right, so closed_text reads the reason before it is moved.
  // With parentheses the order would not be guaranteed and the text could lose its reason. The
  // error keeps the raw bytes; only the text has them escaped.
  return {Kind::ConnectionClosed, closed_text("transport", code, reason), code, std::move(reason)};
}
ConnectionError ConnectionError::application_closed(std::uint64_t code, std::string reason) {
  return {Kind::ApplicationClosed, closed_text("application", code, reason), code, std::move(reason)};
}
ConnectionError ConnectionError::reset() { return {Kind::Reset, quic_text(Text::Reset)}; }
ConnectionError ConnectionError::timed_out() { return {Kind::TimedOut, quic_text(Text::TimedOut)}; }
// Shares its kind with timed_out(), so only the text tells the two apart.
ConnectionError ConnectionError::stream_open_timed_out() { return {Kind::TimedOut, quic_text(Text::StreamOpenTimedOut)}; }
ConnectionError ConnectionError::locally_closed() { return {Kind::LocallyClosed, quic_text(Text::LocallyClosed)}; }
ConnectionError ConnectionError::cids_exhausted() { return {Kind::CidsExhausted, quic_text(Text::CidsExhausted)}; }

// The only way a WriteError gets a connection(). The constructor takes none, so it is set
// afterwards, and the cause's own text stays out of this error's text.
WriteError WriteError::connection_lost(ConnectionError error) {
  WriteError e(Kind::ConnectionLost, quic_text(Text::ConnectionLost));
  e.connection_ = std::move(error);
  return e;
}
WriteError WriteError::stopped(std::uint64_t code) {
  return {Kind::Stopped, quic_text(Text::Stopped, {std::to_string(code)}), code};
}
WriteError WriteError::closed_stream() { return {Kind::ClosedStream, quic_text(Text::ClosedStream)}; }
WriteError WriteError::timed_out() { return {Kind::TimedOut, quic_text(Text::NoSendCredit)}; }

ReadError ReadError::connection_lost(ConnectionError error) {
  ReadError e(Kind::ConnectionLost, quic_text(Text::ConnectionLost));
  e.connection_ = std::move(error);
  return e;
}
ReadError ReadError::reset(std::uint64_t code) {
  // Uses StreamReset because the Reset text belongs to a whole connection being reset.
  return {Kind::Reset, quic_text(Text::StreamReset, {std::to_string(code)}), code};
}
ReadError ReadError::closed_stream() { return {Kind::ClosedStream, quic_text(Text::ClosedStream)}; }
ReadError ReadError::finished_early() { return {Kind::FinishedEarly, quic_text(Text::FinishedEarly)}; }
// The kind is computed from the fault, so the two cannot disagree: AddressFamily, for instance,
// always yields Refused. The detail is passed for every fault, but only the SocketBind and
// TlsServerKey texts have a place for it.
EndpointError::EndpointError(Fault fault, std::string_view detail)
    : Error(kEndpointTexts.format(fault, {detail})), kind_(kind_of(fault)), fault_(fault) {}

ReadError ReadError::too_long() { return {Kind::TooLong, quic_text(Text::TooLong)}; }

namespace {
// E stays the concrete error type, so handlers for WriteError or ReadError still match, with or
// without a cause.
template <class E>
[[noreturn]] void throw_nested(const E& error) {
  if (!error.connection()) throw error;
  try {
    // The cause has to be in flight first: std::throw_with_nested captures the exception currently
    // being handled, so outside this handler it would attach nothing.
    throw *error.connection();
  } catch (...) {
    std::throw_with_nested(error);
  }
}
}  // namespace

void throw_with_cause(const WriteError& error) { throw_nested(error); }
void throw_with_cause(const ReadError& error) { throw_nested(error); }

}  // namespace platform::quic
