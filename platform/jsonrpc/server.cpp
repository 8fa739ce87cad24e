/*
 * Accepts TCP connections, tells HTTP/2 from HTTP/1.1 by the first bytes, and takes each request
 * through the layers to the JSON-RPC service. Server::bind opens the listener, and Server::start
 * builds the service and the layer stack before it spawns the accept loop, which spawns one task
 * per connection. The transports' requests go through ServerState::handle, the layers and
 * ServerState::serve. The tasks share one ServerState, whose mutex guards the connection map and
 * the stop flags. A stop marks the state, ends the accept loop and posts to the attached
 * connections; whichever task ends last marks the server stopped and wakes the waiters.
 */
#include "platform/jsonrpc/server.hpp"

#include "platform/jsonrpc/host_check.hpp"
#include "platform/jsonrpc/server_state.hpp"
#include "platform/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>

namespace platform::jsonrpc {

namespace detail {
namespace {

constexpr std::string_view kServerTarget = "platform::jsonrpc";
// The 24 bytes an HTTP/2 client with prior knowledge sends first; serve_connection compares the
// start of the stream with them.
constexpr std::string_view kH2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The media type before any ';', white space ignored and letters in any case.
bool is_json_content_type(const std::string* value) {
  if (!value) return false;
  constexpr std::string_view kJson = "application/json";
  std::size_t matched = 0;
  // Without a ';' find returns npos and substr keeps the whole value.
  for (char c : std::string_view(*value).substr(0, value->find(';'))) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // The length test comes first so that the index stays in range: "application/jsonx" fails at
    // the "x", when all 16 characters are already matched.
    if (matched == kJson.size() || std::tolower(static_cast<unsigned char>(c)) != kJson[matched]) return false;
    ++matched;
  }
  // Refuses a value that is merely a beginning, such as "application/js" with 14 of 16 characters
  // matched, and an empty one.
  return matched == kJson.size();
}

// Runs until it is aborted or finds the server stopping. The permit is taken before the accept, so
// at the connection limit the loop waits here and further clients stay in the system's backlog.
asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> state) {
  for (;;) {
    platform::async::SemaphorePermit permit = co_await state->slots.acquire();
    auto [ec, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // The second test catches a socket accepted just as the stop began: it is dropped here and
    // closed by its destructor, before an entry for it exists.
    if (ec == asio::error::operation_aborted || state->is_stopping()) co_return;
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: wait a little and go on.
      log::warn(kServerTarget, "accepting a connection failed", {{"error", ec.message()}});
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The entry exists before the task starts (it may run, and even end, inside spawn_task), and
    // no lock is held while it is spawned.
    uint64_t id;
    {
      std::lock_guard lock(state->mutex);
      id = state->next_id++;
      // The entry starts with an empty task handle and a null connection. The lines after the
      // spawn fill in the first and attach() the second; until then stop() skips the entry.
      state->connections.emplace(id, std::make_pair(platform::async::TaskHandle(), nullptr));
    }
    // The permit moves into the connection's task and is given back when that task ends. The
    // completion callback runs for a normal end, an exception and a cancellation alike, so the
    // entry is removed in each case.
    auto task = platform::async::spawn_task(
        state->executor, serve_connection(state, id, std::move(socket), std::move(permit)),
        [state, id](platform::async::Outcome<void> outcome) {
          if (!outcome.has_value()) {
            try {
              std::rethrow_exception(outcome.error());
            } catch (const platform::async::JoinError& e) {
              // A cancelled task is an expected end and is not logged. Other join errors are
              // logged as errors, while exceptions from the connection itself are logged at debug
              // level.
              if (!e.is_cancelled()) log::error(kServerTarget, "connection task failed", {{"error", e.text()}});
            } catch (...) {
              log::debug(kServerTarget, "connection ended", {{"error", platform::current_exception_text()}});
            }
          }
          state->connection_ended(id);
        });
    std::lock_guard lock(state->mutex);
    // The task may have ended already and erased its entry. The lookup then finds nothing, and the
    // handle is dropped instead of bringing back an entry that nobody would remove.
    if (auto it = state->connections.find(id); it != state->connections.end()) it->second.first = std::move(task);
  }
}

}  // namespace

// `settings` is declared before `slots`, so it already holds the moved-in values when the
// semaphore reads max_connections from it.
ServerState::ServerState(asio::any_io_executor ex, Settings s)
    : executor(ex), acceptor(ex), settings(std::move(s)), slots(settings.max_connections) {}

void ServerState::start(const std::shared_ptr<ServerState>& self) {
  // The loop and its completion callback both hold a shared pointer, so the state outlives the
  // server's handle until accepting has ended. The callback closes the listener first and then
  // reports the end, so `stopped` implies a closed listener.
  auto task = platform::async::spawn_task(self->executor, accept_loop(self),
                                                  [self](platform::async::Outcome<void>) {
                                                    boost::system::error_code ignored;
                                                    self->acceptor.close(ignored);
                                                    std::lock_guard lock(self->mutex);
                                                    self->accept_ended = true;
                                                    self->check_stopped();
                                                  });
  std::lock_guard lock(self->mutex);
  self->accept_task = std::move(task);
}

void ServerState::stop() {
  std::lock_guard lock(mutex);
  if (stopping) return;
  // The flag is set under the mutex that attach() takes. A connection is therefore either attached
  // already and told below, or it attaches later and is refused.
  stopping = true;
  accept_task.abort();
  for (auto& [id, entry] : connections) {
    if (!entry.second) continue;
    // `stopping` and `on_stop` belong to the connection's strand, so they are touched there and
    // not on the calling thread. The captured pointer keeps the Connection alive until the handler
    // has run.
    asio::post(entry.second->strand, [c = entry.second] {
      c->stopping = true;
      if (c->on_stop) c->on_stop();
    });
  }
}

bool ServerState::is_stopping() {
  std::lock_guard lock(mutex);
  return stopping;
}

bool ServerState::attach(uint64_t id, std::shared_ptr<Connection> connection) {
  std::lock_guard lock(mutex);
  if (stopping) return false;
  if (auto it = connections.find(id); it != connections.end()) it->second.second = std::move(connection);
  return true;
}

void ServerState::connection_ended(uint64_t id) {
  std::lock_guard lock(mutex);
  connections.erase(id);
  check_stopped();
}

// Called from both places that can complete a stop: the end of the accept loop and the end of a
// connection. If the last connection ends first, accept_ended is still false and this returns; the
// accept loop's end then calls it again and passes. `stopped` keeps the notification to a single
// one.
void ServerState::check_stopped() {
  if (stopped || !stopping || !accept_ended || !connections.empty()) return;
  stopped = true;
  changed.notify();
}

HttpResponse text_response(unsigned status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.headers.set("content-type", "text/plain");
  response.body = std::move(body);
  return response;
}

asio::awaitable<HttpResponse> ServerState::handle(HttpRequest& request) {
  // Only the first of two Host or Origin fields would be checked, and a proxy may read the other:
  // a request with either field twice is refused before any layer sees it.
  for (std::string_view name : {"host", "origin"}) {
    std::size_t count = 0;
    // Adds 1 for each match. The comparison is exact, so it relies on the field names being stored
    // in lower case.
    for (const auto& field : request.headers.fields()) count += field.first == name;
    if (count > 1) co_return text_response(400, "Duplicate Host or Origin header\n");
  }
  bool failed = false;
  try {
    co_return co_await (*stack)(request);
  } catch (const std::exception& e) {
    // The exception's text goes to the log alone; the client gets the fixed 500 text.
    log::debug(kServerTarget, "request failed without a response", {{"error", e.what()}});
    failed = true;
  }
  if (failed) co_return text_response(500, "Internal Server Error\n");
  co_return text_response(500, "Internal Server Error\n");
}

asio::awaitable<HttpResponse> ServerState::serve(HttpRequest& request) {
  // The Host test applies to upgrades and POST calls alike, hence its place before both. A missing
  // Host is refused like a foreign one.
  if (loopback) {
    const std::string* host = request.headers.find("host");
    if (!host || !is_loopback_host(*host)) co_return text_response(403, "Host not allowed\n");
  }
  if (request.websocket_upgrade) {
    if (!origin_allowed(request.headers.find("origin"), settings.allowed_origins))
      co_return text_response(403, "Origin not allowed\n");
    HttpResponse response;
    // Only the decision is made here: the 101 carries no handshake fields and no body, and
    // process() is not called for it.
    response.status = 101;
    co_return response;
  }
  // A CORS preflight (OPTIONS) gets this far only if no layer has answered it.
  if (request.method != "POST") co_return text_response(405, "Only POST is served\n");
  if (!is_json_content_type(request.headers.find("content-type")))
    co_return text_response(415, "Supplied content type is not allowed, expected application/json\n");
  std::optional<std::string> answer = co_await service->process(request.body, request.context);
  HttpResponse response;
  // Room for the node's layers' "vary" and "x-request-id" too.
  response.headers.reserve(3);
  response.headers.set("content-type", "application/json");
  // No answer means there is nothing to reply to, as for a notification, and the body stays empty.
  if (answer) response.body = std::move(*answer);
  co_return response;
}

asio::awaitable<void> serve_connection(std::shared_ptr<ServerState> state, uint64_t id, tcp::socket socket,
                                       platform::async::SemaphorePermit permit) {
  auto strand = co_await asio::this_coro::executor;
  // Move the socket onto this task's strand, so its time-outs and reads share one executor.
  tcp::socket own(strand);
  boost::system::error_code ec;
  // assign() needs the protocol, IPv4 or IPv6, to take over the native socket, so it is read
  // before release() gives the descriptor away.
  auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) co_return;
  own.assign(protocol, socket.release(), ec);
  if (ec) co_return;
  auto connection = std::make_shared<Connection>(strand);
  // On a stop that came first the task just returns: `own` closes the socket, and the completion
  // callback in accept_loop removes the entry.
  if (!state->attach(id, connection)) co_return;
  beast::tcp_stream stream(std::move(own));
  beast::flat_buffer buffer;
  // Read while the bytes so far could still be the HTTP/2 preface. One deadline covers the whole
  // preface: a peer that sends it a byte at a time does not keep the connection for longer.
  std::optional<StopHook> hook;
  // Lets a stop interrupt the pending read. Nothing suspends between attach() and this line, so a
  // stop handler posted to the strand finds the hook in place.
  hook.emplace(*connection, [&stream] { stream.cancel(); });
  stream.expires_after(state->settings.idle_timeout);
  for (;;) {
    std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
    std::size_t n = std::min(seen.size(), kH2Preface.size());
    // Compares as many bytes as have arrived. With none, n is 0 and the loop reads; "P" still fits
    // both protocols; "PO" differs from "PR" and ends the loop.
    if (seen.substr(0, n) != kH2Preface.substr(0, n)) break;
    if (n == kH2Preface.size()) break;
    auto [read_ec, got] = co_await stream.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
    // The flag is tested besides the error because a read may complete with data just before the
    // stop handler runs.
    if (read_ec || connection->stopping) co_return;
    buffer.commit(got);
  }
  // Must come before the stream is moved, because the hook refers to it. It must also come before
  // a transport sets a hook of its own, which this one's destructor would clear.
  hook.reset();
  std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (seen.starts_with(kH2Preface)) {
    co_await serve_h2(state, connection, std::move(stream), std::move(buffer));
  } else {
    co_await serve_http1(state, connection, std::move(stream), std::move(buffer));
  }
  (void)permit;
}

}  // namespace detail

