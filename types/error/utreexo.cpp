/*
 * Formats the message and the debug text of an accumulator failure.
 */
#include "types/error/utreexo.hpp"

#include "platform/codec/quote.hpp"

namespace halvern_types::error {

// The base is built first, so the message reads forest_text before the member moves from it.
Utreexo::Utreexo(std::string forest_text)
    : Error("utreexo error (" + forest_text + ")"), forest_text_(std::move(forest_text)) {}

std::string Utreexo::debug_string() const {
  return "Utreexo(" + platform::codec::quoted(forest_text_) + ")";
}

}  // namespace halvern_types::error
