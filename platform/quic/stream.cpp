// Connection handles and streams: what the application awaits.
#include "platform/quic/internal.hpp"

#include "platform/async/time.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstring>

namespace platform::quic {

using detail::Conn;
using detail::ConnOwner;
using detail::Core;
using detail::Stream;
namespace asio = boost::asio;

namespace {

// Lets coroutines write, read, open and accept streams on a connection whose state is guarded by
// its mutex. Writes copy data into chunks and queue them on the core; reads take bytes from the
// stream's buffer and return flow-control credit. The waiting loops check the state under the
// lock, release it, wait for a condition that mirrors those checks, and then check again, since
// the state may have changed. Destroying a handle ends its half of the stream. throw_write expects
// write_failed to be true and reports a lost connection before a stop by the peer, and that before
// a closed stream.
[[noreturn]] void throw_write(const Conn& c, const Stream& s) {
  if (c.error) throw_with_cause(WriteError::connection_lost(*c.error));
  if (s.stop_code) throw WriteError::stopped(*s.stop_code);
  throw WriteError::closed_stream();
}

// Call with the connection's mutex held. A queued FIN counts as failure, so a write or a second
// finish() after finish() throws closed_stream.
bool write_failed(const Conn& c, const Stream& s) {
  return c.error || s.stop_code || s.write_done || s.fin_queued || (s.gone && !s.fin_sent);
}

// Gives back buffer space at the front once half of it has been read.
void compact(Stream& s) {
  if (s.rhead == s.rbuf.size()) {
    s.rbuf.clear();
    s.rhead = 0;
  } else if (s.rhead > (64u << 10) && s.rhead * 2 > s.rbuf.size()) {
    // Waiting until more than half is read means fewer bytes are moved than were consumed. With
    // 200 KiB in the buffer, nothing moves at 100 KiB read; at 101 KiB the remaining 99 KiB move
    // down.
    s.rbuf.erase(s.rbuf.begin(), s.rbuf.begin() + static_cast<std::ptrdiff_t>(s.rhead));
    s.rhead = 0;
  }
}

// Gives the peer credit for every readable byte not credited yet; true when there was any.
bool credit_all(Core& core, Conn& c, Stream& s) {
  // `credited` counts readable bytes whose credit has already gone back, so it must never exceed
  // readable().
  std::size_t fresh = s.readable() - s.credited;
  core.consumed(c, s, fresh);
  s.credited += fresh;
  return fresh > 0;
}

// Drops `n` readable bytes from the front, giving credit for those not credited yet.
void take_front(Core& core, Conn& c, Stream& s, std::size_t n) {
  // Uses the old `credited`, so it comes before the update below. With 30 bytes credited, taking
  // 50 returns credit for 20 and leaves 0; taking 10 returns none and leaves 20.
  core.consumed(c, s, n > s.credited ? n - s.credited : 0);
  s.credited = s.credited > n ? s.credited - n : 0;
  s.rhead += n;
  compact(s);
}

// `timed_out` refers to a variable of the caller, which must outlive this coroutine. Other
// exceptions from `body` pass through without setting it.
template <class T>
asio::awaitable<T> bounded(Duration limit, asio::awaitable<T> body, bool& timed_out) {
  std::exception_ptr failure;
  // Declared before `op` so that the clock outlives the operation that uses it.
  auto clock = platform::async::steady_clock();
  auto op = platform::async::timeout(*clock, limit, std::move(body));
  try {
    co_return co_await std::move(op);
  } catch (const platform::async::TimedOut&) {
    timed_out = true;
    failure = std::current_exception();
  }
  std::rethrow_exception(failure);
}

// Runs a wait of the sending side for at most `limit`; running out of time is WriteError TimedOut.
asio::awaitable<void> bounded_write(Duration limit, asio::awaitable<void> body) {
  bool timed_out = false;
  std::exception_ptr failure;
  auto op = bounded(limit, std::move(body), timed_out);
  try {
    co_await std::move(op);
  } catch (...) {
    failure = std::current_exception();
  }
  // On a timeout `failure` is set as well, so the flag has to be tested first.
  if (timed_out) throw WriteError::timed_out();
  if (failure) std::rethrow_exception(failure);
}

// Returns once all of `data` is queued, not when it is acknowledged; delivered_body waits for
// that. The span is not copied up front, so the caller's bytes must stay valid until the write
// ends. Empty data returns at once, without looking at the stream's state.
asio::awaitable<void> write_body(std::shared_ptr<ConnOwner> owner, std::shared_ptr<Stream> s,
                                 std::span<const std::uint8_t> data) {
  auto& core = owner->core;
  auto& c = owner->conn;
  std::size_t pos = 0;
  while (pos < data.size()) {
    {
      std::lock_guard lock(c->mutex);
      // Tested on every pass, so a write can throw after part of the data has been queued.
      if (write_failed(*c, *s)) throw_write(*c, *s);
      std::size_t limit = core->config.send_buffer;
      // Bytes count against the buffer until they are acknowledged, not merely until they are
      // sent. With a limit of 1000, 5000 written and 4300 acknowledged, 700 are buffered and 300
      // more fit.
      std::size_t buffered = static_cast<std::size_t>(s->written - s->acked);
      if (buffered < limit) {
        std::size_t room = limit - buffered;
        while (room > 0 && pos < data.size()) {
          std::size_t n = std::min({room, data.size() - pos, detail::kChunk});
          // The bytes are copied here, and `n` is at most kChunk, as take_chunk needs to stay
          // within the chunk's capacity.
          s->chunks.push_back(core->take_chunk(data.data() + pos, n));
          s->written += n;
          pos += n;
          room -= n;
        }
        core->queue_send(*c, s);
        core->flush(*c);
        continue;
      }
    }
    // Waits for a quarter of the buffer (or the rest of the data), not for every freed chunk.
    std::size_t limit = core->config.send_buffer;
    // With a limit of 4096 and 10000 bytes to go, this waits for 1024 free bytes, that is, until
    // at most 3072 are buffered. The minimum of 1 keeps a full buffer from satisfying the wait,
    // which would make the loop spin.
    std::size_t want = std::max<std::size_t>(1, std::min(data.size() - pos, limit / 4));
    // The raw pointers stay valid because this coroutine's frame holds `owner` and `s` for as long
    // as it waits.
    auto wait = detail::wait_until(owner, &c->mutex, &s->writers, [raw = s.get(), conn = c.get(), limit, want] {
      return write_failed(*conn, *raw) || raw->written - raw->acked + want <= limit;
    });
    co_await std::move(wait);
  }
}

asio::awaitable<void> delivered_body(std::shared_ptr<ConnOwner> owner, std::shared_ptr<Stream> s) {
  auto& c = owner->conn;
  for (;;) {
    {
      std::lock_guard lock(c->mutex);
      // Comes before the error checks: once everything written is acknowledged, a later connection
      // loss does not turn delivery into a failure. A queued FIN is no obstacle, so this can be
      // awaited after finish().
      if (s->acked >= s->written) co_return;
      if (c->error) throw_with_cause(WriteError::connection_lost(*c->error));
      if (s->stop_code) throw WriteError::stopped(*s->stop_code);
      if (s->gone) throw WriteError::closed_stream();
    }
    auto wait = detail::wait_until(owner, &c->mutex, &s->writers, [raw = s.get(), conn = c.get()] {
      return raw->acked >= raw->written || conn->error || raw->stop_code || raw->gone;
    });
    co_await std::move(wait);
  }
}

asio::awaitable<Bytes> read_exact_body(std::shared_ptr<ConnOwner> owner, std::shared_ptr<Stream> s, std::size_t n) {
  auto& core = owner->core;
  auto& c = owner->conn;
  for (;;) {
    {
      std::lock_guard lock(c->mutex);
      // Credit goes back only as this read takes bytes.
      s->auto_credit.reset();
      if (s->read_done) throw ReadError::closed_stream();
      // Buffered bytes are served before a reset, FIN or connection error is reported. With 10
      // bytes and a FIN received, read_exact(4) succeeds twice, and a third call throws
      // finished_early with 2 bytes left in the buffer.
      if (s->readable() >= n) {
        auto first = s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rhead);
        Bytes out(first, first + static_cast<std::ptrdiff_t>(n));
        take_front(*core, *c, *s, n);
        core->flush(*c);
        co_return out;
      }
      if (s->reset_code) throw ReadError::reset(*s->reset_code);
      if (s->fin_received) throw ReadError::finished_early();
      if (c->error) throw_with_cause(ReadError::connection_lost(*c->error));
    }
    auto wait = detail::wait_until(owner, &c->mutex, &s->readers, [raw = s.get(), conn = c.get(), n] {
      return raw->read_done || raw->readable() >= n || raw->reset_code || raw->fin_received || conn->error;
    });
    co_await std::move(wait);
  }
}

// The bytes stay in the stream's buffer until the end (credit goes back as they arrive, in the
// receive path), so the answer lands in a buffer sized once and is handed over without a copy.
asio::awaitable<Bytes> read_to_end_body(std::shared_ptr<ConnOwner> owner, std::shared_ptr<Stream> s,
                                        std::size_t limit) {
  auto& core = owner->core;
  auto& c = owner->conn;
  {
    std::lock_guard lock(c->mutex);
    if (!s->read_done && s->readable() <= limit) {
      if (s->rhead > 0) {
        // Moves the unread bytes to the front, so that the buffer itself can become the result.
        s->rbuf.erase(s->rbuf.begin(), s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rhead));
        s->rhead = 0;
      }
      s->rbuf.reserve(std::min(limit, detail::kFirstReserve));
    }
  }
  for (;;) {
    {
      std::lock_guard lock(c->mutex);
      s->auto_credit.reset();
      if (s->read_done) throw ReadError::closed_stream();
      // Exactly `limit` bytes are still accepted. The excess is noticed before the FIN is looked
      // at, so an answer that is complete but too long fails too.
      if (s->readable() > limit) {
        s->read_done = true;
        // Returns the credit still owed for the bytes being discarded; this has to happen before
        // the buffer is reset.
        take_front(*core, *c, *s, s->readable());
        s->rbuf = {};
        s->rhead = 0;
        if (c->conn && !c->error && !s->gone) ngtcp2_conn_shutdown_stream_read(c->conn, s->id, 0);
        core->flush(*c);
        throw ReadError::too_long();
      }
      // The bytes stay in the buffer although their credit has gone back; `credited` records that,
      // so take_front does not return it twice.
      if (credit_all(*core, *c, *s)) core->flush(*c);
      if (s->reset_code) throw ReadError::reset(*s->reset_code);
      // Tested before the connection error: an answer that arrived whole is returned even if the
      // connection has been lost since.
      if (s->fin_received) {
        s->read_done = true;
        Bytes out;
        // The buffer can be handed over whole only if no bytes at its front were already read.
        if (s->rhead == 0) {
          out = std::move(s->rbuf);
        } else {
          out.assign(s->rbuf.begin() + static_cast<std::ptrdiff_t>(s->rhead), s->rbuf.end());
        }
        s->rbuf = {};
        s->rhead = 0;
        s->credited = 0;
        // A small answer does not keep the whole reservation.
        if (out.capacity() - out.size() > out.size() + 4096) out.shrink_to_fit();
        co_return out;
      }
      if (c->error) throw_with_cause(ReadError::connection_lost(*c->error));
      // Set under the same lock as the checks above and cleared again on the next pass, so it is
      // on only around the wait.
      s->auto_credit = limit;
    }
    auto wait = detail::wait_until(owner, &c->mutex, &s->readers, [raw = s.get(), conn = c.get()] {
      // Bytes credited on arrival raise both counts together and do not end the wait.
      return raw->read_done || raw->readable() > raw->credited || raw->reset_code || raw->fin_received ||
             conn->error;
    });
    co_await std::move(wait);
  }
}

}  // namespace

