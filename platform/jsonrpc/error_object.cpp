/*
 * Makes the error objects the server answers with and writes result and error responses as JSON
 * text. The factories pair a code with its fixed message, and some add data; the two append
 * functions then place the object or a result in an envelope at the end of the caller's string.
 * Messages are held as plain text and escaped on writing, while ids, results and data are held as
 * finished JSON and copied as they are.
 */
#include "platform/jsonrpc/error_object.hpp"

#include "platform/error/error.hpp"
#include "platform/jsonrpc/json_text.hpp"

namespace platform::jsonrpc {
namespace {

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace

ErrorObject ErrorObject::parse_error() { return {kParseError, "Parse error", std::nullopt}; }
ErrorObject ErrorObject::invalid_request() { return {kInvalidRequest, "Invalid Request", std::nullopt}; }
ErrorObject ErrorObject::method_not_found() { return {kMethodNotFound, "Method not found", std::nullopt}; }
ErrorObject ErrorObject::invalid_params(std::string_view detail) {
  // Quoted here because data is written without escaping later.
  return {kInvalidParams, "Invalid params", json_string(detail)};
}
ErrorObject ErrorObject::internal_error() { return {kInternalError, "Internal error", std::nullopt}; }
ErrorObject ErrorObject::oversized_request(std::size_t limit) {
  return {kOversizedRequest, "Request is too big", json_string("Exceeded max limit of " + std::to_string(limit))};
}
ErrorObject ErrorObject::oversized_response(std::size_t limit) {
  return {kOversizedResponse, "Response is too big", json_string("Exceeded max limit of " + std::to_string(limit))};
}
ErrorObject ErrorObject::oversized_batch(std::size_t limit) {
  return {kOversizedBatch, "Batch is too big", json_string("Exceeded max limit of " + std::to_string(limit))};
}
ErrorObject ErrorObject::from_error(const std::exception& error) {
  // The whole chain of causes goes into the message, so it reaches the caller of the method.
  return {kCallError, platform::render_chain(error), std::nullopt};
}
ErrorObject ErrorObject::from_error(std::exception_ptr error) {
  return {kCallError, platform::render_chain(std::move(error)), std::nullopt};
}

void append_result_response(std::string& out, std::string_view id, std::string_view result) {
  constexpr std::string_view kHead = R"({"jsonrpc":"2.0","id":)";
  constexpr std::string_view kResult = R"(,"result":)";
  // The exact final size, with 1 for the closing brace, so a large result causes at most one
  // reallocation.
  out.reserve(out.size() + kHead.size() + id.size() + kResult.size() + result.size() + 1);
  out += kHead;
  out += id;
  out += kResult;
  out += result;
  out += '}';
}

void append_error_response(std::string& out, std::string_view id, const ErrorObject& error) {
  out += R"({"jsonrpc":"2.0","id":)";
  out += id;
  out += R"(,"error":{"code":)";
  out += std::to_string(error.code);
  out += R"(,"message":)";
  append_json_string(out, error.message);
  // An absent data leaves the member out altogether instead of writing null.
  if (error.data) {
    out += R"(,"data":)";
    out += *error.data;
  }
  out += "}}";
}

}  // namespace platform::jsonrpc
