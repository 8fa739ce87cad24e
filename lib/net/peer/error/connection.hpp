// Errors of moving one message over a peer stream: writing (`Send`), reading (`Receive`), and
// the per-operation wrappers that name what was being done.
//
// The QUIC failures underneath are held as causes; `QuicFault` says what the reconnect policy
// needs to know about each (see peer_error.hpp).
#pragma once

#include <array>
#include <cstdint>

#include "lib/net/peer/error/peer_error.hpp"

namespace halvern::net::peer::error::connection {

class Send : public PeerError {
 public:
  enum class Kind {
    ClosedStream,      // "connection already closed"
    Connection,        // "connection error"
    SerializeMessage,  // "failed to serialize message"
    Write,             // "write error ({})" with the stream id
  };

  // `quic_error`: the QUIC error for a stream that is already closed.
  static Send closed_stream(std::exception_ptr quic_error);
  static Send connection(std::exception_ptr quic_error, QuicFault fault);
  static Send serialize_message(std::exception_ptr encode_error);
  static Send write(uint64_t stream_id, std::exception_ptr quic_error, QuicFault fault);

  Kind kind() const noexcept { return kind_; }
  // Write: the stream's id; 0 otherwise.
  uint64_t stream_id() const noexcept { return stream_id_; }
  // As the base's, with `Write { stream_id: N, source: <text> }`.
  std::string debug_string() const override;

 private:
  Send(Kind kind, std::string text, std::exception_ptr payload, Facts facts)
      : PeerError(std::move(text), std::move(payload), facts), kind_(kind) {}
  std::string_view variant_name() const override;
  Kind kind_;
  uint64_t stream_id_ = 0;
};

class Receive : public PeerError {
 public:
  enum class Kind {
    BadMagic,            // "received incorrect magic: {}" (8 hex digits, in the order received)
    Connection,          // "connection error"
    DeserializeMessage,  // "failed to deserialize message"
    ReadMagic,           // "failed to read magic bytes"
    ReadToEnd,           // "read to end error"
    Timeout,             // "timed out waiting for response"
  };

  static Receive bad_magic(const std::array<uint8_t, 4>& received);
  static Receive connection(std::exception_ptr quic_error, QuicFault fault);
  static Receive deserialize_message(std::exception_ptr decode_error);
  // `quic_error`: the failed exact read of the four magic bytes.
  static Receive read_magic(std::exception_ptr quic_error, QuicFault fault);
  // `quic_error`: the failed read to the stream's end (including one over its limit).
  static Receive read_to_end(std::exception_ptr quic_error, QuicFault fault);
  static Receive timeout();

  Kind kind() const noexcept { return kind_; }
  // BadMagic: the four bytes received.
  const std::array<uint8_t, 4>& magic() const noexcept { return magic_; }
  // As the base's, with `BadMagic(<8 hex digits>)`.
  std::string debug_string() const override;

 private:
  Receive(Kind kind, std::string text, std::exception_ptr payload, Facts facts)
      : PeerError(std::move(text), std::move(payload), facts), kind_(kind) {}
  std::string_view variant_name() const override;
  Kind kind_;
  std::array<uint8_t, 4> magic_{};
};

// One operation's failure: its own text, the `Send` or `Receive` as its cause.
template <class Tag, class Inner>
class Wrapped : public PeerError {
 public:
  explicit Wrapped(const Inner& inner)
      : PeerError(std::string(Tag::kText), std::make_exception_ptr(inner), facts_of(inner)) {}
  const Inner& inner() const noexcept { return *payload_as<Inner>(); }

 protected:
  std::string_view variant_name() const override { return Tag::kName; }
};

struct SendHeartbeatText {
  static constexpr std::string_view kName = "SendHeartbeat";
  static constexpr std::string_view kText = "Failed to send heartbeat";
};
struct SendRequestText {
  static constexpr std::string_view kName = "SendRequest";
  static constexpr std::string_view kText = "Failed to send request";
};
struct SendResponseText {
  static constexpr std::string_view kName = "SendResponse";
  static constexpr std::string_view kText = "Failed to send response";
};
struct ReceiveRequestText {
  static constexpr std::string_view kName = "ReceiveRequest";
  static constexpr std::string_view kText = "Failed to receive request from peer";
};
struct ReceiveResponseText {
  static constexpr std::string_view kName = "ReceiveResponse";
  static constexpr std::string_view kText = "Failed to receive response from peer";
};

// Sending a heartbeat failed. Reconnecting: as its `Send` allows.
class SendHeartbeat : public Wrapped<SendHeartbeatText, Send> {
 public:
  using Wrapped::Wrapped;
  using PeerError::may_reconnect;
};
class SendRequest : public Wrapped<SendRequestText, Send> {
 public:
  using Wrapped::Wrapped;
};
class SendResponse : public Wrapped<SendResponseText, Send> {
 public:
  using Wrapped::Wrapped;
};
// Reading a peer's request failed. Reconnecting: as its `Receive` allows.
class ReceiveRequest : public Wrapped<ReceiveRequestText, Receive> {
 public:
  using Wrapped::Wrapped;
  using PeerError::may_reconnect;
};
class ReceiveResponse : public Wrapped<ReceiveResponseText, Receive> {
 public:
  using Wrapped::Wrapped;
};

// Sending a queued message failed; transparent over the heartbeat's or request's error.
class SendMessage : public PeerError {
 public:
  enum class Kind { Heartbeat, Request };
  explicit SendMessage(const SendHeartbeat& e);
  explicit SendMessage(const SendRequest& e);

  Kind kind() const noexcept { return kind_; }
  using PeerError::may_reconnect;

 private:
  std::string_view variant_name() const override;
  Kind kind_;
};

}  // namespace halvern::net::peer::error::connection
