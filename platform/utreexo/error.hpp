// Failures of the accumulator forest: a leaf it does not hold, a position outside its shape,
// a malformed proof or an update it cannot take.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/error/error.hpp"

namespace platform::utreexo {

class Error : public platform::Error {
 public:
  enum class Kind {
    CapacityExceeded,      // names the leaves added and those held
    NodeNotFound,          // a deleted or proven leaf the forest does not hold
    DeletedTwice,          // a leaf deleted twice in one update
    TooManyLeaves,         // names the leaf count
    TargetBeyondForest,    // names the position
    NoRootForRow,          // names the row
    TargetComputed,        // a proof position that is both a target and computed
    TargetCountMismatch,   // names the targets and the leaf hashes
    RootCountMismatch,     // names the roots and the leaves
    ProofTargetRepeated,   // names the target
    TooFewHashes,          // a proof short of hashes
    TargetRepeated,        // names the target
  };

  // The variant's text, naming `numbers` in the order the variant lists them.
  explicit Error(Kind kind, std::initializer_list<std::uint64_t> numbers = {});

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

}  // namespace platform::utreexo
