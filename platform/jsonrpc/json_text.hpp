// Raw JSON text: checking a value's syntax and finding where it ends without building it, and
// writing strings. The server keeps ids, params and results as the text the peer or the handler
// wrote, so nothing is parsed twice and ids are echoed exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::jsonrpc {

// Arrays and objects nest at most this deep; deeper text is refused as malformed.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Checks one JSON value (RFC 8259, valid UTF-8 in strings) starting at `at` (after white space)
// and returns the index just past it, or nullopt when the text there is not a value.
std::optional<std::size_t> scan_value(std::string_view text, std::size_t at);

// Index of the first byte at or after `at` that is not JSON white space.
std::size_t skip_whitespace(std::string_view text, std::size_t at);

// The unescaped content of the string literal text[at..end) (quotes included, already checked
// by scan_value).
std::string unescape_string(std::string_view literal);

// Appends `text` as a JSON string literal (quotes, escapes for '"', '\\' and control bytes).
void append_json_string(std::string& out, std::string_view text);

}  // namespace platform::jsonrpc
