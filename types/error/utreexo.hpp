// Failure of an accumulator operation, carrying the forest's own text.
#pragma once

#include <string>

#include "platform/error/error.hpp"

namespace halvern_types::error {

// "utreexo error (<forest text>)". It has no cause of its own.
class Utreexo : public platform::Error {
 public:
  explicit Utreexo(std::string forest_text);

  // The forest's text alone.
  const std::string& forest_text() const noexcept { return forest_text_; }
  // `Utreexo("<forest text>")`, the text quoted as every debug text quotes.
  std::string debug_string() const;

 private:
  std::string forest_text_;
};

}  // namespace halvern_types::error
