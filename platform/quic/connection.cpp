// The ngtcp2 side of a connection: callbacks, reading datagrams, the write loop, expiry, closing.
#include "platform/quic/internal.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace platform::quic::detail {

namespace {

// Datagrams one write pass sends before it yields to the pacing timer.
constexpr std::size_t kMinBurst = 128;
constexpr int kMaxCloseResends = 8;
// Closing connections are forgotten at multiples of this (about 16 ms).
constexpr std::uint64_t kCloseGrain = std::uint64_t{1} << 24;

Conn& conn_of(void* user_data) { return *static_cast<Conn*>(user_data); }

std::string cid_key(const std::uint8_t* data, std::size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

void random_bytes(std::uint8_t* out, std::size_t n) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, out, n) != 0) platform::fatal("random bytes should be available");
}

std::shared_ptr<Stream> find_stream(Conn& c, std::int64_t id) {
  auto it = c.streams.find(id);
  return it == c.streams.end() ? nullptr : it->second;
}

// As find_stream, for callbacks that run once per packet and keep nothing: the connection's
// table holds the stream while they run, and copying a shared handle per packet costs two
// atomic operations on a count that other threads touch too.
Stream* stream_of(Conn& c, std::int64_t id) {
  auto it = c.streams.find(id);
  return it == c.streams.end() ? nullptr : it->second.get();
}

// A buffer reserved for a whole answer is filled front to back, once: with huge pages the kernel
// faults it in 2 MiB at a time instead of 4 KiB at a time (a handful of faults per large answer
// instead of thousands). Advice only: where the kernel declines, the pages stay small.
void advise_huge_pages(const Bytes& b) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(b.data());
  const auto first = (begin + kHuge - 1) & ~(kHuge - 1);
  const auto last = (begin + b.capacity()) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Whether `id` names a stream that the peer opened.
bool peer_opened(const Conn& c, std::int64_t id) { return ((id & 1) != 0) == !c.server; }

int on_rand_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* user_data) {
  Conn& c = conn_of(user_data);
  random_bytes(cid->data, cidlen);
  cid->datalen = cidlen;
  if (ngtcp2_crypto_generate_stateless_reset_token(token, c.core->reset_secret.data(), c.core->reset_secret.size(),
                                                   cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  c.core->add_cid(c, *cid);
  return 0;
}

int on_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  Conn& c = conn_of(user_data);
  std::string key = cid_key(cid->data, cid->datalen);
  {
    std::lock_guard lock(c.core->mutex);
    c.core->by_cid.erase(key);
  }
  std::erase(c.cids, key);
  return 0;
}

void on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

int on_handshake_completed(ngtcp2_conn*, void* user_data) {
  Conn& c = conn_of(user_data);
  c.established = true;
  c.core->handshake_done(c);
  c.handshake_waiters.wake_all();
  c.open_waiters.wake_one();
  return 0;
}

int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
  Conn& c = conn_of(user_data);
  auto s = c.core->new_stream(c, id);
  if (ngtcp2_is_bidi_stream(id)) {
    c.incoming_bidi.push_back(s);
    c.accept_waiters.wake_one();
  }
  return 0;
}

int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                        std::size_t len, void* user_data, void*) {
  Conn& c = conn_of(user_data);
  Stream* s = stream_of(c, id);
  if (!s) return 0;
  bool wake = true;
  if (s->read_done) {
    // Nobody will read it: give the connection credit back at once.
    ngtcp2_conn_extend_max_offset(c.conn, len);
  } else {
    if (s->auto_credit && s->rbuf.size() + len > s->rbuf.capacity()) {
      s->rbuf.reserve(std::max(s->rbuf.size() + len, std::min(*s->auto_credit, kMaxReserve)));
      advise_huge_pages(s->rbuf);
    }
    s->rbuf.insert(s->rbuf.end(), data, data + len);
    if (s->auto_credit && s->readable() <= *s->auto_credit) {
      // A read to the end takes everything: credit now, and leave the reader asleep.
      c.core->consumed(c, *s, s->readable() - s->credited);
      s->credited = s->readable();
      wake = false;
    }
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
    s->fin_received = true;
    wake = true;
  }
  if (wake) s->readers.wake_all();
  return 0;
}

