/*
 * Carries requests, heartbeats and answers over a QUIC connection, with a stream for each
 * exchange. Outgoing messages are encoded with the magic ahead, written and finished; incoming
 * ones have their magic compared before the body is read to its end and decoded. QUIC and codec
 * failures become Send or Receive errors, which most public methods wrap in an error naming the
 * exchange. Errors of awaited calls are usually kept in an optional and thrown after the handler
 * has ended.
 */
#include "lib/net/peer/connection.hpp"

#include "platform/codec/codec.hpp"
#include "platform/log/log.hpp"
#include "platform/record/debug.hpp"
#include "lib/net/peer/error/quic_fault.hpp"

namespace halvern::net::peer {

namespace asio = boost::asio;
namespace quic = platform::quic;
using error::quic_fault;
using error::connection::Receive;
using error::connection::Send;

namespace {

constexpr std::string_view kConnectionTarget = "halvern::net::peer";

// The message's bytes with the magic ahead, or Send::SerializeMessage.
template <class Encode>
Bytes encode_or_throw(Encode encode) {
  // Only an encoding error is translated; anything else passes through unchanged.
  try {
    return encode();
  } catch (const platform::codec::EncodeError&) {
    throw Send::serialize_message(std::current_exception());
  }
}

}  // namespace

// The division rounds down: 65,535 bytes give 5 seconds, 65,536 give 6 and 1,048,576 give 21. The
// constant 5 leaves even an empty message some time.
std::chrono::seconds response_read_timeout(uint64_t limit) {
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(limit / 65'536 + 5));
}

Connection::Connection(quic::Connection quic, uint32_t magic, std::shared_ptr<platform::async::Clock> clock)
    : quic_(std::move(quic)), magic_(magic), clock_(std::move(clock)) {}

asio::awaitable<quic::BiStream> Connection::open(std::chrono::seconds limit, std::string_view what,
                                                 std::string_view field, std::string debug_form) {
  std::optional<Send> failed;
  std::optional<quic::BiStream> stream;
  try {
    stream.emplace(co_await quic_.open_bi(limit));
  } catch (const quic::ConnectionError& e) {
    // current_exception() has to be called while the handler is active; the stored error then
    // carries the cause out of it.
    failed.emplace(Send::connection(std::current_exception(), quic_fault(e)));
  }
  if (failed) throw *failed;
  // Traced only after the stream is open, since its id does not exist before.
  platform::log::trace(kConnectionTarget, what, {{field, debug_form}, {"send_id", stream->send.id()}});
  co_return std::move(*stream);
}

asio::awaitable<void> Connection::write_and_finish(quic::SendStream& send, const Bytes& buffer,
                                                   std::chrono::seconds limit) {
  std::optional<Send> failed;
  try {
    co_await send.write_all(buffer, limit);
  } catch (const quic::WriteError& e) {
    failed.emplace(Send::write(static_cast<uint64_t>(send.id()), std::current_exception(), quic_fault(e)));
  }
  if (failed) throw *failed;
  // A failed finish is reported as a closed stream, without the stream id and fault that a failed
  // write carries.
  try {
    send.finish();
  } catch (const quic::WriteError&) {
    throw Send::closed_stream(std::current_exception());
  }
}

asio::awaitable<ReceiveResult> Connection::send_request(const Request& request) {
  const uint64_t limit = request.read_response_limit();
  // Sized by the largest answer, not by the request, and applied afresh to opening, writing and
  // reading. With a limit of 65,536 bytes each of the three may take 6 seconds, so the exchange
  // may take about 18.
  const std::chrono::seconds limit_time = response_read_timeout(limit);
  std::optional<quic::BiStream> stream;
  std::optional<Send> failed;
  try {
    // Encoding comes before opening, so a request that cannot be encoded never takes up a stream.
    const Bytes buffer = encode_or_throw([&] { return encode_request(magic_, request); });
    stream.emplace(co_await open(limit_time, "Sending request", "request", platform::record::debug_string(request)));
    co_await write_and_finish(stream->send, buffer, limit_time);
  } catch (const Send& e) {
    failed = e;
  }
  if (failed) throw error::connection::SendRequest(*failed);

  // The request is out, so from here a time-out or a read error is a returned value and no longer
  // a throw. In the channel pool it therefore arrives as a PeerResponseItem together with its
  // request, not as a send failure.
  std::optional<ReceiveResult> result;
  try {
    // One time-out covers the magic, the body and the decoding together, measured on the clock
    // given to the constructor.
    result.emplace(co_await platform::async::timeout(*clock_, limit_time, receive_response(stream->recv, limit)));
  } catch (const platform::async::TimedOut&) {
    result.emplace(error::connection::ReceiveResponse(Receive::timeout()));
  } catch (const Receive& e) {
    result.emplace(error::connection::ReceiveResponse(e));
  }
  co_return std::move(*result);
}

asio::awaitable<void> Connection::send_heartbeat(const PeerState& state) {
  std::optional<Send> failed;
  try {
    const Bytes buffer = encode_or_throw([&] { return encode_heartbeat(magic_, state); });
    // The peer's side of the exchange is only reading these bytes: bound it as an answer of
    // their size would be.
    const std::chrono::seconds limit = response_read_timeout(buffer.size());
    quic::BiStream stream = co_await open(limit, "Sending heartbeat", "heartbeat", platform::record::debug_string(state));
    co_await write_and_finish(stream.send, buffer, limit);
  } catch (const Send& e) {
    failed = e;
  }
  if (failed) throw error::connection::SendHeartbeat(*failed);
}

asio::awaitable<ResponseMessage> Connection::receive_response(quic::RecvStream& recv, uint64_t limit) {
  platform::log::trace(kConnectionTarget, "Receiving response", {{"recv_id", recv.id()}});
  std::optional<Receive> failed;
  Bytes magic;
  try {
    magic = co_await recv.read_exact(4);
  } catch (const quic::ReadError& e) {
    failed.emplace(Receive::read_magic(std::current_exception(), quic_fault(e)));
  }
  if (failed) throw *failed;
  const std::array<uint8_t, 4> received{magic[0], magic[1], magic[2], magic[3]};
  // A peer of another network is refused here, before its body is read or decoded.
  if (received != magic_bytes(magic_)) throw Receive::bad_magic(received);
  Bytes body;
  try {
    // The limit applies to the body alone, as the 4 magic bytes have been taken from the stream
    // already.
    body = co_await recv.read_to_end(static_cast<std::size_t>(limit));
  } catch (const quic::ReadError& e) {
    failed.emplace(Receive::read_to_end(std::current_exception(), quic_fault(e)));
  }
  if (failed) throw *failed;
  std::optional<ResponseMessage> response;
  try {
    response.emplace(decode_response(body));
  } catch (const platform::codec::DecodeError&) {
    throw Receive::deserialize_message(std::current_exception());
  }
  platform::log::trace(kConnectionTarget, "Received response", {{"recv_id", recv.id()}, {"response", platform::record::debug_string(*response)}});
  co_return std::move(*response);
}

// Takes the same steps as receive_response, but wraps each failure in ReceiveRequest itself, where
// receive_response throws the bare Receive for send_request to wrap.
asio::awaitable<InboundRequest> Connection::receive_request() {
  std::optional<Receive> failed;
  std::optional<quic::BiStream> stream;
  try {
    stream.emplace(co_await quic_.accept_bi());
  } catch (const quic::ConnectionError& e) {
    failed.emplace(Receive::connection(std::current_exception(), quic_fault(e)));
  }
  if (failed) throw error::connection::ReceiveRequest(*failed);
  const int64_t recv_id = stream->recv.id();
  platform::log::trace(kConnectionTarget, "Receiving request", {{"recv_id", recv_id}});
  Bytes magic;
  try {
    magic = co_await stream->recv.read_exact(4);
  } catch (const quic::ReadError& e) {
    failed.emplace(Receive::read_magic(std::current_exception(), quic_fault(e)));
  }
  if (failed) throw error::connection::ReceiveRequest(*failed);
  const std::array<uint8_t, 4> received{magic[0], magic[1], magic[2], magic[3]};
  if (received != magic_bytes(magic_)) throw error::connection::ReceiveRequest(Receive::bad_magic(received));
  Bytes body;
  try {
    // The kind of request is not known until it is decoded, so one fixed bound serves for all of
    // them.
    body = co_await stream->recv.read_to_end(static_cast<std::size_t>(kMaxRequestSize));
  } catch (const quic::ReadError& e) {
    failed.emplace(Receive::read_to_end(std::current_exception(), quic_fault(e)));
  }
  if (failed) throw error::connection::ReceiveRequest(*failed);
  std::optional<RequestMessage> message;
  try {
    message.emplace(decode_request(body));
  } catch (const platform::codec::DecodeError&) {
    throw error::connection::ReceiveRequest(Receive::deserialize_message(std::current_exception()));
  }
  platform::log::trace(kConnectionTarget, "Received request", {{"recv_id", recv_id}, {"msg", platform::record::debug_string(*message)}});
  // Only the sending half is handed on for the answer; the receiving half has been read to its end
  // and goes with the local stream.
  co_return InboundRequest{std::move(*message), std::move(stream->send)};
}

asio::awaitable<void> Connection::send_response(quic::SendStream send, const ResponseMessage& response) {
  platform::log::trace(kConnectionTarget, "Sending response", {{"response", platform::record::debug_string(response)}, {"send_id", send.id()}});
  std::optional<Send> failed;
  try {
    const Bytes buffer = encode_or_throw([&] { return encode_response(magic_, response); });
    // Returns once the stream is finished, without waiting for the peer to take the bytes as
    // send_serialized_response does.
    co_await write_and_finish(send, buffer, response_read_timeout(buffer.size()));
  } catch (const Send& e) {
    failed = e;
  }
  if (failed) throw error::connection::SendResponse(*failed);
}

asio::awaitable<void> Connection::send_serialized_response(quic::SendStream send, Bytes body) {
  platform::log::trace(kConnectionTarget, "Sending response", {{"send_id", send.id()}});
  // The 4 counts the magic, which the body does not include: a body of 65,532 bytes makes 65,536
  // on the wire and gets 6 seconds instead of 5.
  const std::chrono::seconds limit = response_read_timeout(body.size() + 4);
  const std::array<uint8_t, 4> magic = magic_bytes(magic_);
  // Magic and body are written separately, in this order, which spares copying the encoded body
  // into a new buffer. Each write and the wait for delivery gets the full limit, and a WriteError
  // reaches the caller untranslated.
  co_await send.write_all(magic, limit);
  co_await send.write_all(body, limit);
  send.finish();
  // Queued is not sent: the answer's slot is held until the peer has taken it all, so a peer
  // that reads nothing cannot make us queue answer after answer.
  co_await send.delivered(limit);
}

}  // namespace halvern::net::peer
