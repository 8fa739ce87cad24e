// The endpoint: socket, receive loop, dialling, accepting and shutting down.
#include "platform/quic/internal.hpp"

#include "platform/async/time.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <netinet/udp.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

namespace platform::quic {

namespace detail {

namespace testing {
// Read by the Endpoint constructor while it loads the server identity, so it must be set before
// the endpoint is built. When true, GnuTLS accepts a private key that does not belong to the
// certificate.
bool skip_key_cert_match = false;
}  // namespace testing

namespace {

// TLS 1.3 only, with the cipher suites QUIC can use; QUIC has no middlebox compatibility mode.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";

asio::ip::udp::endpoint to_udp(const SocketAddress& a) { return {a.ip, a.port}; }

}  // namespace

// Any family other than AF_INET6 is read as IPv4. Ports and the IPv4 address are swapped to host
// order, so the bytes 127, 0, 0, 1 become 0x7f000001; the IPv6 bytes stay in network order, as
// address_v6 expects.
SocketAddress from_sockaddr(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    return {asio::ip::address_v6(bytes, in6.sin6_scope_id), ntohs(in6.sin6_port)};
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(sa);
  return {asio::ip::address_v4(ntohl(in4.sin_addr.s_addr)), ntohs(in4.sin_port)};
}

namespace {

// Writes only the bytes the address family uses and returns their count, so the caller zeroes
// `out` first.
socklen_t to_sockaddr(const SocketAddress& a, sockaddr_storage& out) {
  auto ep = to_udp(a);
  std::memcpy(&out, ep.data(), ep.size());
  return static_cast<socklen_t>(ep.size());
}

}  // namespace

// The socket and the timer are built from the member `executor`, because `ex` has been moved from
// by then. The member must therefore stay declared ahead of both.
Core::Core(asio::any_io_executor ex, Config cfg)
    : executor(std::move(ex)), config(std::move(cfg)), socket(executor), timer(executor) {
  // A fixed seed repeats the same series of rolls in send().
  if (config.impairment) impair_rng.seed(config.impairment->seed);
}

// Walks a copy of the list, so conns may change during removal, and the copied pointer keeps each
// connection alive while its mutex is held. The TLS objects are freed only after the connections
// are removed.
Core::~Core() {
  for (auto& c : std::vector<std::shared_ptr<Conn>>(conns.begin(), conns.end())) {
    std::lock_guard lock(c->mutex);
    remove(*c);
  }
  // The null checks let a half-built endpoint be torn down: the Endpoint constructor puts a
  // pointer back to null when its allocation fails.
  if (server_cred) gnutls_certificate_free_credentials(server_cred);
  if (client_cred) gnutls_certificate_free_credentials(client_cred);
  if (priority) gnutls_priority_deinit(priority);
}

// Blocks the calling thread while the socket buffer is full, up to 2 ms per attempt and so about
// 200 ms in all, then gives the datagram up. The caller is not told; recovery is left to QUIC's
// loss detection.
void Core::send_raw(const sockaddr_storage& to, socklen_t to_len, const std::uint8_t* data, std::size_t len) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto r = ::sendto(fd, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), to_len);
    if (r >= 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;  // QUIC treats it as a lost datagram
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 2);
  }
}

// Sends `len` bytes as datagrams of `segment` bytes, the last one possibly shorter: 3000 bytes
// with a segment of 1200 go out as 1200, 1200 and 600. `segment` must not be zero, or the loop
// would not advance. Impairment forces the one-by-one path so that each datagram gets its own
// rolls.
void Core::send_segments(const sockaddr_storage& to, socklen_t to_len, const std::uint8_t* data, std::size_t len,
                         std::size_t segment) {
  if (config.impairment || !gso || len <= segment) {
    for (std::size_t off = 0; off < len; off += segment) send(to, to_len, data + off, std::min(segment, len - off));
    return;
  }
  iovec iov{const_cast<std::uint8_t*>(data), len};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_storage*>(&to);
  msg.msg_namelen = to_len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  // This control message tells the kernel where to cut the buffer, so one system call sends
  // several datagrams.
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  // The kernel takes the size as a 16-bit value, so a segment must fit in 65535 bytes.
  auto seg = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::sendmsg(fd, &msg, MSG_DONTWAIT) >= 0) return;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 2);
      continue;
    }
    if (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP) {
      // No segmentation offload here: one datagram per call from now on.
      gso = false;
      // With `gso` now false the nested call takes the plain loop, so the recursion goes one level
      // deep. It starts again from the first byte.
      send_segments(to, to_len, data, len, segment);
    }
    return;
  }
}