int on_acked(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* user_data, void*) {
  Conn& c = conn_of(user_data);
  Stream* s = stream_of(c, id);
  if (!s) return 0;
  std::uint64_t end = offset + len;
  bool freed = false;
  while (!s->chunks.empty() && s->acked + s->chunks.front().size() <= end) {
    s->acked += s->chunks.front().size();
    c.core->give_chunk(std::move(s->chunks.front()));
    s->chunks.pop_front();
    freed = true;
  }
  // Writers wait for room or for everything acknowledged: only a freed chunk changes either.
  if (freed) s->writers.wake_all();
  return 0;
}

int on_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* user_data, void*) {
  Conn& c = conn_of(user_data);
  if (peer_opened(c, id)) {
    // A closed stream of the peer makes room for the next one.
    if (ngtcp2_is_bidi_stream(id)) {
      ngtcp2_conn_extend_max_streams_bidi(c.conn, 1);
    } else {
      ngtcp2_conn_extend_max_streams_uni(c.conn, 1);
    }
  }
  auto s = find_stream(c, id);
  if (!s) return 0;
  s->gone = true;
  bool coded = flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET;
  if (coded && !s->fin_received && !s->reset_code) s->reset_code = code;
  // Closed before our end was sent, and not by us: the peer asked us to stop sending.
  if (!s->fin_sent && !s->write_done && !s->stop_code) s->stop_code = coded ? code : 0;
  c.streams.erase(id);
  s->readers.wake_all();
  s->writers.wake_all();
  return 0;
}

int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* user_data, void*) {
  Conn& c = conn_of(user_data);
  if (auto s = find_stream(c, id)) {
    s->reset_code = code;
    s->readers.wake_all();
  }
  return 0;
}

int on_extend_streams(ngtcp2_conn*, std::uint64_t, void* user_data) {
  conn_of(user_data).open_waiters.wake_one();
  return 0;
}

int on_extend_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data, void*) {
  Conn& c = conn_of(user_data);
  if (auto s = find_stream(c, id)) {
    s->blocked = false;
    c.core->queue_send(c, s);
  }
  return 0;
}

int on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
  conn_of(user_data).stateless_reset = true;
  return 0;
}

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Conn*>(ref->user_data)->conn; }

}  // namespace

ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = on_rand;
  cb.get_new_connection_id = on_rand_cid;
  cb.remove_connection_id = on_remove_cid;
  cb.handshake_completed = on_handshake_completed;
  cb.stream_open = on_stream_open;
  cb.recv_stream_data = on_recv_stream_data;
  cb.acked_stream_data_offset = on_acked;
  cb.stream_close = on_stream_close;
  cb.stream_reset = on_stream_reset;
  cb.extend_max_local_streams_bidi = on_extend_streams;
  cb.extend_max_local_streams_uni = on_extend_streams;
  cb.extend_max_stream_data = on_extend_stream_data;
  cb.recv_stateless_reset = on_stateless_reset;
  return cb;
}

std::uint64_t to_ns(Duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

std::uint64_t now_ns() { return to_ns(std::chrono::steady_clock::now().time_since_epoch()); }

thread_local bool EndpointPass::active_ = false;

namespace {

bool resume(platform::async::detail::Parked& p, bool behind_pass) {
  return behind_pass && EndpointPass::active() ? p.wake_after_caller() : p.wake();
}

}  // namespace

void Waiters::wake_all() {
  auto woken = std::move(list);
  list.clear();
  for (auto& p : woken) resume(*p, behind_pass);
}

void Waiters::wake_one() {
  while (!list.empty()) {
    auto p = std::move(list.front());
    list.erase(list.begin());
    // One that was cancelled meanwhile cannot use it: the next one gets it.
    if (resume(*p, behind_pass)) return;
  }
}

void Waiters::remove(const ParkedPtr& p) { std::erase(list, p); }

void Core::add_cid(Conn& c, const ngtcp2_cid& cid) {
  std::string key = cid_key(cid.data, cid.datalen);
  c.cids.push_back(key);
  std::lock_guard lock(mutex);
  by_cid[key] = c.self.lock();
}

std::shared_ptr<Conn> Core::make_conn(bool server, const sockaddr_storage& remote, socklen_t remote_len) {
  auto c = std::make_shared<Conn>(blocks);
  c->core = this;
  c->self = c;
  c->server = server;
  c->remote_sa = remote;
  c->remote_len = remote_len;
  c->path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local_sa);
  c->path.local.addrlen = local_len;
  c->path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&c->remote_sa);
  c->path.remote.addrlen = remote_len;
  c->ref.get_conn = get_conn;
  c->ref.user_data = c.get();
  conns.insert(c);
  return c;
}