namespace detail {

// Reused chunks keep the send path off fresh memory: no allocation, no page faults per chunk.
Bytes Core::take_chunk(const std::uint8_t* data, std::size_t n) {
  Bytes chunk;
  {
    std::lock_guard lock(spare_mutex);
    if (!spare_chunks.empty()) {
      chunk = std::move(spare_chunks.back());
      spare_chunks.pop_back();
    }
  }
  if (chunk.capacity() < kChunk) chunk.reserve(kChunk);
  // Runs after the lock is dropped, so spare_mutex is not held during the copy. Whatever a reused
  // chunk held before is replaced.
  chunk.assign(data, data + n);
  return chunk;
}

void Core::give_chunk(Bytes chunk) {
  if (chunk.capacity() != kChunk) return;
  std::lock_guard lock(spare_mutex);
  // Keeps at most one send buffer's worth of spare chunks, however many streams give them back.
  if (spare_chunks.size() < config.send_buffer / kChunk) spare_chunks.push_back(std::move(chunk));
}

}  // namespace detail

SendStream::SendStream(std::shared_ptr<ConnOwner> owner, std::shared_ptr<Stream> stream)
    : owner_(std::move(owner)), stream_(std::move(stream)) {}

SendStream& SendStream::operator=(SendStream&& other) noexcept {
  if (this != &other) {
    // Takes over the old handles, and its destructor finishes the old stream at the end of this
    // block. Plain assignment would drop them without queuing a FIN.
    SendStream dropped(std::move(*this));
    owner_ = std::move(other.owner_);
    stream_ = std::move(other.stream_);
  }
  return *this;
}

