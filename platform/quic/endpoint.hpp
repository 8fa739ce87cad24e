// A QUIC endpoint: one UDP socket that accepts connections (when it has a server identity) and
// dials them, with TLS 1.3, bidirectional streams as coroutine objects, and the time-outs that
// keep a silent or hostile peer from holding anything for ever.
//
// Every type here is a cheap handle; all of them may be used from any thread of the run time.
// Operations that wait honour Asio cancellation (so `platform::async::timeout` can bound them).
//
// Ownership: the endpoint lives while any `Endpoint` handle does; dropping the last one closes
// every connection (locally closed) and stops the socket. A connection lives while its
// `Connection` handles or any of its streams do; dropping the last of them closes it with
// application code 0 and no reason.
#pragma once

#include "platform/quic/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::quic {

using Bytes = std::vector<std::uint8_t>;
using Duration = std::chrono::steady_clock::duration;

// An IP address and UDP port.
struct SocketAddress {
  boost::asio::ip::address ip;
  std::uint16_t port = 0;

  // "1.2.3.4:80" or "[::1]:80".
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Test hook on the socket's send path: each datagram is dropped, sent twice or held back and
// sent after the next one, with these probabilities, from a generator seeded with `seed`.
struct Impairment {
  double drop = 0;
  double duplicate = 0;
  double reorder = 0;
  std::uint64_t seed = 1;
};

// Transport settings. The defaults are the node's.
struct Config {
  // A connection with no traffic for this long ends (TimedOut). Both sides announce theirs; the
  // smaller wins.
  Duration idle_timeout = std::chrono::seconds(30);
  // A handshake that has not completed by then ends (TimedOut), on either side.
  Duration handshake_timeout = std::chrono::seconds(10);
  // Streams a peer may have open towards us at once.
  std::uint64_t max_peer_bidi_streams = 100;
  std::uint64_t max_peer_uni_streams = 100;
  // Receive windows: how far ahead of what our application has read a peer may send.
  // On streams we open (our requests, whose answers may be many MiB): large, so one answer runs
  // at link speed. On streams the peer opens (its requests, small by protocol): small, so that
  // max_peer_bidi_streams floods cannot make us buffer much. The connection window bounds the
  // sum over all streams.
  std::uint64_t local_stream_window = 8u << 20;
  std::uint64_t remote_stream_window = 128u << 10;
  std::uint64_t connection_window = 16u << 20;
  // Bytes a stream keeps queued or unacknowledged before `write_all` waits.
  std::size_t send_buffer = 4u << 20;
  // Connections at once (established, handshaking or closing); further incoming ones are ignored.
  std::size_t max_connections = 1024;
  // Established incoming connections waiting for `accept`; further ones are refused (closed).
  std::size_t max_pending_accepts = 128;
  // Incoming connections still in their handshake, in total and from one IP address; an Initial
  // beyond either bound is ignored. Well under `max_connections`, so handshakes that never
  // complete cannot fill the table that established peers and new dials share.
  std::size_t max_handshakes = 256;
  std::size_t max_handshakes_per_source = 16;
  // From this many pending handshakes on, an Initial without a valid Retry token is answered
  // with a stateless Retry (address validation): a flood from forged addresses then holds no
  // state, while a real peer answers the Retry and continues.
  std::size_t retry_threshold = 64;
  // How long a Retry token we issued stays valid.
  Duration retry_token_lifetime = std::chrono::seconds(10);
  // Test hook; none in production.
  std::optional<Impairment> impairment;
};

// What a server presents: its certificate chain (one DER certificate) and the private key.
struct ServerIdentity {
  Bytes certificate_der;
  Bytes private_key_pkcs8_der;
};

namespace detail {
struct Core;
struct Conn;
struct Stream;
struct ConnOwner;
struct EndpointOwner;
}  // namespace detail

// The sending side of a stream. Dropping it unfinished finishes it (what was queued is sent).
class SendStream {
 public:
  SendStream(SendStream&&) noexcept = default;
  SendStream& operator=(SendStream&&) noexcept;
  ~SendStream();

  // The QUIC stream id.
  std::int64_t id() const;
  // Queues all of `data`, waiting while the stream's send buffer is full. Throws WriteError:
  // ConnectionLost, Stopped (the peer stopped reading), ClosedStream (finished or reset already),
  // TimedOut (no room within `limit`; what was queued stays queued).
  boost::asio::awaitable<void> write_all(std::span<const std::uint8_t> data, Duration limit);
  // Ends the stream after what is queued; does not wait for delivery. Throws WriteError
  // (ClosedStream when finished already, ConnectionLost, Stopped).
  void finish();
  // Waits until the peer has acknowledged every byte written, for at most `limit`. Throws
  // WriteError: ConnectionLost, Stopped, ClosedStream (ended with bytes unacknowledged), TimedOut.
  boost::asio::awaitable<void> delivered(Duration limit);
  // Abandons the stream: queued data is dropped and the peer sees a reset with `code`.
  void reset(std::uint64_t code);

