/*
 * Wraps a service in HTTP middleware: each factory returns a closure that starts a coroutine,
 * which awaits `next` for the inner response or, for a CORS preflight, answers by itself. The
 * layers cooperate through the x-request-id header and request.context, so the id layer has to sit
 * outside the logging and propagation layers if they are to see an id it makes. Settings are
 * copied or shared into each coroutine, so they stay alive while it is suspended.
 */
#include "platform/jsonrpc/layers.hpp"

#include "platform/jsonrpc/uuid.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

namespace platform::jsonrpc {
namespace {

namespace asio = boost::asio;
namespace log = platform::log;

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// The maker is taken by value so that the coroutine frame owns a copy; `request` and `next` are
// references and must outlive the awaited call.
asio::awaitable<HttpResponse> add_request_id(RequestIdMaker maker, HttpRequest& request, const Next& next) {
  if (const std::string* existing = request.headers.find("x-request-id")) {
    // Replaces the whole context, so a span or stop request set by a layer further out would be
    // lost. This is another reason to run before the logging layer.
    request.context = RequestContext(*existing);
  } else {
    std::string made = maker(request);
    request.headers.set("x-request-id", made);
    request.context = RequestContext(std::move(made));
  }
  co_return co_await next(request);
}

asio::awaitable<HttpResponse> log_request(std::shared_ptr<const std::string> target, HttpRequest& request,
                                          const Next& next) {
  if (log::enabled(log::Level::Debug, *target)) {
    std::vector<log::Field> fields{{"method", request.method}, {"uri", request.target}};
    if (const std::string* id = request.headers.find("x-request-id"); id && visible_ascii(*id))
      fields.emplace_back("request_id", *id);
    // Set before `next` runs so that inner code can nest its spans in this one. When Debug is off
    // the span keeps whatever the context already held.
    request.context.span = log::Span(log::Level::Debug, *target, "request", std::move(fields));
  }
  auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [started] {
    return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started).count());
  };
  // Holding the exception lets success and failure share the span entry and latency code below
  // before it is rethrown to the outer layers.
  std::exception_ptr failed;
  HttpResponse response;
  try {
    response = co_await next(request);
  } catch (...) {
    failed = std::current_exception();
  }
  // Entered only after the await, so the coroutine never suspends while the span is entered.
  auto entered = request.context.span.enter();
  if (failed) {
    log::error(*target, "response failed", {{"classification", "request failed"}, {"latency", elapsed_ms()}});
    std::rethrow_exception(failed);
  }
  bool server_error = response.status >= 500 && response.status <= 599;
  // Skips formatting the latency when no line would use it. A 5xx goes on even with Info off,
  // because it also needs the error line.
  if (!server_error && !log::enabled(log::Level::Info, *target)) co_return response;
  std::string latency = elapsed_ms();
  log::info(*target, "finished processing request", {{"latency", latency}, {"status", response.status}});
  if (server_error)
    log::error(*target, "response failed",
               {{"classification", fmt::format("Status code: {}", response.status)}, {"latency", latency}});
  co_return response;
}

asio::awaitable<HttpResponse> propagate_id(HttpRequest& request, const Next& next) {
  std::string id;
  // Copied before the await because inner layers get the request by mutable reference and could
  // change or remove the header.
  if (const std::string* value = request.headers.find("x-request-id")) id = *value;
  HttpResponse response = co_await next(request);
  if (!id.empty() && !response.headers.contains("x-request-id")) response.headers.set("x-request-id", std::move(id));
  co_return response;
}

asio::awaitable<HttpResponse> apply_cors(std::shared_ptr<const std::vector<std::string>> allowed,
                                         HttpRequest& request, const Next& next) {
  std::string origin;
  bool listed = false;
  if (const std::string* o = request.headers.find("origin")) {
    origin = *o;
    // The match is exact: case, scheme and port all count, and an entry of "*" has no special
    // meaning.
    listed = std::find(allowed->begin(), allowed->end(), origin) != allowed->end();
  }
  bool preflight = request.method == "OPTIONS";
  HttpResponse response;
  // Any OPTIONS request counts as a preflight, even one without CORS headers, and never reaches
  // the service.
  if (!preflight) response = co_await next(request);
  // Sent for unlisted origins too, so that a cache does not reuse one origin's answer for another.
  response.headers.add("vary", "origin, access-control-request-method, access-control-request-headers");
  if (listed) {
    response.headers.set("access-control-allow-origin", origin);
    if (preflight) {
      response.headers.set("access-control-allow-methods", "*");
      response.headers.set("access-control-allow-headers", "*");
    } else {
      response.headers.set("access-control-expose-headers", "*");
    }
  }
  co_return response;
}

}  // namespace

std::string make_request_id(const HttpRequest&) {
  std::string id;
  // Four characters of prefix plus 32 hexadecimal digits.
  id.reserve(36);
  id += "req_";
  append_random_uuid_simple(id);
  return id;
}

Layer request_id_layer(RequestIdMaker maker) {
  return [maker = std::move(maker)](HttpRequest& request, const Next& next) {
    return add_request_id(maker, request, next);
  };
}

Layer request_logging_layer(std::string target) {
  // Requests share one immutable copy, and each coroutine's own shared_ptr keeps it alive even if
  // the layer is destroyed first.
  auto shared = std::make_shared<const std::string>(std::move(target));
  return [shared](HttpRequest& request, const Next& next) { return log_request(shared, request, next); };
}

Layer propagate_request_id_layer() {
  return [](HttpRequest& request, const Next& next) { return propagate_id(request, next); };
}

Layer cors_layer(std::vector<std::string> allowed) {
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(allowed));
  return [shared](HttpRequest& request, const Next& next) { return apply_cors(shared, request, next); };
}

}  // namespace platform::jsonrpc
