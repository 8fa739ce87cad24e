// The TRACE call logger's texts: each call's request and response as JSON text, cut to a length
// limit, with a per-method hook that keeps secret parameters or results out of the log.
#pragma once

#include "platform/jsonrpc/error_object.hpp"
#include "platform/jsonrpc/request.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::jsonrpc {

// The call logger's log target.
inline constexpr std::string_view kCallLoggerTarget = "platform::jsonrpc::call_logger";
// What replaces a left-out value in the logged texts.
inline constexpr std::string_view kRedacted = R"("<redacted>")";

// Which parts of a method's calls stay out of the log.
struct Redaction {
  bool params = false;
  bool result = false;
};

struct CallLoggerSettings {
  // Each logged text is cut to its first `max_length` characters.
  std::size_t max_length = 1024;
  // Consulted with each call's method name; none: nothing is left out.
  std::function<Redaction(std::string_view method)> redact;
};

// The text to log for a request entry: its own text, or, when its params are left out (or the
// entry is invalid and names a method whose params are left out), a rebuilt call whose "params"
// is kRedacted.
std::string loggable_request(const RequestEntry& entry, const CallLoggerSettings& settings);

// The text to log for one response: `response` itself, or, when `redact_result`, the response
// rebuilt for `id` with kRedacted as its result.
std::string loggable_response(std::string_view response, std::string_view id, bool redact_result);

// The text to log for an error answer of a call whose params or result are left out: its code
// stays, its message and data (which can quote the params) become kRedacted.
std::string loggable_error(std::string_view id, const ErrorObject& error);

// The first `max_length` characters (UTF-8 scalar values) of `text`.
std::string_view cut_text(std::string_view text, std::size_t max_length);

}  // namespace platform::jsonrpc