// Dropping the handle ends the stream normally, even after a write that failed halfway. To tell
// the peer that the data is incomplete, call reset() first.
SendStream::~SendStream() {
  if (!owner_ || !stream_) return;
  auto& core = owner_->core;
  auto& c = *owner_->conn;
  std::lock_guard lock(c.mutex);
  if (c.conn && !c.error && !stream_->fin_queued && !stream_->write_done && !stream_->gone) {
    stream_->fin_queued = true;
    core->queue_send(c, stream_);
    core->flush(c);
  }
}

std::int64_t SendStream::id() const { return stream_->id; }

// `limit` covers the whole write, not each wait. After a timeout, the part already queued remains
// queued.
asio::awaitable<void> SendStream::write_all(std::span<const std::uint8_t> data, Duration limit) {
  auto op = bounded_write(limit, write_body(owner_, stream_, data));
  co_await std::move(op);
}

asio::awaitable<void> SendStream::delivered(Duration limit) {
  auto op = bounded_write(limit, delivered_body(owner_, stream_));
  co_await std::move(op);
}

void SendStream::finish() {
  auto& core = owner_->core;
  auto& c = *owner_->conn;
  std::lock_guard lock(c.mutex);
  if (write_failed(c, *stream_)) throw_write(c, *stream_);
  // From here on write_failed is true, so nothing can be written behind the FIN.
  stream_->fin_queued = true;
  core->queue_send(c, stream_);
  core->flush(c);
}

