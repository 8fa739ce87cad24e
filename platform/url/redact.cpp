#include "platform/url/redact.hpp"

#include <cctype>
#include <string>

namespace platform::url {

namespace {

// Where the authority starts: after "scheme:" and the slashes (either kind) that follow it;
// 0 when the text has no scheme.
std::size_t authority_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i == 0 || i >= text.size() || text[i] != ':' || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  // Only the schemes with an authority count; "user:password@host" has none.
  std::string scheme(text.substr(0, i));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp") return 0;
  ++i;
  while (i < text.size() && (text[i] == '/' || text[i] == '\\')) ++i;
  return i;
}

}  // namespace

std::string redact_userinfo(std::string_view text) {
  const std::size_t start = authority_start(text);
  const std::size_t end = std::min(text.find_first_of("?#", start), text.size());
  const std::size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  std::string out(text.substr(0, start));
  out += "***";
  out += text.substr(at);
  return out;
}

}  // namespace platform::url
