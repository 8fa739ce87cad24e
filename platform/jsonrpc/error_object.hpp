// JSON-RPC 2.0 error objects and the writing of response objects.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace platform::jsonrpc {

// Codes this server answers with.
inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kInvalidRequest = -32600;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;
inline constexpr int64_t kInternalError = -32603;
inline constexpr int64_t kOversizedRequest = -32007;
inline constexpr int64_t kOversizedResponse = -32008;
inline constexpr int64_t kOversizedBatch = -32010;
// A handler's own failure (its error chain is the message).
inline constexpr int64_t kCallError = -1;

struct ErrorObject {
  int64_t code = 0;
  std::string message;
  // Raw JSON text of "data"; absent when the object has none.
  std::optional<std::string> data;

  static ErrorObject parse_error();      // -32700 "Parse error"
  static ErrorObject invalid_request();  // -32600 "Invalid Request"
  static ErrorObject method_not_found(); // -32601 "Method not found"
  // -32602 "Invalid params", `detail` as a JSON string in "data".
  static ErrorObject invalid_params(std::string_view detail);
  static ErrorObject internal_error();   // -32603 "Internal error"
  // -32007 "Request is too big", data "Exceeded max limit of <limit>".
  static ErrorObject oversized_request(std::size_t limit);
  // -32008 "Response is too big", data "Exceeded max limit of <limit>".
  static ErrorObject oversized_response(std::size_t limit);
  // -32010 "Batch is too big", data "Exceeded max limit of <limit>" (entries).
  static ErrorObject oversized_batch(std::size_t limit);
  // Code -1, the error's text and each nested cause joined by ": ", no data.
  static ErrorObject from_error(const std::exception& error);
  static ErrorObject from_error(std::exception_ptr error);

  bool operator==(const ErrorObject&) const = default;
};

// Appends {"jsonrpc":"2.0","id":<id>,"result":<result>}; both are raw JSON texts.
void append_result_response(std::string& out, std::string_view id, std::string_view result);
// Appends {"jsonrpc":"2.0","id":<id>,"error":{...}}; `id` is raw JSON text ("null" when unknown).
void append_error_response(std::string& out, std::string_view id, const ErrorObject& error);

}  // namespace platform::jsonrpc
