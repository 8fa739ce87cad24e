#include "platform/quic/error.hpp"

#include <exception>

namespace platform::quic {

namespace {

// Reason bytes shown as text; bytes outside printable ASCII appear as \xNN.
std::string printable(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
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

std::string closed_text(const char* who, std::uint64_t code, const std::string& reason) {
  std::string text = std::string("closed by peer ") + who + ": code " + std::to_string(code);
  if (!reason.empty()) text += ", reason \"" + printable(reason) + "\"";
  return text;
}

}  // namespace

ConnectionError ConnectionError::version_mismatch() {
  return {Kind::VersionMismatch, "peer doesn't implement any supported version"};
}
ConnectionError ConnectionError::transport_error(std::string detail) {
  return {Kind::TransportError, "transport error: " + detail};
}
ConnectionError ConnectionError::connection_closed(std::uint64_t code, std::string reason) {
  return {Kind::ConnectionClosed, closed_text("transport", code, reason), code, std::move(reason)};
}
ConnectionError ConnectionError::application_closed(std::uint64_t code, std::string reason) {
  return {Kind::ApplicationClosed, closed_text("application", code, reason), code, std::move(reason)};
}
ConnectionError ConnectionError::reset() { return {Kind::Reset, "reset by peer"}; }
ConnectionError ConnectionError::timed_out() { return {Kind::TimedOut, "timed out"}; }
ConnectionError ConnectionError::stream_open_timed_out() {
  return {Kind::TimedOut, "timed out waiting for stream credit"};
}
ConnectionError ConnectionError::locally_closed() { return {Kind::LocallyClosed, "closed"}; }
ConnectionError ConnectionError::cids_exhausted() {
  return {Kind::CidsExhausted, "CIDs exhausted"};
}

WriteError WriteError::connection_lost(ConnectionError error) {
  WriteError e(Kind::ConnectionLost, "connection lost");
  e.connection_ = std::move(error);
  return e;
}
WriteError WriteError::stopped(std::uint64_t code) {
  return {Kind::Stopped, "sending stopped by peer: error " + std::to_string(code), code};
}
WriteError WriteError::closed_stream() { return {Kind::ClosedStream, "closed stream"}; }
WriteError WriteError::timed_out() { return {Kind::TimedOut, "no send credit from peer in time"}; }

ReadError ReadError::connection_lost(ConnectionError error) {
  ReadError e(Kind::ConnectionLost, "connection lost");
  e.connection_ = std::move(error);
  return e;
}
ReadError ReadError::reset(std::uint64_t code) {
  return {Kind::Reset, "stream reset by peer: error " + std::to_string(code), code};
}
ReadError ReadError::closed_stream() { return {Kind::ClosedStream, "closed stream"}; }
ReadError ReadError::finished_early() { return {Kind::FinishedEarly, "stream finished early"}; }
ReadError ReadError::too_long() { return {Kind::TooLong, "stream too long"}; }

namespace {
template <class E>
[[noreturn]] void throw_nested(const E& error) {
  if (!error.connection()) throw error;
  try {
    throw *error.connection();
  } catch (...) {
    std::throw_with_nested(error);
  }
}
}  // namespace

void throw_with_cause(const WriteError& error) { throw_nested(error); }
void throw_with_cause(const ReadError& error) { throw_nested(error); }

}  // namespace platform::quic