// With impairment set, a datagram may be dropped, held back or doubled. At most one is held, and
// it leaves after the next one that gets through: if A is held and B is sent, the peer sees B, A,
// or B, B, A when B is also doubled.
void Core::send(const sockaddr_storage& to, socklen_t to_len, const std::uint8_t* data, std::size_t len) {
  if (!config.impairment) {
    send_raw(to, to_len, data, len);
    return;
  }
  const Impairment& imp = *config.impairment;
  // Guards the generator and the held datagram, which all connections of the endpoint share.
  std::lock_guard lock(impair_mutex);
  std::uniform_real_distribution<double> roll(0.0, 1.0);
  // Rolls lie in [0, 1), so a rate of 0 never applies and a rate of 1 always does.
  if (roll(impair_rng) < imp.drop) return;
  if (!held && roll(impair_rng) < imp.reorder) {
    held.emplace(to, Bytes(data, data + len));
    return;
  }
  send_raw(to, to_len, data, len);
  if (roll(impair_rng) < imp.duplicate) send_raw(to, to_len, data, len);
  if (held) {
    auto h = std::move(*held);
    held.reset();
    send_raw(h.first, to_len, h.second.data(), h.second.size());
  }
}

// Only the first call does the work. The endpoint mutex is released before any connection mutex is
// taken, and connect() likewise does not hold both; keep that order to avoid a deadlock.
void Core::shutdown() {
  platform::async::JoinHandle<void> task;
  std::vector<std::shared_ptr<Conn>> all;
  {
    std::lock_guard lock(mutex);
    if (closed) return;
    closed = true;
    all.assign(conns.begin(), conns.end());
    // Waiting accept() calls wake, see `closed`, and return nothing once the queue is empty.
    accept_waiters.wake_all();
    // Moved out so that the abort below runs without the endpoint mutex.
    task = std::move(receiver);
  }
  // No connection is added once `closed` is set.
  for (auto& c : all) {
    std::lock_guard lock(c->mutex);
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    // The connection ends with a local-close error, and the close carries application code 0.
    fail(*c, ConnectionError::locally_closed(), &ccerr);
    remove(*c);
  }
  {
    std::lock_guard lock(timer_mutex);
    timer.cancel();
    timer_armed = 0;
  }
  // A receive loop waiting on a silent socket would not notice `closed` by itself; the abort ends
  // that wait.
  task.abort();
}