void SendStream::reset(std::uint64_t code) {
  auto& core = owner_->core;
  auto& c = *owner_->conn;
  std::lock_guard lock(c.mutex);
  if (stream_->write_done) return;
  // Set even when the connection is already lost, so that later writes fail and a second reset()
  // does nothing. It also keeps the destructor from queuing a FIN.
  stream_->write_done = true;
  if (c.conn && !c.error && !stream_->gone) {
    ngtcp2_conn_shutdown_stream_write(c.conn, stream_->id, code);
    core->flush(c);
  }
}

RecvStream::RecvStream(std::shared_ptr<ConnOwner> owner, std::shared_ptr<Stream> stream)
    : owner_(std::move(owner)), stream_(std::move(stream)) {}

RecvStream& RecvStream::operator=(RecvStream&& other) noexcept {
  if (this != &other) {
    // Its destructor stops reading the old stream, as dropping the handle would.
    RecvStream dropped(std::move(*this));
    owner_ = std::move(other.owner_);
    stream_ = std::move(other.stream_);
  }
  return *this;
}

RecvStream::~RecvStream() {
  if (!owner_ || !stream_) return;
  auto& core = owner_->core;
  auto& c = *owner_->conn;
  std::lock_guard lock(c.mutex);
  auto& s = *stream_;
  // A read_to_end that returned its bytes or threw too_long has already settled the stream.
  if (s.read_done) return;
  s.read_done = true;
  take_front(*core, c, s, s.readable());
  s.rbuf = {};
  s.rhead = 0;
  // After a FIN or a reset the peer sends nothing more, so there is nothing to stop.
  if (c.conn && !c.error && !s.gone && !s.fin_received && !s.reset_code) {
    ngtcp2_conn_shutdown_stream_read(c.conn, s.id, 0);
  }
  core->flush(c);
}

std::int64_t RecvStream::id() const { return stream_->id; }

// Not a coroutine itself: the shared pointers are copied at the call, so the returned operation
// does not depend on this handle.
asio::awaitable<Bytes> RecvStream::read_exact(std::size_t n) { return read_exact_body(owner_, stream_, n); }

asio::awaitable<Bytes> RecvStream::read_to_end(std::size_t limit) { return read_to_end_body(owner_, stream_, limit); }

Connection::Connection(std::shared_ptr<ConnOwner> owner) : owner_(std::move(owner)) {}

SocketAddress Connection::remote_address() const {
  std::lock_guard lock(owner_->conn->mutex);
  return detail::from_sockaddr(owner_->conn->remote_sa);
}