void fill_settings(const Config& config, ngtcp2_settings& settings, ngtcp2_transport_params& params) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ns();
  settings.handshake_timeout = to_ns(config.handshake_timeout);
  settings.max_window = config.connection_window;
  settings.max_stream_window = std::max(config.local_stream_window, config.remote_stream_window);
  // Congestion control is local (the wire is the same with either): CUBIC costs about a quarter
  // less CPU per byte than BBR on a loopback bulk transfer.
  settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = config.local_stream_window;
  params.initial_max_stream_data_bidi_remote = config.remote_stream_window;
  params.initial_max_stream_data_uni = config.remote_stream_window;
  params.initial_max_data = config.connection_window;
  params.initial_max_streams_bidi = config.max_peer_bidi_streams;
  params.initial_max_streams_uni = config.max_peer_uni_streams;
  params.max_idle_timeout = to_ns(config.idle_timeout);
  params.active_connection_id_limit = 4;
}

// Within the endpoint's limits. The connection is counted under the endpoint's lock and set up
// under its own, which it keeps for the caller.
std::shared_ptr<Conn> Core::accept_initial(const sockaddr_storage& from, socklen_t from_len, const std::uint8_t* data,
                                           std::size_t len, std::unique_lock<std::mutex>& lock) {
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, len) != 0) return nullptr;
  ngtcp2_cid odcid;
  bool validated = false;
  std::shared_ptr<Conn> c;
  {
    std::lock_guard core_lock(mutex);
    if (closed || !server_cred || conns.size() >= config.max_connections) return nullptr;
    if (admit_initial(from, from_len, hd, odcid, validated) != Admission::Admit) return nullptr;
    c = make_conn(true, from, from_len);
    handshake_started(*c, from);
  }
  lock = std::unique_lock(c->mutex);
  // Forgets the half-made connection; unlocked before the last reference goes.
  auto give_up = [&] {
    remove(*c);
    lock.unlock();
    return nullptr;
  };
  // Ended by a shutdown in between.
  if (c->error) return give_up();
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(config, settings, params);
  settings.token = hd.token;
  params.original_dcid = odcid;
  if (validated) {
    // The client answered our Retry: its Initial goes to the CID the Retry chose.
    params.retry_scid = hd.dcid;
    params.retry_scid_present = 1;
  }
  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  random_bytes(scid.data, kCidLen);
  params.stateless_reset_token_present = 1;
  ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token, reset_secret.data(),
                                               reset_secret.size(), &scid);
  auto callbacks = make_callbacks(true);
  if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &c->path, hd.version, &callbacks, &settings, &params,
                             c->memory.mem(), c.get()) != 0) {
    c->conn = nullptr;
    return give_up();
  }
  add_cid(*c, scid);
  add_cid(*c, hd.dcid);
  try {
    setup_tls(*this, *c, {});
  } catch (const std::exception&) {
    return give_up();
  }
  return c;
}

