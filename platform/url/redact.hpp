// URL texts safe to show: a user name and password written into a URL never reach a log line
// or an error text.
#pragma once

#include <string>
#include <string_view>

namespace platform::url {

// `text` with everything between the scheme's separator ("http:", "https:", "ws:", "wss:" or
// "ftp:" in any case, and any slashes after it; the start of the text for any other) and the
// last "@" before the first "?" or "#" replaced by "***"; unchanged without such an "@". Works on any text, parsed or not, so an invalid URL is hidden as well as a valid one:
// "http://user:pw@host:1" gives "http://***@host:1".
std::string redact_userinfo(std::string_view text);

}  // namespace platform::url