asio::awaitable<void> Connection::handshake() {
  // The copy in the frame keeps the connection's state alive if this handle is destroyed during
  // the wait.
  auto owner = owner_;
  auto* c = owner->conn.get();
  for (;;) {
    {
      std::lock_guard lock(c->mutex);
      // Tested first, so a connection that was established and then lost still returns normally
      // here.
      if (c->established) co_return;
      if (c->error) throw *c->error;
    }
    auto wait = detail::wait_until(owner, &c->mutex, &c->handshake_waiters, [c] { return c->established || c->error; });
    co_await std::move(wait);
  }
}

namespace {

// Opens a stream of the given kind once the peer grants one.
asio::awaitable<std::shared_ptr<Stream>> open_body(std::shared_ptr<ConnOwner> owner, bool bidi) {
  auto& core = owner->core;
  auto* c = owner->conn.get();
  auto left = [c, bidi] {
    return bidi ? ngtcp2_conn_get_streams_bidi_left(c->conn) : ngtcp2_conn_get_streams_uni_left(c->conn);
  };
  for (;;) {
    {
      std::lock_guard lock(c->mutex);
      if (c->error) throw *c->error;
      // left() passes c->conn to ngtcp2, so it is evaluated only once there is no error and the
      // handshake is done. The wait condition below keeps the same order.
      if (c->established && left() > 0) {
        std::int64_t id = 0;
        int rv = bidi ? ngtcp2_conn_open_bidi_stream(c->conn, &id, nullptr)
                      : ngtcp2_conn_open_uni_stream(c->conn, &id, nullptr);
        if (rv == 0) {
          // Passes the wake-up on: with two streams left and two callers waiting, the first takes
          // one and wakes the second.
          if (left() > 0) c->open_waiters.wake_one();
          co_return core->new_stream(*c, id);
        }
      }
    }
    auto wait =
        detail::wait_until(owner, &c->mutex, &c->open_waiters, [c, left] { return c->error || (c->established && left() > 0); });
    co_await std::move(wait);
  }
}

asio::awaitable<std::shared_ptr<Stream>> open_bounded(std::shared_ptr<ConnOwner> owner, bool bidi, Duration limit) {
  bool timed_out = false;
  std::exception_ptr failure;
  std::shared_ptr<Stream> s;
  auto op = bounded(limit, open_body(owner, bidi), timed_out);
  try {
    s = co_await std::move(op);
  } catch (...) {
    failure = std::current_exception();
  }
  // Turns the timeout into a ConnectionError; other failures of open_body are rethrown unchanged.
  if (timed_out) throw ConnectionError::stream_open_timed_out();
  if (failure) std::rethrow_exception(failure);
  co_return s;
}

}  // namespace

asio::awaitable<BiStream> Connection::open_bi(Duration limit) {
  auto owner = owner_;
  auto s = co_await open_bounded(owner, true, limit);
  // Both halves share one Stream, so each can be dropped on its own without ending the other
  // direction.
  co_return BiStream{SendStream(owner, s), RecvStream(owner, s)};
}

asio::awaitable<SendStream> Connection::open_uni(Duration limit) {
  auto owner = owner_;
  auto s = co_await open_bounded(owner, false, limit);
  co_return SendStream(owner, s);
}

asio::awaitable<BiStream> Connection::accept_bi() {
  auto owner = owner_;
  auto* c = owner->conn.get();
  for (;;) {
    {
      std::lock_guard lock(c->mutex);
      // Streams that arrived before the connection was lost are still handed out; the error is
      // thrown once the queue is empty.
      if (!c->incoming_bidi.empty()) {
        auto s = c->incoming_bidi.front();
        c->incoming_bidi.pop_front();
        if (!c->incoming_bidi.empty()) c->accept_waiters.wake_one();
        // The temporary handles are destroyed while the lock is held. Having been moved from, they
        // are empty, and their destructors return before locking the same mutex.
        co_return BiStream{SendStream(owner, s), RecvStream(owner, s)};
      }
      if (c->error) throw *c->error;
    }
    auto wait = detail::wait_until(owner, &c->mutex, &c->accept_waiters, [c] { return !c->incoming_bidi.empty() || c->error; });
    co_await std::move(wait);
  }
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  auto& core = owner_->core;
  auto& c = *owner_->conn;
  std::lock_guard lock(c.mutex);
  // The first reason stands: closing again, or after a loss, changes nothing.
  if (!c.conn || c.error) return;
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(&ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                      reason.size());
  core->close_locally(c, ccerr);
}

// Empty as long as no error has been recorded. The result is a copy made under the lock.
std::optional<ConnectionError> Connection::close_reason() const {
  std::lock_guard lock(owner_->conn->mutex);
  return owner_->conn->error;
}

}  // namespace platform::quic