std::shared_ptr<Conn> Core::on_datagram(const sockaddr_storage& from, socklen_t from_len, std::uint8_t* data,
                                        std::size_t len, std::uint64_t received) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen);
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    if (!server_cred) return nullptr;
    std::uint8_t out[256];
    std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
    std::uint8_t unused;
    random_bytes(&unused, 1);
    auto n = ngtcp2_pkt_write_version_negotiation(out, sizeof out, unused, vc.scid, vc.scidlen, vc.dcid, vc.dcidlen,
                                                  versions, 1);
    if (n > 0) send(from, from_len, out, static_cast<std::size_t>(n));
    return nullptr;
  }
  if (rv != 0) return nullptr;
  std::shared_ptr<Conn> c;
  {
    std::lock_guard core_lock(mutex);
    auto key = std::string_view(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
    if (auto it = by_cid.find(key); it != by_cid.end()) c = it->second;
  }
  std::unique_lock<std::mutex> lock;
  if (c) {
    lock = std::unique_lock(c->mutex);
  } else if (vc.version != 0) {
    c = accept_initial(from, from_len, data, len, lock);
    if (!c) return nullptr;
  } else {
    // A stateless reset carries random bytes where a connection ID would be, so it never
    // matches one: offer the packet to the connections with that peer, whose reset token
    // recognises it. Without this the reset is answered with a reset of our own.
    if (is_stateless_reset(from, from_len, data, len)) return nullptr;
    // A short-header packet for a connection we do not know: tell the peer with a stateless
    // reset, smaller than the packet so that two endpoints cannot loop.
    if (len < 43 || vc.dcidlen != kCidLen) return nullptr;
    ngtcp2_cid cid;
    ngtcp2_cid_init(&cid, vc.dcid, vc.dcidlen);
    std::uint8_t token[NGTCP2_STATELESS_RESET_TOKENLEN];
    if (ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret.data(), reset_secret.size(), &cid) != 0) {
      return nullptr;
    }
    std::uint8_t out[64];
    std::uint8_t rand[32];
    std::size_t randlen = std::min<std::size_t>(sizeof rand, len - 1 - NGTCP2_STATELESS_RESET_TOKENLEN);
    random_bytes(rand, randlen);
    auto n = ngtcp2_pkt_write_stateless_reset(out, sizeof out, token, rand, randlen);
    if (n > 0) send(from, from_len, out, static_cast<std::size_t>(n));
    return nullptr;
  }
  if (c->error || !c->conn) {
    if (!c->close_packet.empty() && c->close_resends < kMaxCloseResends) {
      ++c->close_resends;
      send(c->remote_sa, c->remote_len, c->close_packet.data(), c->close_packet.size());
    }
    return nullptr;
  }
  ngtcp2_path path = c->path;
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(&from));
  path.remote.addrlen = from_len;
  ngtcp2_pkt_info pi{};
  rv = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, len, received);
  if (rv != 0) {
    on_ngtcp2_error(*c, rv);
    return nullptr;
  }
  // The peer may have moved: answer where it now is.
  c->remote_sa = from;
  c->remote_len = from_len;
  c->path.remote.addrlen = from_len;
  if (c->server && c->established && !c->announced) {
    c->announced = true;
    bool refused = false;
    {
      std::lock_guard core_lock(mutex);
      refused = closed || accept_queue.size() >= config.max_pending_accepts;
      if (!refused) {
        accept_queue.push_back(c);
        accept_waiters.wake_one();
      }
    }
    if (refused) {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_default(&ccerr);
      ngtcp2_connection_close_error_set_transport_error(&ccerr, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
      fail(*c, ConnectionError::locally_closed(), &ccerr);
      return nullptr;
    }
  }
  if (c->dirty) return nullptr;  // already waiting for the batch's end
  c->dirty = true;
  return c;
}

