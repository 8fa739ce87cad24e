// The method table: asynchronous handlers by method name, each handed the raw "params" text so
// that it can read an object or a positional array itself.
#pragma once

#include "platform/error/error.hpp"
#include "platform/jsonrpc/error_object.hpp"
#include "platform/log/log.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace platform::jsonrpc {

// What one HTTP request (or WebSocket connection) carries to the calls it holds.
class RequestContext {
 public:
  explicit RequestContext(std::string request_id = {}) : request_id_(std::move(request_id)) {}

  // The request's "x-request-id" (empty when none was set).
  const std::string& request_id() const { return request_id_; }
  // Asks the server to stop once the answer to this request has been written and flushed.
  void stop_server_after_response() { stop_requested_ = true; }
  bool stop_requested() const { return stop_requested_; }

  // The request's span (see the request-logging layer); the call logger's spans lie inside it.
  platform::log::Span span;

 private:
  std::string request_id_;
  bool stop_requested_ = false;
};

// One call as the handler sees it. The views live until the handler's coroutine completes.
struct Call {
  std::string_view method;
  // Raw JSON text of "params"; absent when the member is missing or null.
  std::optional<std::string_view> params;
  // True for a notification: the call runs but nothing is answered.
  bool notification = false;
  RequestContext* context = nullptr;
};

// A handler's answer: the raw JSON text of the result, or an error object.
class Reply {
 public:
  static Reply result(std::string json) { return Reply(Raw{std::move(json)}); }
  static Reply error(ErrorObject error) { return Reply(std::move(error)); }

  bool is_error() const { return std::holds_alternative<ErrorObject>(value_); }
  // Precondition: !is_error().
  const std::string& result_json() const { return std::get<Raw>(value_).text; }
  // Precondition: is_error().
  const ErrorObject& error_object() const { return std::get<ErrorObject>(value_); }

 private:
  struct Raw {
    std::string text;
  };
  explicit Reply(std::variant<Raw, ErrorObject> v) : value_(std::move(v)) {}
  std::variant<Raw, ErrorObject> value_;
};

using Handler = std::function<boost::asio::awaitable<Reply>(Call)>;

// A second handler under a name already registered.
class DuplicateMethod : public platform::Error {
 public:
  explicit DuplicateMethod(std::string_view name);
};

// Handlers by method name. Copies share the handlers.
class MethodTable {
 public:
  // Adds `handler` under `name`; throws DuplicateMethod when the name is taken.
  void add(std::string name, Handler handler);
  // Adds every method of `other`; when one of its names is taken, throws DuplicateMethod and
  // adds none of them.
  void merge(const MethodTable& other);
  // The handler for `name`, or null.
  const Handler* find(std::string_view name) const;
  std::size_t size() const { return methods_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Handler, Hash, std::equal_to<>> methods_;
};

}  // namespace platform::jsonrpc
