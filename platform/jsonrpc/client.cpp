/*
 * Sends JSON-RPC calls as HTTP POSTs and turns each reply into a result text or a ClientError. A
 * call takes a fresh id, builds its body, logs it, posts it, logs the reply, then checks the
 * envelope: error object first, then the result, then the id. A notification shares the posting
 * step, and so its size limits and HTTP failures, but ignores the reply's text. The id counter is
 * the only state that changes after construction.
 */
#include "platform/jsonrpc/client.hpp"

#include "platform/http/http.hpp"
#include "platform/jsonrpc/error_object.hpp"
#include "platform/jsonrpc/json_text.hpp"
#include "platform/log/log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace platform::jsonrpc {
namespace {

// Throws a ClientError whose cause repeats its own text.
[[noreturn]] void throw_over_same(ClientError::Kind kind, const std::string& text) {
  // std::throw_with_nested stores the exception being handled at that moment, so the plain error
  // has to be thrown and caught first to become the cause.
  try {
    throw platform::Error(text);
  } catch (...) {
    std::throw_with_nested(ClientError(kind, text));
  }
}

// Empty for a code without a name here; describe_error_object then falls back to the number, so
// -32008 reads "server error -32008".
std::string_view code_name(std::int64_t code) {
  switch (code) {
    case kParseError: return "parse error";
    case kInvalidRequest: return "invalid request";
    case kMethodNotFound: return "method not found";
    case kInvalidParams: return "invalid params";
    case kInternalError: return "internal error";
    case kOversizedRequest: return "oversized request";
    default: return {};
  }
}

// The HTTP client's failure as the client's: time-outs and statuses by their own texts, anything
// else with the HTTP client's text and causes.
[[noreturn]] void throw_http_failure(const http::Error& e) {
  switch (e.kind()) {
    case http::Error::Kind::Timeout: throw ClientError(ClientError::Kind::Timeout, "Request timeout");
    case http::Error::Kind::Status:
      throw_over_same(ClientError::Kind::Status, "Request rejected `" + std::to_string(e.status_code()) + "`");
    default: break;
  }
  // An error thrown by std::throw_with_nested has a type that also derives from
  // std::nested_exception, which the cast finds. The pointer inside can still be null, so both are
  // tested before the rethrow.
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  if (nested == nullptr || !nested->nested_ptr()) throw_over_same(ClientError::Kind::Transport, e.text());
  try {
    // Makes the inner cause the current exception, so the new error is nested over that cause and
    // not over `e`, whose text would otherwise appear twice in the chain.
    std::rethrow_exception(nested->nested_ptr());
  } catch (...) {
    std::throw_with_nested(ClientError(ClientError::Kind::Transport, e.text()));
  }
}

void log_text(std::string_view message, std::string_view text, std::size_t max_length) {
  if (!platform::log::enabled(platform::log::Level::Trace, kClientTarget)) return;
  platform::log::trace(kClientTarget, message, {{"body", std::string(cut_text(text, max_length))}});
}

}  // namespace

void ClientError::throw_parse_error() {
  std::throw_with_nested(ClientError(Kind::Parse, "Parse error: " + platform::current_exception_text()));
}

// For example, -32601 with message x and no data gives `method not found (-32601): "x", no data`.
std::string describe_error_object(std::int64_t code, std::string_view message, std::optional<std::string_view> data) {
  const std::string_view name = code_name(code);
  std::string out = name.empty() ? "server error " + std::to_string(code)
                                 : std::string(name) + " (" + std::to_string(code) + ")";
  out += ": ";
  append_json_string(out, message);
  out += data ? ", data: " + std::string(*data) : std::string(", no data");
  return out;
}

std::optional<std::chrono::milliseconds> timeout_from_seconds(std::uint64_t seconds) {
  // Past a century no deadline is kept: libcurl adds the time-out to the clock in milliseconds.
  constexpr std::uint64_t kLongest = 100ull * 366 * 24 * 3600;
  // The bound also keeps the multiplication by 1000 far from overflow.
  if (seconds > kLongest) return std::nullopt;
  return std::chrono::milliseconds(seconds * 1000);
}

HttpClient::HttpClient(std::string url, ClientSettings settings) : url_(std::move(url)), settings_(std::move(settings)) {
  std::string scheme = url_.substr(0, url_.find(':'));
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  // Without a colon, substr returned the whole text, so a bare "http" would pass the scheme
  // comparison; the search for the colon rejects it.
  if (url_.find(':') == std::string::npos || (scheme != "http" && scheme != "https")) {
    throw_over_same(ClientError::Kind::InvalidUrl, "Invalid Url: URL scheme not supported, expects 'http' or 'https'");
  }
}