bool Core::is_stateless_reset(const sockaddr_storage& from, socklen_t from_len, const std::uint8_t* data,
                              std::size_t len) {
  if (len < NGTCP2_STATELESS_RESET_TOKENLEN + 5) return false;
  std::vector<std::shared_ptr<Conn>> all;
  {
    std::lock_guard core_lock(mutex);
    all.assign(conns.begin(), conns.end());
  }
  for (const auto& c : all) {
    std::lock_guard lock(c->mutex);
    if (!c->conn || c->error || c->remote_len != from_len || std::memcmp(&c->remote_sa, &from, from_len) != 0) {
      continue;
    }
    ngtcp2_path path = c->path;
    ngtcp2_pkt_info pi{};
    const int rv = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, len, now_ns());
    if (rv == NGTCP2_ERR_DRAINING && c->stateless_reset) {
      on_ngtcp2_error(*c, rv);
      return true;
    }
    // Anything else is a packet this connection cannot decrypt, which it discards: a forged one
    // must not end it.
  }
  return false;
}

void Core::on_ngtcp2_error(Conn& c, int rv) {
  switch (rv) {
    case NGTCP2_ERR_DRAINING: {
      if (c.stateless_reset) {
        fail(c, ConnectionError::reset(), nullptr);
        return;
      }
      ngtcp2_connection_close_error ccerr;
      ngtcp2_conn_get_connection_close_error(c.conn, &ccerr);
      std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
      if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
        fail(c, ConnectionError::application_closed(ccerr.error_code, std::move(reason)), nullptr);
      } else {
        fail(c, ConnectionError::connection_closed(ccerr.error_code, std::move(reason)), nullptr);
      }
      return;
    }
    case NGTCP2_ERR_IDLE_CLOSE:
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      fail(c, ConnectionError::timed_out(), nullptr);
      remove(c);
      return;
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
      fail(c, ConnectionError::version_mismatch(), nullptr);
      remove(c);
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      fail(c, ConnectionError::transport_error(ngtcp2_strerror(rv)), nullptr);
      remove(c);
      return;
    case NGTCP2_ERR_CLOSING:
      return;
    default: {
      ngtcp2_connection_close_error ccerr;
      ngtcp2_connection_close_error_default(&ccerr);
      if (rv == NGTCP2_ERR_CRYPTO) {
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(c.conn),
                                                                    nullptr, 0);
      } else {
        ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
      }
      fail(c, ConnectionError::transport_error(ngtcp2_strerror(rv)), &ccerr);
      return;
    }
  }
}

void Core::wake_everything(Conn& c) {
  c.handshake_waiters.wake_all();
  c.accept_waiters.wake_all();
  c.open_waiters.wake_all();
  for (auto& [id, s] : c.streams) {
    s->readers.wake_all();
    s->writers.wake_all();
  }
  for (auto& s : c.incoming_bidi) {
    s->readers.wake_all();
    s->writers.wake_all();
  }
}

void Core::close_locally(Conn& c, const ngtcp2_connection_close_error& close) {
  if (!c.conn || c.error) return;
  std::uint64_t at = 0;
  if (!c.send_queue.empty()) {
    // An answer written just before may be held by the pacer. It goes out now, as it would a
    // moment later: in a pass timed a probe time-out ahead, past the pacer's next slot (the
    // pacer spreads a congestion window over less than a round trip; the time-out adds the
    // round trip's variation and the peer's acknowledgement delay). The connection ends right
    // after, so no timer or round-trip sample keeps that time.
    at = now_ns() + ngtcp2_conn_get_pto(c.conn);
    if (write_pass(c, at) == 0) return;
  }
  fail(c, ConnectionError::locally_closed(), &close, at);
}

void Core::fail(Conn& c, ConnectionError error, const ngtcp2_connection_close_error* close, std::uint64_t at) {
  if (c.error) return;
  c.error = std::move(error);
  handshake_done(c);
  if (close && c.conn && !ngtcp2_conn_is_in_draining_period(c.conn) && !ngtcp2_conn_is_in_closing_period(c.conn)) {
    std::uint8_t out[kMaxPacket];
    ngtcp2_pkt_info pi{};
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    auto n = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, out, sizeof out, close, at ? at : now_ns());
    if (n > 0) {
      c.close_packet.assign(out, out + n);
      send(c.remote_sa, c.remote_len, out, static_cast<std::size_t>(n));
    }
  }
  wake_everything(c);
  // Stay known for three probe time-outs so late packets are answered or ignored quietly; longer
  // does no harm, so the deadline is rounded up and the connections that close together are
  // forgotten in one timer pass.
  // The deadline replaces the engine's (loss recovery, acknowledgement delay): those end with the
  // engine, and a wake-up for one of them would only find the connection closing.
  if (c.conn) {
    c.close_deadline = (now_ns() + 3 * ngtcp2_conn_get_pto(c.conn) + kCloseGrain - 1) / kCloseGrain * kCloseGrain;
    disarm_timer(c);
    arm_timer(c, c.close_deadline);
  }
  // Meanwhile only the close packet kept above is sent: ngtcp2's and GnuTLS's state (a few
  // hundred KiB) goes now rather than at the end of that period.
  drop_engine(c);
}