namespace {

// Up to kBatch messages per system call; with receive offload one message may carry several
// datagrams of one sender, back to back, each `segment` bytes but the last.
constexpr std::size_t kBatch = 8;
// Larger than any UDP payload, so neither a single datagram nor a coalesced run is cut short.
constexpr std::size_t kSize = 65536;
constexpr std::size_t kControl = CMSG_SPACE(sizeof(int));

// Allocated once per receive loop and reused. The payload buffer is 8 × 65536 bytes, 512 KiB, and
// message i owns the slice that starts at i × kSize.
struct ReceiveBuffers {
  Bytes buffer = Bytes(kBatch * kSize);
  std::array<mmsghdr, kBatch> msgs{};
  std::array<iovec, kBatch> iovs{};
  std::array<sockaddr_storage, kBatch> froms{};
  std::array<std::array<char, kControl>, kBatch> controls{};
  std::vector<std::shared_ptr<Conn>> dirty;  // connections to flush after the batch
};

// Reads what the socket holds, feeds it to the connections and lets them answer. False once the
// endpoint is closed.
bool drain(Core& core, ReceiveBuffers& b) {
  EndpointPass pass;
  {
    std::lock_guard lock(core.mutex);
    if (core.closed) return false;
  }
  // At most 32 × 8 = 256 messages are read per call, so a steady stream cannot put off the flush
  // below for ever. What is left is picked up by the next wait.
  for (int round = 0; round < 32; ++round) {
    for (std::size_t i = 0; i < kBatch; ++i) {
      b.iovs[i] = {b.buffer.data() + i * kSize, kSize};
      // The kernel overwrites the name and control lengths on each receive, so the headers are
      // rebuilt every round.
      b.msgs[i].msg_hdr = {};
      b.msgs[i].msg_hdr.msg_name = &b.froms[i];
      b.msgs[i].msg_hdr.msg_namelen = sizeof b.froms[i];
      b.msgs[i].msg_hdr.msg_iov = &b.iovs[i];
      b.msgs[i].msg_hdr.msg_iovlen = 1;
      b.msgs[i].msg_hdr.msg_control = b.controls[i].data();
      b.msgs[i].msg_hdr.msg_controllen = kControl;
    }
    int n = ::recvmmsg(core.fd, b.msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    // An empty socket and a receive error both just end the reading; connections already collected
    // are still flushed.
    if (n <= 0) break;
    // One clock reading per call: the datagrams were all waiting in the socket by then, and a
    // reading per datagram cost about a percent of a bulk transfer's CPU.
    const std::uint64_t received = now_ns();
    for (int i = 0; i < n; ++i) {
      auto& hdr = b.msgs[i].msg_hdr;
      std::size_t len = b.msgs[i].msg_len;
      // Without a UDP_GRO message the whole payload counts as one datagram. With one, 2500 bytes
      // and a size of 1200 are split into 1200, 1200 and 100.
      std::size_t segment = len;
      for (cmsghdr* cm = CMSG_FIRSTHDR(&hdr); cm; cm = CMSG_NXTHDR(&hdr, cm)) {
        if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
          int size = 0;
          std::memcpy(&size, CMSG_DATA(cm), sizeof size);
          if (size > 0) segment = static_cast<std::size_t>(size);
        }
      }
      std::uint8_t* data = b.buffer.data() + i * kSize;
      for (std::size_t off = 0; off < len; off += segment) {
        const std::size_t size = std::min(segment, len - off);
        if (auto c = core.on_datagram(b.froms[i], hdr.msg_namelen, data + off, size, received)) {
          b.dirty.push_back(std::move(c));
        }
      }
    }
    // A batch that is not full means the socket ran empty, which saves one more call.
    if (static_cast<std::size_t>(n) < kBatch) break;
  }
  // Flushing after the whole batch lets one answer cover many datagrams. A connection may be
  // listed several times, so its flag is checked under its own mutex.
  for (auto& c : b.dirty) {
    std::lock_guard lock(c->mutex);
    if (c->dirty) core.flush(*c);
  }
  b.dirty.clear();
  return true;
}

// Holds a share of the core, so the core cannot be destroyed while the loop runs. The wait only
// reports readiness; drain() does the reading without blocking.
asio::awaitable<void> receive_loop(std::shared_ptr<Core> core) {
  auto buffers = std::make_unique<ReceiveBuffers>();
  for (;;) {
    auto wait = core->socket.async_wait(asio::ip::udp::socket::wait_read, asio::use_awaitable);
    co_await std::move(wait);
    if (!drain(*core, *buffers)) co_return;
  }
}

}  // namespace

// Parks the caller until it is woken through `list`. Returning does not promise that `ready` still
// holds, since another waiter may have got there first, so callers check again in a loop as
// accept() does. `keep` holds the owner of the mutex and the list alive meanwhile.
asio::awaitable<void> wait_until(std::shared_ptr<void> keep, std::mutex* mutex, Waiters* list,
                                 std::function<bool()> ready) {
  auto op = platform::async::detail::park(
      [keep, mutex, list, ready](const ParkedPtr& p) {
        // Testing and queueing under one lock means a wake cannot slip in between and be missed.
        std::lock_guard lock(*mutex);
        if (ready()) return false;
        list->list.push_back(p);
        return true;
      },
      [keep, mutex, list](const ParkedPtr& p) {
        std::lock_guard lock(*mutex);
        list->remove(p);
        return true;
      });
  co_await std::move(op);
  if (platform::async::detail::cancelled(co_await asio::this_coro::cancellation_state)) {
    // A wake handed to this waiter alone must not be lost with it.
    {
      std::lock_guard lock(*mutex);
      if (ready()) list->wake_one();
    }
    platform::async::detail::throw_aborted();
  }
}