 private:
  friend struct detail::Core;
  friend class Connection;
  SendStream(std::shared_ptr<detail::ConnOwner> owner, std::shared_ptr<detail::Stream> stream);
  std::shared_ptr<detail::ConnOwner> owner_;
  std::shared_ptr<detail::Stream> stream_;
};

// The receiving side of a stream. Dropping it before its end asks the peer to stop sending.
class RecvStream {
 public:
  RecvStream(RecvStream&&) noexcept = default;
  RecvStream& operator=(RecvStream&&) noexcept;
  ~RecvStream();

  std::int64_t id() const;
  // Exactly `n` bytes. Throws ReadError: FinishedEarly (the stream ended first), Reset,
  // ConnectionLost, ClosedStream (read to its end already).
  boost::asio::awaitable<Bytes> read_exact(std::size_t n);
  // Every remaining byte up to the stream's end; at most `limit` bytes. Throws ReadError:
  // TooLong (more than `limit`; the peer is told to stop), Reset, ConnectionLost, ClosedStream.
  boost::asio::awaitable<Bytes> read_to_end(std::size_t limit);

 private:
  friend struct detail::Core;
  friend class Connection;
  RecvStream(std::shared_ptr<detail::ConnOwner> owner, std::shared_ptr<detail::Stream> stream);
  std::shared_ptr<detail::ConnOwner> owner_;
  std::shared_ptr<detail::Stream> stream_;
};

struct BiStream {
  SendStream send;
  RecvStream recv;
};

// One QUIC connection.
class Connection {
 public:
  // The peer's address (as last seen).
  SocketAddress remote_address() const;
  // Waits until the handshake has completed; at once for accepted connections. Throws
  // ConnectionError (TimedOut after the handshake time-out).
  boost::asio::awaitable<void> handshake();
  // Opens a bidirectional stream, waiting for stream credit from the peer for at most `limit`.
  // Throws ConnectionError: the connection's error, or TimedOut when no credit came in time.
  boost::asio::awaitable<BiStream> open_bi(Duration limit);
  // The same for a unidirectional stream.
  boost::asio::awaitable<SendStream> open_uni(Duration limit);
  // Waits for the next bidirectional stream the peer opens. Throws ConnectionError.
  boost::asio::awaitable<BiStream> accept_bi();
  // Closes the connection with an application error code and reason bytes; the peer sees
  // ApplicationClosed with both, we see LocallyClosed. Does nothing when it has ended already.
  void close(std::uint64_t code, std::string_view reason);
  // Why the connection ended; nothing while it is open.
  std::optional<ConnectionError> close_reason() const;

 private:
  friend struct detail::Core;
  friend class Endpoint;
  explicit Connection(std::shared_ptr<detail::ConnOwner> owner);
  std::shared_ptr<detail::ConnOwner> owner_;
};

class Endpoint {
 public:
  // Binds a UDP socket at `local` (port 0: any free port) on `executor`'s context. With an
  // identity the endpoint accepts connections; it can always dial. Throws EndpointError when
  // the socket cannot be bound (the system error is the nested cause) or the identity's
  // certificate or key does not load.
  Endpoint(boost::asio::any_io_executor executor, const SocketAddress& local, Config config,
           std::optional<ServerIdentity> identity);

  // The bound address (with the port chosen when 0 was asked for).
  SocketAddress local_address() const;
  // Starts dialling `remote`; `server_name` is sent as the TLS server name (SNI) unless it is an
  // IP literal or empty. Any server certificate is accepted; the handshake's signature is still
  // verified with the certificate's key. Await `handshake()` on the result. Throws EndpointError
  // when the endpoint is closed, the address family does not match the socket, or
  // max_connections is reached.
  Connection connect(const SocketAddress& remote, const std::string& server_name);
  // The next incoming connection whose handshake has completed; nothing once the endpoint is
  // closed. Handshakes run concurrently inside the endpoint, so a stalled one delays no other.
  boost::asio::awaitable<std::optional<Connection>> accept();
  // Closes every connection (LocallyClosed) and the socket; `accept` then yields nothing.
  void close();

 private:
  std::shared_ptr<detail::EndpointOwner> owner_;
};

}  // namespace platform::quic