void Core::drop_engine(Conn& c) {
  if (c.conn) {
    ngtcp2_conn_del(c.conn);
    c.conn = nullptr;
    c.memory.release();
  }
  if (c.tls) {
    gnutls_deinit(c.tls);
    c.tls = nullptr;
  }
}

void Core::remove(Conn& c) {
  handshake_done(c);
  {
    std::lock_guard core_lock(mutex);
    for (auto& key : c.cids) by_cid.erase(key);
    std::erase_if(accept_queue, [&](const auto& p) { return p.get() == &c; });
    // By key, not by a walk over every connection: each handshake ends in a removal.
    if (auto self = c.self.lock()) conns.erase(self);
  }
  c.cids.clear();
  c.removed = true;
  disarm_timer(c);
  drop_engine(c);
  if (!c.error) c.error = ConnectionError::locally_closed();
  wake_everything(c);
  c.send_queue.clear();
}

void Core::arm_timer(Conn& c, std::uint64_t at) {
  std::lock_guard lock(timer_mutex);
  // A deadline set earlier stays: when it passes, the next one is set from there. Moving it later
  // each pass would cost a tree update every time.
  if (c.timer_at != 0) {
    if (c.timer_at <= at) return;
    deadlines.erase({c.timer_at, &c});
  }
  c.timer_at = at;
  deadlines.emplace(std::pair{at, &c}, c.self);
  if (timer_armed == 0 || at < timer_armed) set_timer(at);
}

void Core::disarm_timer(Conn& c) {
  std::lock_guard lock(timer_mutex);
  if (c.timer_at != 0) deadlines.erase({c.timer_at, &c});
  c.timer_at = 0;
  // The endpoint timer stays as it is: firing with nothing due costs less than re-arming.
}

void Core::set_timer(std::uint64_t at) {
  timer_armed = at;
  const std::uint64_t round = ++timer_round;
  std::uint64_t now = now_ns();
  timer.expires_after(std::chrono::nanoseconds(at > now ? at - now : 0));
  timer.async_wait([weak = weak_from_this(), round](boost::system::error_code ec) {
    if (ec) return;
    if (auto core = weak.lock()) core->on_timers(round);
  });
}

void Core::on_timers(std::uint64_t round) {
  EndpointPass pass;
  std::vector<std::shared_ptr<Conn>> due;
  {
    std::lock_guard lock(timer_mutex);
    // A firing that a newer arm overtook leaves that arm alone.
    if (round == timer_round) timer_armed = 0;
    const std::uint64_t now = now_ns();
    while (!deadlines.empty() && deadlines.begin()->first.first <= now) {
      auto node = deadlines.extract(deadlines.begin());
      if (auto c = node.mapped().lock()) {
        c->timer_at = 0;
        due.push_back(std::move(c));
      }
    }
  }
  for (auto& c : due) {
    std::lock_guard lock(c->mutex);
    on_timer(c);
  }
  std::lock_guard lock(timer_mutex);
  if (timer_armed == 0 && !deadlines.empty()) set_timer(deadlines.begin()->first.first);
}