ServerHandle& ServerHandle::operator=(ServerHandle&& other) noexcept {
  if (this != &other) {
    // Taking over another server stops the one held so far. The self-assignment test above keeps a
    // handle from stopping its own server.
    if (state_) state_->stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

ServerHandle::~ServerHandle() {
  // A moved-from handle holds no state and stops nothing.
  if (state_) state_->stop();
}

void ServerHandle::stop() const { state_->stop(); }

bool ServerHandle::is_stopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

boost::asio::awaitable<void> ServerHandle::stopped() const {
  // The copy keeps the state alive while this waits, even if the handle is destroyed meanwhile.
  auto state = state_;
  // Subscribes before reading the flag. In the other order the server could stop between the two
  // steps, and the wait below would miss the notification.
  platform::async::WatchReceiver changes = state->changed.subscribe();
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped) co_return;
    }
    co_await changes.next();
  }
}

Server Server::bind(const boost::asio::any_io_executor& executor, const Address& address, Settings settings) {
  auto state = std::make_shared<detail::ServerState>(executor, std::move(settings));
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(address.ip, ec);
  if (ec) throw BindError(ec.message());
  detail::tcp::endpoint endpoint(ip, address.port);
  // Turns the first failing step into a BindError. The address option has to be set before bind()
  // to have an effect on it.
  auto check = [](const boost::system::error_code& e) {
    if (e) throw BindError(e.message());
  };
  check(state->acceptor.open(endpoint.protocol(), ec));
  check(state->acceptor.set_option(detail::tcp::acceptor::reuse_address(true), ec));
  check(state->acceptor.bind(endpoint, ec));
  check(state->acceptor.listen(boost::asio::socket_base::max_listen_connections, ec));
  state->loopback = ip.is_loopback() || (ip.is_v6() && ip.to_v6().is_v4_mapped() &&
                                         boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6())
                                             .is_loopback());
  return Server(std::move(state));
}

Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() {
  // start() has moved the state out of a started server, so this does not close a listener that is
  // running.
  if (state_) {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
  }
}

Address Server::local_address() const {
  boost::system::error_code ec;
  auto endpoint = state_->acceptor.local_endpoint(ec);
  if (ec) throw BindError(ec.message());
  return Address{endpoint.address().to_string(), endpoint.port()};
}

ServerHandle Server::start(MethodTable methods) && {
  auto state = std::move(state_);
  state->service.emplace(std::move(methods), state->settings.max_response_body, state->settings.max_batch_entries,
                         state->settings.call_logger);
  // The stack is a member of the state, so it captures a plain pointer; a shared one would make
  // the state own itself and never be freed.
  state->stack.emplace(std::move(state->settings.layers), [raw = state.get()](HttpRequest& request) {
    return raw->serve(request);
  });
  // Comes last because a connection may be served as soon as the loop runs, and requests use both
  // the service and the stack.
  detail::ServerState::start(state);
  return ServerHandle(std::move(state));
}

}  // namespace platform::jsonrpc