// Letting go of the handle closes a connection that is still live, with application code 0. One
// that has already failed is left alone.
ConnOwner::~ConnOwner() {
  std::lock_guard lock(conn->mutex);
  if (conn->conn && !conn->error) {
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_default(&ccerr);
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, nullptr, 0);
    core->close_locally(*conn, ccerr);
  }
}

// The receive loop shares the core, so dropping the endpoint's own reference would not stop it.
// This separate owner triggers the shutdown, which ends the loop and lets the core go.
EndpointOwner::~EndpointOwner() { core->shutdown(); }

}  // namespace detail

using detail::Conn;
using detail::ConnOwner;
using detail::Core;
namespace asio = boost::asio;

std::string SocketAddress::to_string() const {
  if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(port);
  return ip.to_string() + ":" + std::to_string(port);
}

// Any throw releases `core`, whose destructor frees what was set up so far. The receive loop
// starts last because it needs the bound socket and `fd`.
Endpoint::Endpoint(asio::any_io_executor executor, const SocketAddress& local, Config config,
                   std::optional<ServerIdentity> identity) {
  auto core = std::make_shared<Core>(executor, std::move(config));
  if (gnutls_priority_init2(&core->priority, detail::kPriority, nullptr, 0) != 0) {
    core->priority = nullptr;
    throw EndpointError(EndpointError::Fault::TlsPriority);
  }
  if (gnutls_certificate_allocate_credentials(&core->client_cred) != 0) {
    core->client_cred = nullptr;
    throw EndpointError(EndpointError::Fault::TlsCredentials);
  }
  if (identity) {
    if (gnutls_certificate_allocate_credentials(&core->server_cred) != 0) {
      core->server_cred = nullptr;
      throw EndpointError(EndpointError::Fault::TlsCredentials);
    }
    if (detail::testing::skip_key_cert_match)
      gnutls_certificate_set_flags(core->server_cred, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
    gnutls_datum_t cert{identity->certificate_der.data(), static_cast<unsigned>(identity->certificate_der.size())};
    gnutls_datum_t key{identity->private_key_pkcs8_der.data(),
                       static_cast<unsigned>(identity->private_key_pkcs8_der.size())};
    int rv = gnutls_certificate_set_x509_key_mem2(core->server_cred, &cert, &key, GNUTLS_X509_FMT_DER, nullptr,
                                                  GNUTLS_PKCS_PLAIN);
    if (rv < 0) throw EndpointError(EndpointError::Fault::TlsServerKey, gnutls_strerror(rv));
  }
  if (gnutls_rnd(GNUTLS_RND_RANDOM, core->reset_secret.data(), core->reset_secret.size()) != 0 ||
      gnutls_rnd(GNUTLS_RND_RANDOM, core->token_secret.data(), core->token_secret.size()) != 0) {
    throw EndpointError(EndpointError::Fault::TlsRandomness);
  }
  try {
    auto ep = detail::to_udp(local);
    core->socket.open(ep.protocol());
    core->socket.bind(ep);
    core->socket.non_blocking(true);
    // Large buffers absorb bursts; the kernel caps them at its own maximum.
    core->socket.set_option(asio::socket_base::receive_buffer_size(4 << 20));
    core->socket.set_option(asio::socket_base::send_buffer_size(4 << 20));
  } catch (const boost::system::system_error&) {
    // The system error stays nested inside. Failures to open or configure the socket are reported
    // under this fault too.
    std::throw_with_nested(EndpointError(EndpointError::Fault::SocketBind, local.to_string()));
  }
  // Read back from the socket because binding to port 0 lets the kernel choose the port.
  auto bound = core->socket.local_endpoint();
  std::memcpy(&core->local_sa, bound.data(), bound.size());
  core->local_len = static_cast<socklen_t>(bound.size());
  core->local = {bound.address(), bound.port()};
  core->fd = core->socket.native_handle();
  // Receive offload: the kernel may hand over a sender's datagrams in one piece; best effort.
  int on = 1;
  ::setsockopt(core->fd, SOL_UDP, UDP_GRO, &on, sizeof on);
  core->receiver = platform::async::spawn(executor, detail::receive_loop(core));
  owner_ = std::shared_ptr<detail::EndpointOwner>(new detail::EndpointOwner{core});
}

SocketAddress Endpoint::local_address() const { return owner_->core->local; }

// Returns once the first packets are handed to flush(), without waiting for the handshake. The
// remote address must be of the same family as the bound socket.
Connection Endpoint::connect(const SocketAddress& remote, const std::string& server_name) {
  auto& core = owner_->core;
  if (remote.ip.is_v6() != core->local.ip.is_v6()) throw EndpointError(EndpointError::Fault::AddressFamily);
  sockaddr_storage sa{};
  socklen_t sa_len = detail::to_sockaddr(remote, sa);
  std::shared_ptr<Conn> c;
  {
    // The closed check, the limit and the insertion share one lock, so parallel calls cannot
    // exceed the limit and shutdown() sees every connection added before it.
    std::lock_guard lock(core->mutex);
    if (core->closed) throw EndpointError(EndpointError::Fault::Closed);
    if (core->conns.size() >= core->config.max_connections) {
      throw EndpointError(EndpointError::Fault::TooManyConnections);
    }
    c = core->make_conn(false, sa, sa_len);
  }
  std::unique_lock lock(c->mutex);
  if (c->error) throw EndpointError(EndpointError::Fault::Closed);  // a shutdown came first
  ngtcp2_cid dcid;
  ngtcp2_cid scid;
  // QUIC asks for a random first destination ID of at least 8 bytes and allows 20 at most.
  dcid.datalen = 18;
  scid.datalen = detail::kCidLen;
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen);
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  detail::fill_settings(core->config, settings, params);
  auto callbacks = detail::make_callbacks(false);
  if (ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &c->path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                             c->memory.mem(), c.get()) != 0) {
    c->conn = nullptr;
    core->remove(*c);
    throw EndpointError(EndpointError::Fault::ConnectionSetUp);
  }
  // Registered before the flush, so the ID is known when the first reply arrives.
  core->add_cid(*c, scid);
  boost::system::error_code ec;
  // Only the error code matters here. An IP literal parses and is replaced by an empty name,
  // because TLS server name indication carries DNS names only; a host name fails to parse and is
  // passed on.
  asio::ip::make_address(server_name, ec);
  try {
    detail::setup_tls(*core, *c, ec ? server_name : std::string());
  } catch (...) {
    core->remove(*c);
    throw;
  }
  core->flush(*c);
  // The ConnOwner destructor locks this same mutex, so it must be free before a handle exists.
  lock.unlock();
  return Connection(std::shared_ptr<ConnOwner>(new ConnOwner{core, c}));
}

// The queue is looked at before `closed`, so connections already queued at shutdown are still
// handed out before the empty result.
asio::awaitable<std::optional<Connection>> Endpoint::accept() {
  // A local copy keeps the core alive across the suspension, even if the Endpoint goes away.
  auto core = owner_->core;
  for (;;) {
    {
      std::lock_guard lock(core->mutex);
      if (!core->accept_queue.empty()) {
        auto c = core->accept_queue.front();
        core->accept_queue.pop_front();
        // Passes the wake on, so that further queued connections do not wait while other callers
        // are parked.
        if (!core->accept_queue.empty()) core->accept_waiters.wake_one();
        co_return Connection(std::shared_ptr<ConnOwner>(new ConnOwner{core, c}));
      }
      if (core->closed) co_return std::nullopt;
    }
    auto wait = detail::wait_until(core, &core->mutex, &core->accept_waiters,
                                   [raw = core.get()] { return !raw->accept_queue.empty() || raw->closed; });
    co_await std::move(wait);
  }
}

void Endpoint::close() { owner_->core->shutdown(); }

}  // namespace platform::quic