void Core::on_timer(const std::shared_ptr<Conn>& c) {
  if (c->removed) return;
  std::uint64_t now = now_ns();
  if (c->error) {
    if (now < c->close_deadline) {
      arm_timer(*c, c->close_deadline);
    } else {
      remove(*c);
    }
    return;
  }
  if (ngtcp2_conn_get_expiry(c->conn) <= now) {
    int rv = ngtcp2_conn_handle_expiry(c->conn, now);
    if (rv != 0) {
      on_ngtcp2_error(*c, rv);
      return;
    }
  }
  flush(*c);
}

void Core::queue_send(Conn& c, const std::shared_ptr<Stream>& s) {
  if (s->queued || s->blocked || !s->has_unsent()) return;
  s->queued = true;
  c.send_queue.push_back(s);
}

void Core::flush(Conn& c) {
  c.dirty = false;
  for (bool again = true;; again = false) {
    if (!c.conn || c.error) return;
    const std::uint64_t expiry = write_pass(c, now_ns());
    if (expiry == 0) return;
    // A deadline that passed while the pass ran (a handshake's end has one: its old keys and
    // packets are dropped) is handled here, once, instead of through a timer that fires at once.
    const std::uint64_t now = now_ns();
    if (again && expiry <= now) {
      if (int rv = ngtcp2_conn_handle_expiry(c.conn, now); rv != 0) {
        on_ngtcp2_error(c, rv);
        return;
      }
      continue;
    }
    if (expiry != UINT64_MAX) arm_timer(c, expiry);
    return;
  }
}

std::uint64_t Core::write_pass(Conn& c, std::uint64_t now) {
  // Packets of one pass go out together: equal-size runs in one system call each.
  // A pass runs to its end on one thread, so each thread keeps one buffer for every
  // connection: nothing allocated or faulted in per connection or per pass.
  thread_local Bytes gso_buffer(kMaxPacket * kMaxBatch);
  std::size_t used = 0;
  std::size_t segment = 0;
  auto send_pending = [&] {
    if (used > 0) send_segments(c.remote_sa, c.remote_len, gso_buffer.data(), used, segment);
    used = 0;
    segment = 0;
  };
  std::size_t max_payload = ngtcp2_conn_get_max_tx_udp_payload_size(c.conn);
  std::size_t burst = std::max(kMinBurst, ngtcp2_conn_get_send_quantum(c.conn) / max_payload);
  std::size_t sent_packets = 0;
  ngtcp2_pkt_info pi{};
  bool ran_dry = false;  // ngtcp2 had nothing more to send (the pass was not cut short)
  // The stream being sent, kept from packet to packet: copying its handle for each packet cost
  // two atomic operations on a count that the reading thread touches too.
  std::shared_ptr<Stream> s;
  while (sent_packets < burst) {
    Stream* next = nullptr;
    while (!c.send_queue.empty()) {
      Stream& front = *c.send_queue.front();
      if (!front.blocked && !front.gone && front.has_unsent() && !front.stop_code) {
        next = &front;
        break;
      }
      front.queued = false;
      c.send_queue.pop_front();
    }
    if (next != s.get()) s = next ? c.send_queue.front() : nullptr;
    std::array<ngtcp2_vec, 16> vecs;
    std::size_t nvec = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    std::int64_t sid = -1;
    if (s) {
      sid = s->id;
      std::uint64_t off = s->acked;
      for (auto& chunk : s->chunks) {
        if (nvec == vecs.size()) break;
        std::uint64_t end = off + chunk.size();
        if (end > s->sent) {
          std::size_t skip = s->sent > off ? static_cast<std::size_t>(s->sent - off) : 0;
          vecs[nvec++] = ngtcp2_vec{chunk.data() + skip, chunk.size() - skip};
        }
        off = end;
      }
      bool all = nvec == 0 || off == s->written;
      if (s->fin_queued && all) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize accepted = -1;
    std::uint8_t* out = gso_buffer.data() + used;
    auto n = ngtcp2_conn_writev_stream(c.conn, nullptr, &pi, out, kMaxPacket, &accepted, flags, sid,
                                       nvec ? vecs.data() : nullptr, nvec, now);
    if (s && accepted >= 0) {
      s->sent += static_cast<std::uint64_t>(accepted);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->written) s->fin_sent = true;
      if (!s->has_unsent()) {
        s->queued = false;
        std::erase(c.send_queue, s);
      } else if (c.send_queue.size() > 1) {
        // Round robin between streams (a stream queued alone stays where it is).
        std::erase(c.send_queue, s);
        c.send_queue.push_back(s);
      }
    }
    if (n == NGTCP2_ERR_WRITE_MORE) continue;
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
      s->blocked = true;
      s->queued = false;
      std::erase(c.send_queue, s);
      continue;
    }
    if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      // Shut without our doing: the peer asked us to stop sending.
      if (!s->write_done && !s->stop_code) s->stop_code = 0;
      s->writers.wake_all();
      s->queued = false;
      std::erase(c.send_queue, s);
      continue;
    }
    if (n < 0) {
      send_pending();
      on_ngtcp2_error(c, static_cast<int>(n));
      return 0;
    }
    if (n == 0) {
      ran_dry = true;
      break;
    }
    auto size = static_cast<std::size_t>(n);
    if (segment != 0 && size > segment) {
      // Larger than the run so far: it starts a run of its own.
      std::uint8_t packet[kMaxPacket];
      std::memcpy(packet, out, size);
      send_pending();
      std::memcpy(gso_buffer.data(), packet, size);
    }
    if (segment == 0) segment = size;
    used += size;
    ++sent_packets;
    // A shorter packet ends a run; so does a full buffer.
    if (size < segment || used + kMaxPacket > gso_buffer.size()) send_pending();
  }
  send_pending();
  // The expiry counts the pacing delay after this pass's packets, which only matters when there
  // is more to send: a pass that ran dry waits for the other deadlines (an acknowledgement or a
  // write starts the next pass, which the pacing delay then holds back if it is still running).
  // Otherwise each flight would cost a timer wake-up that finds nothing to send.
  const std::uint64_t unpaced = ngtcp2_conn_get_expiry(c.conn);
  ngtcp2_conn_update_pkt_tx_time(c.conn, now);
  std::uint64_t expiry = ran_dry ? unpaced : ngtcp2_conn_get_expiry(c.conn);
  if (sent_packets == burst) expiry = std::min(expiry, now + 1'000'000);
  return expiry;
}

