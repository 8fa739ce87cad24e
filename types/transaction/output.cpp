#include "types/transaction/output.hpp"

namespace halvern_types::transaction::output {

std::string Output::debug_string() const {
  return "Output { address: " + address.as_base58() + ", content: " + content.debug_string() + " }";
}

hashes::Hash leaf_hash(const PointedOutputRef& pointed) { return hashes::hash(pointed); }

}  // namespace halvern_types::transaction::output
