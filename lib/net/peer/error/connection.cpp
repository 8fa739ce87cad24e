/*
 * Creates the errors for writing and reading one message and settles, at the point of creation,
 * whether each permits a reconnect. Faults from QUIC are translated by from(), a wrong magic or an
 * undecodable message forbids reconnecting outright, and the remaining factories use default
 * facts, which leave it allowed. SendMessage then adopts the facts of the heartbeat or request
 * error it wraps, so the verdict travels with the error.
 */
#include "lib/net/peer/error/connection.hpp"

#include "types/util/hexstr.hpp"

namespace halvern::net::peer::error::connection {

Send Send::closed_stream(std::exception_ptr quic_error) {
  return Send(Kind::ClosedStream, "connection already closed", std::move(quic_error), {});
}

Send Send::connection(std::exception_ptr quic_error, QuicFault fault) {
  return Send(Kind::Connection, "connection error", std::move(quic_error), from(fault));
}

Send Send::serialize_message(std::exception_ptr encode_error) {
  return Send(Kind::SerializeMessage, "failed to serialize message", std::move(encode_error), {});
}

// The id is kept twice: in the text, where stream 3 gives "write error (3)", and in stream_id_,
// which debug_string() reads. The shared constructor has no parameter for it, so it is set
// afterwards.
Send Send::write(uint64_t stream_id, std::exception_ptr quic_error, QuicFault fault) {
  Send e(Kind::Write, "write error (" + std::to_string(stream_id) + ")", std::move(quic_error), from(fault));
  e.stream_id_ = stream_id;
  return e;
}

std::string_view Send::variant_name() const {
  static constexpr std::string_view kNames[] = {"ClosedStream", "Connection", "SerializeMessage", "Write"};
  return kNames[static_cast<int>(kind_)];
}

std::string Send::debug_string() const {
  if (kind_ != Kind::Write) return PeerError::debug_string();
  return "Write { stream_id: " + std::to_string(stream_id_) + ", source: " + text_of(payload()) + " }";
}

Receive Receive::bad_magic(const std::array<uint8_t, 4>& received) {
  // The bytes are printed in arrival order, two hex digits each, so {1, 2, 3, 0xff} reads
  // 010203ff.
  Receive e(Kind::BadMagic, "received incorrect magic: " + halvern_types::util::to_hex(received), nullptr,
            {.may_reconnect = false});
  e.magic_ = received;
  return e;
}

Receive Receive::connection(std::exception_ptr quic_error, QuicFault fault) {
  return Receive(Kind::Connection, "connection error", std::move(quic_error), from(fault));
}

Receive Receive::deserialize_message(std::exception_ptr decode_error) {
  return Receive(Kind::DeserializeMessage, "failed to deserialize message", std::move(decode_error),
                 {.may_reconnect = false});
}

Receive Receive::read_magic(std::exception_ptr quic_error, QuicFault fault) {
  return Receive(Kind::ReadMagic, "failed to read magic bytes", std::move(quic_error), from(fault));
}

Receive Receive::read_to_end(std::exception_ptr quic_error, QuicFault fault) {
  return Receive(Kind::ReadToEnd, "read to end error", std::move(quic_error), from(fault));
}

Receive Receive::timeout() { return Receive(Kind::Timeout, "timed out waiting for response", nullptr, {}); }

std::string_view Receive::variant_name() const {
  static constexpr std::string_view kNames[] = {"BadMagic",  "Connection", "DeserializeMessage",
                                                "ReadMagic", "ReadToEnd",  "Timeout"};
  return kNames[static_cast<int>(kind_)];
}

std::string Receive::debug_string() const {
  // Only bad_magic() fills magic_; for the other kinds it is still four zero bytes, which would
  // print as a plausible 00000000.
  if (kind_ != Kind::BadMagic) return PeerError::debug_string();
  return "BadMagic(" + halvern_types::util::to_hex(magic_) + ")";
}

SendMessage::SendMessage(const SendHeartbeat& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), facts_of(e)),
      kind_(Kind::Heartbeat) {}

SendMessage::SendMessage(const SendRequest& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), facts_of(e)),
      kind_(Kind::Request) {}

// This works for two kinds only: a third would be reported as Request.
std::string_view SendMessage::variant_name() const { return kind_ == Kind::Heartbeat ? "Heartbeat" : "Request"; }

}  // namespace halvern::net::peer::error::connection
