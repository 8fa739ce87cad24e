// The blocking HTTP client of the L1 block sources (libcurl underneath): one request per call,
// http and https only, certificates verified, redirects never followed, an overall time-out and
// a cap on the body kept in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/codec.hpp"
#include "platform/error/error.hpp"

namespace halvern::game::http {

// A failed request. Never carries the URL or a header.
class Error : public platform::Error {
 public:
  enum class Kind {
    Setup,      // the client or the request could not be set up; the library's description
    Transport,  // the request failed on its way; the library's description
    Status,     // the answer's status is outside 2xx
  };

  static Error setup(std::string description);
  static Error transport(std::string description);
  static Error status(long status);

  Kind kind() const noexcept { return kind_; }

 private:
  Error(Kind kind, std::initializer_list<std::string_view> values);
  Kind kind_;
};

struct Request {
  std::string url;
  std::optional<std::string> post_body;  // POST with this body when present, else GET
  std::vector<std::string> headers;      // "Name: value"
  std::chrono::milliseconds timeout{120'000};
  size_t max_body = 0;  // bytes kept; the rest of a longer body is not read
};

struct Response {
  long status = 0;
  platform::codec::Bytes body;  // at most max_body bytes
  bool truncated = false;       // the body went on past max_body
};

// Performs the request and waits for the whole answer (or the first max_body bytes of its body).
// Throws Error. Safe to call from several threads at once.
Response perform(const Request& request);

}  // namespace halvern::game::http
