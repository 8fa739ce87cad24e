// Cleartext HTTP/2 with prior knowledge, driven by an nghttp2 server session: one reader per
// connection, one coroutine per request, and writes started by whoever gave the session something
// to send (the reader after each read, a request when it answers), all on the connection's strand.
// Nothing is handed over through the run time's queue on the way: a wake-up of a waiting writer,
// or a timer per write, would let another thread take the connection's next step.
#include "platform/jsonrpc/deadline.hpp"
#include "platform/jsonrpc/server_state.hpp"
#include "platform/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nghttp2/nghttp2.h>

#include <cstring>

namespace platform::jsonrpc::detail {
namespace {

constexpr std::string_view kH2Target = "platform::jsonrpc::h2";
constexpr uint32_t kMaxStreams = 100;
constexpr std::size_t kMaxH2HeaderBytes = 64 * 1024;
constexpr int32_t kWindow = 1 << 20;

// A request's call while it runs on the connection's strand. The call is spawned there directly
// rather than as a task of its own: a task's strand over the connection's strand would be one more
// queue for every step of the call, and the executor of every operation a copy on the heap.
struct RunningCall {
  asio::cancellation_signal signal;
  bool finished = false;
};

// Cancels a stream's running call when destroyed (the stream was reset or closed, or the
// connection ends). The cancellation is posted to the strand, so it never runs inside a callback
// of the session.
class CallCanceller {
 public:
  CallCanceller(asio::any_io_executor strand, std::shared_ptr<RunningCall> call)
      : strand_(std::move(strand)), call_(std::move(call)) {}
  CallCanceller(const CallCanceller&) = delete;
  CallCanceller& operator=(const CallCanceller&) = delete;
  ~CallCanceller() {
    if (!call_ || call_->finished) return;
    asio::post(strand_, [call = call_] {
      if (!call->finished) call->signal.emit(asio::cancellation_type::terminal);
    });
  }

 private:
  asio::any_io_executor strand_;
  std::shared_ptr<RunningCall> call_;
};

struct H2Stream {
  int32_t id = 0;
  HttpRequest request;
  std::size_t header_bytes = 0;
  std::optional<std::string> authority;  // the first :authority
  bool host_echoed = false;              // a "host" field equal to it was seen (and dropped)
  bool too_big = false;
  bool started = false;
  // The response while it is sent: header strings and the body read by the data source.
  std::vector<std::pair<std::string, std::string>> response_headers;
  std::string response_body;
  std::size_t sent = 0;
  bool stop_after = false;
  std::optional<CallCanceller> call;
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> connection, beast::tcp_stream stream)
      : state_(std::move(state)), connection_(std::move(connection)), stream_(std::move(stream)),
        ended_(connection_->strand),
        idle_(connection_->strand, [this] { on_idle(); }),
        write_deadline_(connection_->strand, [this] { on_write_overdue(); }) {}
  ~H2Connection() {
    if (session_) nghttp2_session_del(session_);
  }

  asio::awaitable<void> run(beast::flat_buffer buffer);

 private:
  static H2Connection& self(void* user) { return *static_cast<H2Connection*>(user); }
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t flags, void* user);
  static int on_data(nghttp2_session*, uint8_t flags, int32_t stream_id, const uint8_t* data, size_t len, void* user);
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_close(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user);
  static ssize_t read_body(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void* user);

  bool setup();
  void start_request(const std::shared_ptr<H2Stream>& s);
  void respond(H2Stream& s, HttpResponse response);
  void on_stop();
  // Sends what the session has to send, unless a write is under way (its end sends the rest).
  void flush();
  // Ends the connection: the reader's pending read is cancelled.
  void finish();
  void on_idle();
  void on_write_overdue();

  std::shared_ptr<ServerState> state_;
  std::shared_ptr<Connection> connection_;
  beast::tcp_stream stream_;
  // Waited on by the reader, once it has ended, until the last write is over.
  asio::steady_timer ended_;
  Deadline idle_;
  // A peer that stops reading.
  Deadline write_deadline_;
  std::string out_;
  bool writing_ = false;
  bool finished_ = false;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<H2Stream>> streams_;
  bool ending_ = false;
  // Requests whose answer is not yet submitted; while there are none, a connection that sends
  // nothing for the idle time-out is closed.
  std::size_t running_ = 0;
  // Request body bytes held by all streams together: bounded like one HTTP/1.1 request, so a
  // hundred streams cannot hold a hundred bodies.
  std::size_t buffered_ = 0;
  std::chrono::steady_clock::time_point last_read_ = std::chrono::steady_clock::now();
  bool stop_after_flush_ = false;
  // Inside nghttp2_session_mem_recv: the session's callbacks may submit, but not send.
  bool receiving_ = false;
  bool goaway_sent_ = false;
};

int H2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto s = std::make_shared<H2Stream>();
  s->id = frame->hd.stream_id;
  s->request.headers.reserve(8);  // a usual request's fields, without growing
  self(user).streams_.emplace(s->id, std::move(s));
  return 0;
}

