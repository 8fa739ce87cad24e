// The one blocking HTTP client of the project (libcurl underneath): one request per call, http
// and https only (certificates and host names verified), redirects never followed, every
// resolved address tried, a connect time-out and an overall time-out, and a cap on the body kept
// in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::http {

// A failed request. Never carries the URL's user information, path or a header.
class Error : public platform::Error {
 public:
  enum class Kind {
    Setup,      // the client or the request could not be set up; the library's description
    Connect,    // "could not connect to {host}:{port}", nested over the system's reason
    Timeout,    // the exchange did not complete in time; the library's description
    Transport,  // the request failed on its way; the library's description
    Status,     // the answer's status is outside 2xx
  };

  static Error setup(std::string description);
  static Error connect(std::string_view authority);
  static Error timeout(std::string description);
  static Error transport(std::string description);
  static Error status(long status);

  Kind kind() const noexcept { return kind_; }
  // The answer's status, for Kind::Status.
  long status_code() const noexcept { return status_; }

 private:
  Error(Kind kind, std::initializer_list<std::string_view> values);
  Kind kind_;
  long status_ = 0;
};

struct Request {
  std::string url;
  std::optional<std::string> post_body;  // POST with this body when present, else GET
  std::vector<std::string> headers;      // "Name: value"
  // Bounds the whole exchange, connecting included (the connect time-out is the same); zero
  // expires at once, none waits for ever.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::milliseconds(120'000);
  size_t max_body = 0;  // bytes kept; the rest of a longer body is not read
};

struct Response {
  long status = 0;
  std::vector<std::uint8_t> body;  // at most max_body bytes
  bool truncated = false;          // the body went on past max_body

  std::string_view text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};

// Performs the request and waits for the whole answer (or the first max_body bytes of its body).
// Throws Error (Kind::Status for a complete answer outside 2xx). Safe to call from several
// threads at once.
Response perform(const Request& request);

}  // namespace platform::http
