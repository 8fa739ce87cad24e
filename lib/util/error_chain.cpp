/*
 * Renders from the borrowed reference if set, otherwise from the stored pointer.
 */
#include "lib/util/error_chain.hpp"

namespace halvern::util {

std::string ErrorChain::to_string() const {
  return error_ ? platform::render_chain(*error_) : platform::render_chain(stored_);
}

}  // namespace halvern::util