int H2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                            const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto it = self(user).streams_.find(frame->hd.stream_id);
  if (it == self(user).streams_.end()) return 0;
  H2Stream& s = *it->second;
  s.header_bytes += namelen + valuelen + 32;
  if (s.header_bytes > kMaxH2HeaderBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  // One "host" field equal to the :authority says nothing new (a proxy may send both); any other
  // is kept, so that a second or differing name is refused as a duplicate.
  if (n == ":method") {
    s.request.method = std::move(v);
  } else if (n == ":path") {
    s.request.target = std::move(v);
  } else if (n == ":authority") {
    if (!s.authority) s.authority = v;
    s.request.headers.add("host", std::move(v));
  } else if (n == "host" && !s.host_echoed && s.authority == v) {
    s.host_echoed = true;
  } else if (!n.starts_with(':')) {
    s.request.headers.add(n, std::move(v));
  }
  return 0;
}

int H2Connection::on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len, void* user) {
  auto it = self(user).streams_.find(stream_id);
  if (it == self(user).streams_.end()) return 0;
  H2Stream& s = *it->second;
  if (s.too_big) return 0;
  H2Connection& c = self(user);
  if (c.buffered_ + len > c.state_->settings.max_request_body) {
    s.too_big = true;
    c.buffered_ -= s.request.body.size();
    s.request.body.clear();
    s.request.body.shrink_to_fit();
    return 0;
  }
  s.request.body.append(reinterpret_cast<const char*>(data), len);
  c.buffered_ += len;
  return 0;
}

int H2Connection::on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  // Only a whole request frame counts as activity for the idle time-out: bytes of a frame that
  // never completes, pings and settings do not keep a connection that asks nothing.
  if (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)
    self(user).last_read_ = std::chrono::steady_clock::now();
  if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
      !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
    return 0;
  auto it = self(user).streams_.find(frame->hd.stream_id);
  if (it == self(user).streams_.end() || it->second->started) return 0;
  self(user).start_request(it->second);
  return 0;
}

int H2Connection::on_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
  auto it = self(user).streams_.find(stream_id);
  if (it == self(user).streams_.end()) return 0;
  if (it->second->stop_after) self(user).stop_after_flush_ = true;
  self(user).buffered_ -= it->second->request.body.size();
  // The running call holds its stream: the call is cancelled here, not when the stream goes.
  it->second->call.reset();
  self(user).streams_.erase(it);
  return 0;
}

ssize_t H2Connection::read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                                nghttp2_data_source* source, void*) {
  auto& s = *static_cast<H2Stream*>(source->ptr);
  std::size_t n = std::min(length, s.response_body.size() - s.sent);
  std::memcpy(buf, s.response_body.data() + s.sent, n);
  s.sent += n;
  if (s.sent == s.response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

bool H2Connection::setup() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
  int rv = nghttp2_session_server_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return false;
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindow},
                                       {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxH2HeaderBytes}};
  return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
}

void H2Connection::start_request(const std::shared_ptr<H2Stream>& s) {
  s->started = true;
  if (s->too_big) {
    respond(*s, text_response(413, "Request body is too large\n"));
    return;
  }
  ++running_;
  auto call = std::make_shared<RunningCall>();
  s->call.emplace(connection_->strand, call);
  std::weak_ptr<H2Connection> weak = weak_from_this();
  // The call answers from inside its coroutine: Asio delivers the end of a coroutine that never
  // waited through the run time's queue, and the answer would wait for that round. A call that
  // answers at once does so inside the session's callback, where only the reader may send.
  auto body = [](std::shared_ptr<ServerState> state, std::shared_ptr<H2Stream> stream,
                 std::weak_ptr<H2Connection> weak) -> asio::awaitable<void> {
    HttpResponse response = co_await state->handle(stream->request);
    auto self = weak.lock();
    // A stream that was reset or closed meanwhile has dropped its call.
    if (!self || !stream->call || self->ending_) co_return;
    self->respond(*stream, std::move(response));
    if (!self->receiving_) self->flush();
  }(state_, s, weak);
  std::weak_ptr<H2Stream> weak_stream = s;
  asio::co_spawn(connection_->strand, std::move(body),
                 asio::bind_cancellation_slot(call->signal.slot(), [weak, weak_stream, call](std::exception_ptr error) {
                   call->finished = true;
                   auto self = weak.lock();
                   if (self) --self->running_;
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const platform::Fatal& fatal) {
                     platform::async::detail::panic(fatal);  // its message is printed, as for a task
                   } catch (...) {
                   }
                   auto stream = weak_stream.lock();
                   if (!self || !stream || self->ending_) return;
                   nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
                   self->flush();
                 }));
}

