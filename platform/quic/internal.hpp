// The endpoint's shared state. Each connection has a lock of its own (`Conn::mutex`) for its
// ngtcp2 and GnuTLS objects and its streams, so different connections, and the receiving and
// writing sides of one, run on different threads; `Core::mutex` guards only the endpoint's
// tables. Lock order: a connection's lock first, then the endpoint's; never the other way.
#pragma once

#include "platform/async/park.hpp"
#include "platform/async/task.hpp"
#include "platform/quic/endpoint.hpp"
#include "platform/quic/memory.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace platform::quic::detail {

namespace asio = boost::asio;
using ParkedPtr = std::shared_ptr<platform::async::detail::Parked>;

// Coroutines parked until something they wait for may have changed. `wake_one` hands a change
// that one waiter can use (an item to take, room for one) to the longest waiting; it passes the
// wake on when there is more, or when it leaves without using it (see `wait_until`).
struct Waiters {
  std::vector<ParkedPtr> list;  // oldest first; short, and empty costs no allocation
  // Whether a wake from an endpoint pass resumes the waiter behind the pass (see EndpointPass).
  // A stream's readers and writers move data, beside the pass rather than after it.
  bool behind_pass = true;
  void wake_all();
  void wake_one();
  void remove(const ParkedPtr& p);
};

// Marks the endpoint's own handlers on their thread while they run (the receive loop's pass over
// the socket, the timer's pass over the deadlines). They return without waiting for anyone, so
// the waiters they wake are queued behind them on their thread (`Parked::wake_after_caller`)
// instead of each waking another worker: a handshake's waiter then resumes without a hand-off.
class EndpointPass {
 public:
  EndpointPass() : outer_(std::exchange(active_, true)) {}
  ~EndpointPass() { active_ = outer_; }
  EndpointPass(const EndpointPass&) = delete;
  EndpointPass& operator=(const EndpointPass&) = delete;
  static bool active() { return active_; }

 private:
  static thread_local bool active_;
  bool outer_;
};

struct Stream {
  std::int64_t id = 0;
  // Receiving side.
  Bytes rbuf;
  std::size_t rhead = 0;
  std::size_t credited = 0;  // readable bytes at the front whose receive credit went back already
  bool fin_received = false;
  std::optional<std::uint64_t> reset_code;
  bool read_done = false;  // read to its end, or given up by our application
  // Set while a read to the end is under way: receive credit goes back as data arrives, as long
  // as at most this many bytes are readable, and the reader is woken only at the end.
  std::optional<std::size_t> auto_credit;
  // Sending side: chunks[0] starts at stream offset `acked`; bytes below `sent` were handed to
  // ngtcp2, which keeps pointers into them until they are acknowledged.
  std::deque<Bytes> chunks;
  std::uint64_t acked = 0;
  std::uint64_t sent = 0;
  std::uint64_t written = 0;
  bool fin_queued = false;
  bool fin_sent = false;
  bool write_done = false;  // finished or reset by us
  std::optional<std::uint64_t> stop_code;
  bool blocked = false;  // waiting for the peer's stream credit
  bool queued = false;   // in Conn::send_queue
  bool gone = false;     // ngtcp2 has closed the stream
  Waiters readers{{}, false};
  Waiters writers{{}, false};  // write_all and delivered

  std::size_t readable() const { return rbuf.size() - rhead; }
  bool has_unsent() const { return sent < written || (fin_queued && !fin_sent); }
};

struct Core;

// Everything in a connection and its streams is guarded by `mutex`, except where noted.
struct Conn {
  explicit Conn(BlockCache& blocks) : memory(blocks) {}
  std::mutex mutex;
  Core* core = nullptr;
  ConnMemory memory;  // ngtcp2's; outlives `conn`
  std::weak_ptr<Conn> self;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  bool server = false;
  sockaddr_storage remote_sa{};
  socklen_t remote_len = 0;
  ngtcp2_path path{};
  std::vector<std::string> cids;  // keys of this connection in Core::by_cid
  std::map<std::int64_t, std::shared_ptr<Stream>> streams;
  std::deque<std::shared_ptr<Stream>> incoming_bidi;
  std::deque<std::shared_ptr<Stream>> send_queue;
  bool established = false;
  bool announced = false;  // offered to accept() (server side)
  bool stateless_reset = false;
  bool removed = false;  // forgotten by the endpoint (Core::remove)
  // Guarded by Core::mutex: the source address a pending incoming handshake counts against, and
  // whether it is counted in Core::handshakes.
  std::string handshake_source;
  bool handshaking = false;
  std::optional<ConnectionError> error;  // set once the connection has ended
  Bytes close_packet;                    // resent while closing, after `conn` is gone
  int close_resends = 0;
  bool dirty = false;  // needs a write pass after the current batch of datagrams
  std::uint64_t timer_at = 0;        // its entry in Core::deadlines (under Core::timer_mutex); 0: none
  std::uint64_t close_deadline = 0;  // end of the closing or draining period
  Waiters handshake_waiters;
  Waiters accept_waiters;  // accept_bi
  Waiters open_waiters;    // open_bi and open_uni
};

