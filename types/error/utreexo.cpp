#include "types/error/utreexo.hpp"

namespace halvern_types::error {

Utreexo::Utreexo(std::string forest_text)
    : Error("utreexo error (" + forest_text + ")"), forest_text_(std::move(forest_text)) {}

std::string Utreexo::debug_string() const {
  std::string out = "Utreexo(\"";
  for (char c : forest_text_) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

}  // namespace halvern_types::error