std::string HttpClient::post(std::string_view, const std::string& body) const {
  if (body.size() > settings_.max_request_body) {
    throw_over_same(ClientError::Kind::RequestTooLarge, "The request body was too large");
  }
  http::Request request{.url = url_, .post_body = body, .headers = settings_.headers,
                        .timeout = settings_.timeout, .max_body = settings_.max_response_body};
  request.headers.emplace_back("Content-Type: application/json");
  request.headers.emplace_back("Accept: application/json");
  http::Response response;
  try {
    response = http::perform(request);
  } catch (const http::Error& e) {
    throw_http_failure(e);
  }
  // Checked before the text is handed on, since a cut reply would otherwise surface as a parse
  // error.
  if (response.truncated) throw_over_same(ClientError::Kind::ReplyTooLarge, "The HTTP message was too big");
  return std::string(response.text());
}

std::string HttpClient::call(std::string_view method, std::string_view params) const {
  // The atomic increment gives concurrent calls on one client different ids. An id is used up even
  // when the call fails.
  const std::uint64_t id = next_id_.fetch_add(1);
  const bool has_params = !params.empty() && params != "[]";
  // Builds both the sent body and its redacted form, so the two differ only in the params. A call
  // without params shows none in the log either.
  auto body_with = [&](std::string_view shown_params) {
    std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":)";
    append_json_string(body, method);
    if (has_params) {
      body += R"(,"params":)";
      body += shown_params;
    }
    return body + "}";
  };
  // Calling an empty std::function throws, so a missing hook means that nothing is hidden.
  const Redaction redaction = settings_.redact ? settings_.redact(method) : Redaction{};
  const std::string body = body_with(params);
  log_text("sending request", redaction.params ? body_with(kRedacted) : body, settings_.log_max_length);

  const std::string reply = post(method, body);
  // Runs before the reply is parsed: with a hidden result, an error answer or malformed text is
  // also logged as a redacted result.
  log_text("received response", loggable_response(reply, std::to_string(id), redaction.result),
           settings_.log_max_length);

  // The ordered variant keeps object members in the order the server sent them, which the returned
  // text then shows.
  nlohmann::ordered_json envelope;
  try {
    try {
      envelope = nlohmann::ordered_json::parse(reply);
    } catch (const nlohmann::json::exception& e) {
      // Converted so that the outer handler sees one error type for bad JSON and for a badly
      // shaped envelope.
      throw platform::Error(e.what());
    }
    if (!envelope.is_object()) throw platform::Error("invalid type: expected a JSON-RPC response object");
    // The member's presence decides, not its value: `"error":null` is an invalid error object,
    // even beside a result.
    if (auto error = envelope.find("error"); error != envelope.end()) {
      if (!error->is_object() || !error->contains("code") || !(*error)["code"].is_number_integer() ||
          !error->contains("message") || !(*error)["message"].is_string()) {
        throw platform::Error("invalid error object");
      }
      const auto data = error->find("data");
      const std::string data_text = data != error->end() ? data->dump() : std::string();
      throw_over_same(ClientError::Kind::Call,
                      describe_error_object((*error)["code"].get<std::int64_t>(),
                                            (*error)["message"].get<std::string>(),
                                            data != error->end() ? std::optional<std::string_view>(data_text)
                                                                 : std::nullopt));
    }
    if (!envelope.contains("result")) throw platform::Error("missing field `result`");
  } catch (const ClientError&) {
    throw;
  } catch (const platform::Error&) {
    ClientError::throw_parse_error();
  }
  // Comes after the error object, so an error answer with a null id is still reported as the
  // server's error. The id must be an unsigned number; the string "0" does not match 0.
  const auto reply_id = envelope.find("id");
  if (reply_id == envelope.end() || !reply_id->is_number_unsigned() || reply_id->get<std::uint64_t>() != id) {
    throw ClientError(ClientError::Kind::IdMismatch,
                      "request ID=" + (reply_id == envelope.end() ? std::string("null") : reply_id->dump()) +
                          " is not a pending call");
  }
  return envelope["result"].dump();
}

void HttpClient::notify(std::string_view method) const {
  std::string body = R"({"jsonrpc":"2.0","method":)";
  append_json_string(body, method);
  body += R"(,"params":null})";
  // Params are always null here, so there is nothing for the redaction hook to hide.
  log_text("sending notification", body, settings_.log_max_length);
  post(method, body);
}

}  // namespace platform::jsonrpc