void H2Connection::respond(H2Stream& s, HttpResponse response) {
  s.stop_after = s.request.context.stop_requested();
  s.response_body = std::move(response.body);
  // The response's own strings are kept; ":status" and "content-length" are added behind them
  // and sent first and last.
  s.response_headers = response.headers.release();
  std::size_t fields = s.response_headers.size();
  s.response_headers.reserve(fields + 2);
  s.response_headers.emplace_back(":status", std::to_string(response.status));
  s.response_headers.emplace_back("content-length", std::to_string(s.response_body.size()));
  auto nv = [](std::pair<std::string, std::string>& field) {
    auto& [name, value] = field;
    return nghttp2_nv{reinterpret_cast<uint8_t*>(name.data()), reinterpret_cast<uint8_t*>(value.data()), name.size(),
                      value.size(), static_cast<uint8_t>(NGHTTP2_NV_FLAG_NONE)};
  };
  std::vector<nghttp2_nv> nva;
  nva.reserve(fields + 2);
  nva.push_back(nv(s.response_headers[fields]));
  for (std::size_t i = 0; i < fields; ++i) nva.push_back(nv(s.response_headers[i]));
  nva.push_back(nv(s.response_headers[fields + 1]));
  nghttp2_data_provider provider{};
  provider.source.ptr = &s;
  provider.read_callback = read_body;
  if (nghttp2_submit_response(session_, s.id, nva.data(), nva.size(), &provider) != 0)
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
}

void H2Connection::on_stop() {
  if (goaway_sent_ || !session_) return;
  goaway_sent_ = true;
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
  flush();
}

void H2Connection::flush() {
  if (writing_ || finished_) return;
  out_.clear();
  for (;;) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      finish();
      return;
    }
    if (n == 0) break;
    out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  if (out_.empty()) {
    if (ending_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_))) finish();
    return;
  }
  writing_ = true;
  write_deadline_.expires_after(state_->settings.idle_timeout);
  asio::async_write(stream_, asio::buffer(out_),
                    asio::bind_executor(connection_->strand, [self = shared_from_this()](
                                                                 const boost::system::error_code& ec, std::size_t) {
                      self->writing_ = false;
                      self->write_deadline_.expires_never();
                      if (ec) {
                        self->finish();
                      } else {
                        if (self->stop_after_flush_) {
                          self->stop_after_flush_ = false;
                          self->state_->stop();
                        }
                        self->flush();
                      }
                      // The reader waits for the last write once the connection ends.
                      if (self->ending_ && !self->writing_) self->ended_.cancel();
                    }));
}

void H2Connection::finish() {
  if (finished_) return;
  finished_ = true;
  ending_ = true;
  stream_.cancel();  // ends the reader's pending read
  ended_.cancel();
}

void H2Connection::on_idle() {
  if (finished_) return;
  auto idle_end = last_read_ + state_->settings.idle_timeout;
  auto now = std::chrono::steady_clock::now();
  if (running_ == 0 && now >= idle_end) {
    log::debug(kH2Target, "closing an idle connection");
    finish();
    return;
  }
  // While calls run the connection is not idle: look again a time-out later.
  idle_.expires_after(running_ == 0 ? idle_end - now : state_->settings.idle_timeout);
}

void H2Connection::on_write_overdue() {
  boost::system::error_code ignored;
  stream_.socket().close(ignored);
  finish();
}

asio::awaitable<void> H2Connection::run(beast::flat_buffer buffer) {
  if (!setup()) co_return;
  auto keep = shared_from_this();
  StopHook hook(*connection_, [this] { on_stop(); });
  stream_.expires_never();
  idle_.expires_after(state_->settings.idle_timeout);
  auto feed = [this](const void* data, std::size_t size) {
    receiving_ = true;
    bool fed = nghttp2_session_mem_recv(session_, static_cast<const uint8_t*>(data), size) >= 0;
    receiving_ = false;
    return fed;
  };
  bool ok = feed(buffer.data().data(), buffer.size());
  buffer.clear();
  if (connection_->stopping) on_stop();
  flush();
  while (ok && !ending_) {
    // Reads wait without a time-out of their own: the idle deadline closes an idle connection,
    // and a read must not end one whose answers are still being computed.
    auto [ec, n] = co_await stream_.async_read_some(buffer.prepare(16 * 1024), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    buffer.commit(n);
    ok = feed(buffer.data().data(), buffer.size());
    buffer.clear();
    flush();
  }
  // What the session still has to send (a GOAWAY, an error) goes out before the connection ends.
  ending_ = true;
  flush();
  if (writing_) {
    ended_.expires_at(asio::steady_timer::time_point::max());
    co_await ended_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  finished_ = true;
  for (auto& [id, s] : streams_) s->call.reset();  // cancels the calls that still run
  streams_.clear();
}

}  // namespace

asio::awaitable<void> serve_h2(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> connection,
                               beast::tcp_stream stream, beast::flat_buffer buffer) {
  auto h2 = std::make_shared<H2Connection>(std::move(state), std::move(connection), std::move(stream));
  co_await h2->run(std::move(buffer));
}

}  // namespace platform::jsonrpc::detail
