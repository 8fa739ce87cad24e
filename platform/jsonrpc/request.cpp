/*
 * Splits a request body into entries and records which are well-formed calls. parse_body first
 * runs scan_value over the whole body, and all later steps depend on that: they dereference scan
 * results and index past tokens without testing them again. Each batch element then goes through
 * read_entry separately, so one bad entry does not spoil the others.
 */
#include "platform/jsonrpc/request.hpp"

#include "platform/jsonrpc/json_text.hpp"

namespace platform::jsonrpc {
namespace {

// `text` is one well-formed JSON value (checked by scan_value).
RequestEntry read_entry(std::string_view text) {
  RequestEntry entry;
  entry.text = text;
  // A non-object, such as a number inside a batch, still yields an entry, with only its text
  // filled in.
  if (text.empty() || text[0] != '{') return entry;
  bool has_version = false, has_method = false, version_ok = false, method_ok = false;
  bool duplicate = false, has_params = false;
  std::size_t i = skip_whitespace(text, 1);
  while (i < text.size() && text[i] != '}') {
    std::size_t key_end = *scan_value(text, i);
    std::string key = unescape_string(text.substr(i, key_end - i));
    i = skip_whitespace(text, key_end) + 1;  // ':'
    i = skip_whitespace(text, i);
    std::size_t value_end = *scan_value(text, i);
    std::string_view value = text.substr(i, value_end - i);
    if (key == "jsonrpc") {
      duplicate |= has_version;
      has_version = true;
      // Compares raw text including the quotes, so the number 2.0 does not match, nor does an
      // escaped spelling of the string.
      version_ok = value == "\"2.0\"";
    } else if (key == "method") {
      duplicate |= has_method;
      has_method = true;
      method_ok = value[0] == '"';
      if (method_ok) entry.method = unescape_string(value);
    } else if (key == "id") {
      // An id of null is stored as text like any other, which keeps it distinct from a missing id.
      duplicate |= entry.id.has_value();
      entry.id = value;
    } else if (key == "params") {
      duplicate |= has_params;
      // Set even for null, so a null "params" followed by a second one is still a duplicate.
      has_params = true;
      if (value != "null") entry.params = value;
    }
    i = skip_whitespace(text, value_end);
    if (text[i] == ',') i = skip_whitespace(text, i + 1);
  }
  entry.valid = version_ok && method_ok && !duplicate;
  if (duplicate) entry.id.reset();  // which id would be meant is unclear
  return entry;
}

}  // namespace

ParsedBody parse_body(std::string_view body, std::size_t max_batch_entries) {
  ParsedBody parsed;
  std::size_t start = skip_whitespace(body, 0);
  auto end = scan_value(body, start);
  if (!end || skip_whitespace(body, *end) != body.size()) return parsed;  // Malformed
  std::string_view value = body.substr(start, *end - start);
  if (value[0] != '[') {
    parsed.kind = ParsedBody::Kind::Single;
    parsed.entries.push_back(read_entry(value));
    return parsed;
  }
  std::size_t count = 0;
  for (std::size_t i = skip_whitespace(value, 1); i < value.size() && value[i] != ']';) {
    std::size_t element_end = *scan_value(value, i);
    // Counted before the element is read: with a limit of 2, the third element discards the two
    // entries already collected and ends the parse.
    if (++count > max_batch_entries) {
      parsed.entries.clear();
      parsed.kind = ParsedBody::Kind::TooLarge;
      return parsed;
    }
    parsed.entries.push_back(read_entry(value.substr(i, element_end - i)));
    i = skip_whitespace(value, element_end);
    if (value[i] == ',') i = skip_whitespace(value, i + 1);
  }
  parsed.kind = parsed.entries.empty() ? ParsedBody::Kind::EmptyBatch : ParsedBody::Kind::Batch;
  return parsed;
}

}  // namespace platform::jsonrpc