struct EndpointOwner;

// Looks connection IDs up by view, without making a string of each datagram's.
struct CidHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

struct Core : std::enable_shared_from_this<Core> {
  Core(asio::any_io_executor executor, Config config);
  ~Core();

  // Guards the tables below (CIDs, connections, accepts, handshake counts, `closed`).
  std::mutex mutex;
  asio::any_io_executor executor;
  Config config;
  asio::ip::udp::socket socket;
  int fd = -1;
  sockaddr_storage local_sa{};
  socklen_t local_len = 0;
  SocketAddress local;
  gnutls_certificate_credentials_t server_cred = nullptr;
  gnutls_certificate_credentials_t client_cred = nullptr;
  gnutls_priority_t priority = nullptr;
  std::array<std::uint8_t, 32> reset_secret{};
  std::array<std::uint8_t, 32> token_secret{};  // keys the Retry tokens we issue
  // Incoming connections whose handshake is pending, in total and per source address.
  std::size_t handshakes = 0;
  std::unordered_map<std::string, std::size_t> handshakes_by_source;
  std::unordered_map<std::string, std::shared_ptr<Conn>, CidHash, std::equal_to<>> by_cid;
  std::unordered_set<std::shared_ptr<Conn>> conns;
  std::deque<std::shared_ptr<Conn>> accept_queue;
  Waiters accept_waiters;
  bool closed = false;
  platform::async::JoinHandle<void> receiver;
  // The impairment hook's state, under a lock of its own that is taken last.
  std::mutex impair_mutex;
  std::mt19937_64 impair_rng;
  std::optional<std::pair<sockaddr_storage, Bytes>> held;  // reordered datagram
  std::atomic<bool> gso = true;  // cleared when the kernel refuses segmentation
  // One timer for every connection's deadline: `deadlines` orders them, and `timer` is armed only
  // when the earliest moves earlier, so a handshake costs no timer system call of its own. Under
  // `timer_mutex`, taken last.
  std::mutex timer_mutex;
  std::map<std::pair<std::uint64_t, Conn*>, std::weak_ptr<Conn>> deadlines;
  asio::steady_timer timer;
  std::uint64_t timer_armed = 0;  // the deadline `timer` waits for; 0: not waiting
  std::uint64_t timer_round = 0;  // counts arms, so that a stale firing leaves a newer arm alone
  // Send-buffer chunks whose bytes were acknowledged, kept for the next writes (at most one
  // send buffer's worth), under a lock of its own that is taken last.
  std::mutex spare_mutex;
  std::vector<Bytes> spare_chunks;
  // Blocks of ngtcp2's memory left by ended connections, for the next ones.
  BlockCache blocks;
  // A chunk holding the `n` bytes at `data` (n <= kChunk), from the spares or new.
  Bytes take_chunk(const std::uint8_t* data, std::size_t n);
  void give_chunk(Bytes chunk);

