// The JSON-RPC 2.0 client over HTTP: one blocking POST per call through platform/http, the
// request time-out bounding the whole exchange, numeric ids counted from 0, and every failure a
// `ClientError` whose text the command-line client and the console show as they are.
#pragma once

#include "platform/error/error.hpp"
#include "platform/jsonrpc/call_logger.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::jsonrpc {

class ClientError : public platform::Error {
 public:
  enum class Kind {
    InvalidUrl,       // "Invalid Url: {reason}", over the same text
    Call,             // the answer's error object, over the same text
    Timeout,          // "Request timeout"
    Parse,            // "Parse error: {reader's message}", over the reader's error
    IdMismatch,       // "request ID={id} is not a pending call"
    Status,           // "Request rejected `{status}`", over the same text
    RequestTooLarge,  // "The request body was too large", over the same text
    ReplyTooLarge,    // "The HTTP message was too big", over the same text
    Transport,        // the HTTP client's own error, with its causes
  };
  ClientError(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

  // Inside a catch block of the reader's error: throws a Parse error nested over it.
  [[noreturn]] static void throw_parse_error();

 private:
  Kind kind_;
};

// The text of an error object: its code by name (the reserved codes, -32007) or as a server
// error with its number, its message quoted with escapes, and its data or a mark that it has none.
std::string describe_error_object(std::int64_t code, std::string_view message, std::optional<std::string_view> data);

struct ClientSettings {
  // Bounds each exchange from connecting to the whole reply; none: no time-out.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(60);
  // Sent with every request, "Name: value".
  std::vector<std::string> headers;
  std::size_t max_request_body = 10'485'760;
  std::size_t max_response_body = 10'485'760;
  // Every request and reply is logged at TRACE, cut to this many characters.
  std::size_t log_max_length = 1024;
  // Which parameters or results of a method stay out of the log.
  std::function<Redaction(std::string_view method)> redact;
};

// The time-out for a count of seconds: none when its deadline could not be represented.
std::optional<std::chrono::milliseconds> timeout_from_seconds(std::uint64_t seconds);

// The client's log target.
inline constexpr std::string_view kClientTarget = "platform::jsonrpc::client";

class HttpClient {
 public:
  // Throws ClientError (InvalidUrl) unless `url`'s scheme is http or https. Opens no connection.
  HttpClient(std::string url, ClientSettings settings);

  // One call of `method` with `params` (a JSON array's text; empty or "[]": no "params"
  // member). Returns the result's JSON text. Blocking; throws ClientError.
  std::string call(std::string_view method, std::string_view params) const;

  // Posts {"jsonrpc":"2.0","method":M,"params":null}; returns once a 2xx answer arrived,
  // whatever the connection does afterwards. Blocking; throws ClientError.
  void notify(std::string_view method) const;

 private:
  // Posts `body` and gives the answer's body text.
  std::string post(std::string_view method, const std::string& body) const;

  std::string url_;
  ClientSettings settings_;
  mutable std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace platform::jsonrpc
