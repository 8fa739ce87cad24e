// A raw peer for tests of the peer protocol: the real QUIC endpoint and wire code, but every
// frame built by hand, so a test can send what no honest node would (wrong magic, oversized or
// truncated messages, floods, silence) and see how the node under test answers.
//
// The peer binds its own loopback address (127.0.0.2, 127.0.0.3, ...: Linux routes all of
// 127.0.0.0/8), so whatever the node decides about it touches no other peer. It accepts every
// stream the node opens and keeps what arrives: the node's heartbeats, and its requests with the
// stream to answer them on. Every wait is bounded.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/net/peer/message.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/time.hpp"
#include "platform/quic/endpoint.hpp"
#include "platform/async/eventually.hpp"

namespace halvern::net::peer::testing {

namespace quic = platform::quic;
using namespace std::chrono_literals;

class HostilePeer {
 public:
  // A request of the node and the stream on which to answer it.
  struct NodeRequest {
    RequestMessage message;
    quic::SendStream answer;
  };

  // Binds 127.0.0.`host` and dials the node at `node`; returns once the handshake is done.
  // `config` sets the peer's own QUIC limits (a small receive window makes the node's uploads
  // wait for us).
  HostilePeer(platform::async::Runtime& rt, int host, const quic::SocketAddress& node, uint32_t magic,
              quic::Config config = {})
      : rt_(rt),
        magic_(magic),
        endpoint_(rt.executor(), quic::SocketAddress{boost::asio::ip::make_address("127.0.0." + std::to_string(host)), 0},
                  config, std::nullopt),
        connection_(endpoint_.connect(node, "localhost")),
        state_(std::make_shared<Shared>()) {
    rt_.block_on(connection_.handshake());
    drain_ = rt_.handle().spawn(drain(connection_, state_));
  }
  ~HostilePeer() {
    drain_.abort();
    endpoint_.close();
  }

  uint32_t magic() const { return magic_; }
  quic::SocketAddress local_address() const { return endpoint_.local_address(); }

  // Sends `frame` (magic included) on a new stream and finishes it; returns its receiving side.
  quic::RecvStream send_frame(const Bytes& frame) {
    return rt_.block_on(send_frame_async(connection_, frame));
  }
  void heartbeat(const PeerState& state) { send_frame(encode_heartbeat(magic_, state)); }

  // Sends `frame` and reads the node's answer; none when the stream ended or was reset without
  // one, or nothing came within `limit` of real time.
  std::optional<ResponseMessage> ask(const Bytes& frame, platform::async::Duration limit = 10s) {
    return rt_.block_on(ask_async(connection_, frame, limit));
  }

  // Reads the node's answer on `recv` (a stream from `send_frame`); none when none came within
  // `limit` of real time, or the stream ended without one.
  std::optional<ResponseMessage> read_answer(quic::RecvStream& recv, platform::async::Duration limit) {
    try {
      return rt_.block_on(platform::async::timeout(*platform::async::steady_clock(), limit, read_answer_ref(recv)));
    } catch (const platform::async::TimedOut&) {
      return std::nullopt;
    }
  }

  // The heartbeats the node sent so far.
  std::vector<PeerState> heartbeats() const {
    std::lock_guard lock(state_->mutex);
    return state_->heartbeats;
  }
  // The node's next request, waiting at most `limit` of real time for it.
  std::optional<NodeRequest> next_request(platform::async::Duration limit = 10s) {
    std::optional<NodeRequest> request;
    (void)platform::async::testing::eventually(
        [&] {
          std::lock_guard lock(state_->mutex);
          if (state_->requests.empty()) return false;
          request.emplace(std::move(state_->requests.front()));
          state_->requests.pop_front();
          return true;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    return request;
  }
  // Writes `bytes` as the whole answer on `answer`. The node may stop reading once it has seen
  // enough (a wrong magic): that is no failure here.
  void answer(quic::SendStream answer, const Bytes& bytes) {
    rt_.block_on([](quic::SendStream s, Bytes b) -> boost::asio::awaitable<void> {
      try {
        co_await s.write_all(b, 10s);
        s.finish();
      } catch (const quic::WriteError&) {
      }
    }(std::move(answer), bytes));
  }

  // Whether the node closed the connection, waiting at most `limit` of real time for it.
  bool closed_within(platform::async::Duration limit) const {
    return platform::async::testing::eventually([&] { return connection_.close_reason().has_value(); },
                                                std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<PeerState> heartbeats;
    std::deque<NodeRequest> requests;
  };

  static boost::asio::awaitable<quic::RecvStream> send_frame_async(quic::Connection c, Bytes frame) {
    quic::BiStream s = co_await c.open_bi(10s);
    co_await s.send.write_all(frame, 10s);
    s.send.finish();
    co_return std::move(s.recv);
  }

  static boost::asio::awaitable<std::optional<ResponseMessage>> read_answer_ref(quic::RecvStream& recv) {
    try {
      co_await recv.read_exact(4);
      Bytes body = co_await recv.read_to_end(kMaxHeadersResponse);
      co_return decode_response(body);
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
  }

  static boost::asio::awaitable<std::optional<ResponseMessage>> ask_async(quic::Connection c, Bytes frame,
                                                                          platform::async::Duration limit) {
    quic::RecvStream recv = co_await send_frame_async(c, std::move(frame));
    std::optional<ResponseMessage> answer;
    try {
      std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock();
      answer = co_await platform::async::timeout(*clock, limit, read_answer_ref(recv));
    } catch (const platform::async::TimedOut&) {
    }
    co_return answer;
  }

  // Accepts the node's streams and keeps what they carry, until the connection ends.
  static boost::asio::awaitable<void> drain(quic::Connection c, std::shared_ptr<Shared> state) {
    for (;;) {
      std::optional<quic::BiStream> stream;
      try {
        stream.emplace(co_await c.accept_bi());
      } catch (const quic::ConnectionError&) {
        co_return;
      }
      std::optional<RequestMessage> message;
      try {
        co_await stream->recv.read_exact(4);
        message = decode_request(co_await stream->recv.read_to_end(uint64_t{64} << 20));
      } catch (const std::exception&) {
        continue;
      }
      std::lock_guard lock(state->mutex);
      if (auto* heartbeat = std::get_if<Heartbeat>(&*message)) {
        state->heartbeats.push_back(heartbeat->state);
      } else {
        state->requests.push_back(NodeRequest{std::move(*message), std::move(stream->send)});
      }
    }
  }

  platform::async::Runtime& rt_;
  uint32_t magic_;
  quic::Endpoint endpoint_;
  quic::Connection connection_;
  std::shared_ptr<Shared> state_;
  platform::async::JoinHandle<void> drain_;
};

}  // namespace halvern::net::peer::testing
