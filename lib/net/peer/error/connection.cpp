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

Send Send::write(uint64_t stream_id, std::exception_ptr quic_error, QuicFault fault) {
  Send e(Kind::Write, "write error (" + std::to_string(stream_id) + ")", std::move(quic_error), from(fault));
  e.stream_id_ = stream_id;
  return e;
}

std::string Send::debug_string() const {
  switch (kind_) {
    case Kind::ClosedStream:
      return "ClosedStream(" + text_of(payload()) + ")";
    case Kind::Connection:
      return "Connection(" + text_of(payload()) + ")";
    case Kind::SerializeMessage:
      return "SerializeMessage(" + text_of(payload()) + ")";
    case Kind::Write:
      break;
  }
  return "Write { stream_id: " + std::to_string(stream_id_) + ", source: " + text_of(payload()) + " }";
}

Receive Receive::bad_magic(const std::array<uint8_t, 4>& received) {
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

std::string Receive::debug_string() const {
  switch (kind_) {
    case Kind::BadMagic:
      return "BadMagic(" + halvern_types::util::to_hex(magic_) + ")";
    case Kind::Connection:
      return "Connection(" + text_of(payload()) + ")";
    case Kind::DeserializeMessage:
      return "DeserializeMessage(" + text_of(payload()) + ")";
    case Kind::ReadMagic:
      return "ReadMagic(" + text_of(payload()) + ")";
    case Kind::ReadToEnd:
      return "ReadToEnd(" + text_of(payload()) + ")";
    case Kind::Timeout:
      break;
  }
  return "Timeout";
}

SendMessage::SendMessage(const SendHeartbeat& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), facts_of(e)),
      kind_(Kind::Heartbeat) {}

SendMessage::SendMessage(const SendRequest& e)
    : PeerError(Transparent{}, std::make_exception_ptr(e), facts_of(e)),
      kind_(Kind::Request) {}

}  // namespace halvern::net::peer::error::connection
