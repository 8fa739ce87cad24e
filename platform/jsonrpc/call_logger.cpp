/*
 * Builds the texts that go into the call log. Requests and answers pass through unchanged unless
 * something must stay hidden; then a new envelope is written around the placeholder, so no byte of
 * the hidden value is copied. Cutting to a length is a separate last step for the caller.
 */
#include "platform/jsonrpc/call_logger.hpp"

#include "platform/jsonrpc/error_object.hpp"
#include "platform/jsonrpc/json_text.hpp"

namespace platform::jsonrpc {

std::string loggable_request(const RequestEntry& entry, const CallLoggerSettings& settings) {
  bool hide = settings.redact && !entry.method.empty() && settings.redact(entry.method).params;
  if (!hide) return std::string(entry.text);
  std::string out = R"({"jsonrpc":"2.0",)";
  if (entry.id) {
    out += R"("id":)";
    out += *entry.id;
    out += ',';
  }
  out += R"("method":)";
  append_json_string(out, entry.method);
  out += R"(,"params":)";
  out += kRedacted;
  out += '}';
  return out;
}

std::string loggable_response(std::string_view response, std::string_view id, bool redact_result) {
  if (!redact_result) return std::string(response);
  std::string out;
  append_result_response(out, id, kRedacted);
  return out;
}

std::string loggable_error(std::string_view id, const ErrorObject& error) {
  // The message is given without quotes because append_error_response adds them; data is raw JSON
  // and takes the quoted kRedacted.
  ErrorObject hidden{error.code, "<redacted>", std::nullopt};
  if (error.data) hidden.data = std::string(kRedacted);
  std::string out;
  append_error_response(out, id, hidden);
  return out;
}

std::string_view cut_text(std::string_view text, std::size_t max_length) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Cuts only where a new character starts: "éa" with a limit of 1 stops at byte 2 and keeps
    // both bytes of é.
    if (chars == max_length) return text.substr(0, i);
    ++chars;
  }
  return text;
}

}  // namespace platform::jsonrpc
