/*
 * Builds a Tip's debug text from the to_string form of both hashes.
 */
#include "types/tip.hpp"

namespace halvern_types {

std::string Tip::debug() const {
  return "Tip { block_hash: " + block_hash.to_string() +
         ", main_block_hash: " + main_block_hash.to_string() + " }";
}

}  // namespace halvern_types