std::shared_ptr<Stream> Core::new_stream(Conn& c, std::int64_t id) {
  auto s = std::make_shared<Stream>();
  s->id = id;
  c.streams[id] = s;
  if (peer_opened(c, id) && !ngtcp2_is_bidi_stream(id)) {
    // We never write on a peer's unidirectional stream.
    s->write_done = true;
  }
  return s;
}

void Core::consumed(Conn& c, Stream& s, std::size_t n) {
  if (!c.conn || c.error || n == 0) return;
  if (!s.gone) ngtcp2_conn_extend_max_stream_offset(c.conn, s.id, n);
  ngtcp2_conn_extend_max_offset(c.conn, n);
}

void setup_tls(Core& core, Conn& c, const std::string& server_name) {
  if (gnutls_init(&c.tls, c.server ? GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET : GNUTLS_CLIENT) != 0) {
    c.tls = nullptr;
    throw EndpointError(EndpointError::Fault::TlsSession);
  }
  bool ok = gnutls_priority_set(c.tls, core.priority) == 0;
  if (c.server) {
    ok = ok && ngtcp2_crypto_gnutls_configure_server_session(c.tls) == 0;
    ok = ok && gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, core.server_cred) == 0;
  } else {
    ok = ok && ngtcp2_crypto_gnutls_configure_client_session(c.tls) == 0;
    ok = ok && gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, core.client_cred) == 0;
    if (ok && !server_name.empty()) {
      ok = gnutls_server_name_set(c.tls, GNUTLS_NAME_DNS, server_name.data(), server_name.size()) == 0;
    }
  }
  if (!ok) throw EndpointError(EndpointError::Fault::TlsSession);
  gnutls_session_set_ptr(c.tls, &c.ref);
  ngtcp2_conn_set_tls_native_handle(c.conn, c.tls);
}

}  // namespace platform::quic::detail