  // Feeds one received datagram to its connection (or answers it statelessly); called with no
  // lock held. `received` is when it was read from the socket (now_ns()): one reading serves a
  // whole batch. Returns the connection when it has something to write after the batch.
  std::shared_ptr<Conn> on_datagram(const sockaddr_storage& from, socklen_t from_len, std::uint8_t* data,
                                    std::size_t len, std::uint64_t received);
  // Whether an unroutable short-header datagram is a stateless reset of one of our connections
  // with that peer; that connection then ends (Reset). No lock held.
  bool is_stateless_reset(const sockaddr_storage& from, socklen_t from_len, const std::uint8_t* data,
                          std::size_t len);
  // --- below, unless noted: call with the connection's lock held (they take `mutex` inside) ---
  // Writes what the connection has to send and re-arms its timer.
  void flush(Conn& c);
  // One write pass of flush, timed `now`: returns the connection's next deadline (UINT64_MAX:
  // none), or 0 when it ended the connection.
  std::uint64_t write_pass(Conn& c, std::uint64_t now);
  // Ends the connection with `error`; sends `close` first when given (a CONNECTION_CLOSE), timed
  // `at` (0: now).
  void fail(Conn& c, ConnectionError error, const ngtcp2_connection_close_error* close, std::uint64_t at = 0);
  // The application's close (LocallyClosed, `close` sent): stream data it has written and the
  // pacer still holds goes out first, so that the close does not overtake it.
  void close_locally(Conn& c, const ngtcp2_connection_close_error& close);
  // Handles an ngtcp2 error from reading or expiry.
  void on_ngtcp2_error(Conn& c, int rv);
  // Forgets the connection entirely.
  void remove(Conn& c);
  // Deletes the connection's ngtcp2 and GnuTLS objects: it has ended, and only its close packet
  // is ever sent again.
  void drop_engine(Conn& c);
  void on_timer(const std::shared_ptr<Conn>& c);
  // Asks for on_timer at `at` or earlier (a deadline already set earlier stays).
  void arm_timer(Conn& c, std::uint64_t at);
  // Forgets the connection's deadline.
  void disarm_timer(Conn& c);
  // No lock held: the endpoint timer fired (arm number `round`); runs every connection whose
  // deadline has passed and arms for the next one.
  void on_timers(std::uint64_t round);
  // Call with `timer_mutex` held: points `timer` at `at`.
  void set_timer(std::uint64_t at);
  // A new connection in `conns`; call with `mutex` held.
  std::shared_ptr<Conn> make_conn(bool server, const sockaddr_storage& remote, socklen_t remote_len);
  // A client's first packet: a new server-side connection, returned with its lock held in
  // `lock`. No lock held on entry.
  std::shared_ptr<Conn> accept_initial(const sockaddr_storage& from, socklen_t from_len, const std::uint8_t* data,
                                       std::size_t len, std::unique_lock<std::mutex>& lock);
  // What to do with a client's Initial (`hd`, decoded) before any state is made: admit it
  // (`odcid` is then the original destination CID, from a Retry token when it carried one),
  // answer it with a Retry (sent here), or ignore it. Call with `mutex` held.
  enum class Admission { Admit, Retried, Ignore };
  Admission admit_initial(const sockaddr_storage& from, socklen_t from_len, const ngtcp2_pkt_hd& hd,
                          ngtcp2_cid& odcid, bool& validated);
  // Counts `c` as a pending handshake from `from` (call with `mutex` held); `handshake_done`
  // ends the count (once).
  void handshake_started(Conn& c, const sockaddr_storage& from);
  void handshake_done(Conn& c);
  // Sends one datagram (through the impairment hook when configured). Any lock may be held.
  void send(const sockaddr_storage& to, socklen_t to_len, const std::uint8_t* data, std::size_t len);
  void send_raw(const sockaddr_storage& to, socklen_t to_len, const std::uint8_t* data, std::size_t len);
  // Sends `len` bytes of back-to-back datagrams of `segment` bytes (the last may be shorter),
  // with one system call where the kernel segments UDP.
  void send_segments(const sockaddr_storage& to, socklen_t to_len, const std::uint8_t* data, std::size_t len,
                     std::size_t segment);
  // No lock held.
  void shutdown();
  void add_cid(Conn& c, const ngtcp2_cid& cid);
  // Stream bookkeeping.
  std::shared_ptr<Stream> new_stream(Conn& c, std::int64_t id);
  void queue_send(Conn& c, const std::shared_ptr<Stream>& s);
  // Returns `n` bytes of receive credit to the peer for data our application consumed.
  void consumed(Conn& c, Stream& s, std::size_t n);
  void wake_everything(Conn& c);
};

// Keeps a connection open: shared by the Connection handles and streams of one connection.
struct ConnOwner {
  std::shared_ptr<Core> core;
  std::shared_ptr<Conn> conn;
  ~ConnOwner();
};

struct EndpointOwner {
  std::shared_ptr<Core> core;
  ~EndpointOwner();
};

inline constexpr std::size_t kCidLen = 16;
inline constexpr std::size_t kMaxPacket = 1452;
// Datagrams sent with one system call at most: as many full ones as one segmented send carries
// (an IPv4 datagram holds at most 65,507 bytes of payload), 45.
inline constexpr std::size_t kMaxBatch = 65507 / kMaxPacket;
// Chunks of a stream's send buffer: small enough to free memory as acknowledgements arrive.
inline constexpr std::size_t kChunk = 64u << 10;
// A read to the end knows its limit, so its buffer is sized from it rather than grown by
// doubling: first for a small answer, then, once more arrives, for the whole limit (up to
// kMaxReserve; a larger answer grows from there). Only the pages an answer fills are touched.
inline constexpr std::size_t kFirstReserve = 64u << 10;
inline constexpr std::size_t kMaxReserve = 16u << 20;

// ngtcp2 settings and our transport parameters from `config`.
void fill_settings(const Config& config, ngtcp2_settings& settings, ngtcp2_transport_params& params);
ngtcp2_callbacks make_callbacks(bool server);

// The address in a system socket address.
SocketAddress from_sockaddr(const sockaddr_storage& sa);

// Monotonic nanoseconds, ngtcp2's time base.
std::uint64_t now_ns();
// A duration in ngtcp2's unit.
std::uint64_t to_ns(Duration d);

// Waits until `ready()` (checked with `mutex` held, the lock that guards `list`) holds; the
// waiter is kept in `list`. `keep` keeps both alive. Throws operation_aborted when cancelled.
asio::awaitable<void> wait_until(std::shared_ptr<void> keep, std::mutex* mutex, Waiters* list,
                                 std::function<bool()> ready);

// Builds the GnuTLS session of a connection (server or client).
void setup_tls(Core& core, Conn& c, const std::string& server_name);

namespace testing {
// Lets a server identity load whose key does not match its certificate, so that a test can make
// a server sign its handshake with the wrong key. False in the node.
extern bool skip_key_cert_match;
}  // namespace testing

}  // namespace platform::quic::detail
