// Failure of reading a peer address text ("host:port").
#pragma once

#include <string>

#include "platform/error/error.hpp"
#include "platform/url/url.hpp"

namespace halvern_types::error {

// Carries the host parser's failure (or the port's), and shows that failure's text. It has no
// cause of its own.
class ParsePeerAddress : public platform::Error {
 public:
  using Kind = platform::url::ParseError::Kind;

  explicit ParsePeerAddress(Kind kind);

  Kind kind() const noexcept { return kind_; }
  // "Parse(InvalidPort)".
  std::string debug() const;

 private:
  Kind kind_;
};

}  // namespace halvern_types::error
