/*
 * Builds the message of a forest error from its kind and numbers: the constructor passes both to
 * show, which turns the numbers into decimal text and fills the kind's pattern from a constant
 * table.
 */
#include "platform/utreexo/error.hpp"

#include <string>

#include "platform/error/texts.hpp"

namespace platform::utreexo {
namespace {

using Kind = Error::Kind;

// One row for each of the twelve kinds. Placeholders are filled in argument order:
// CapacityExceeded with {3, 10} reads "adding 3 leaves to 10 would exceed the forest's capacity".
constexpr platform::TextTable<Kind, 12> kErrorTexts({
    {Kind::CapacityExceeded, "adding {} leaves to {} would exceed the forest's capacity"},
    {Kind::NodeNotFound, "Could not find node"},
    {Kind::DeletedTwice, "a leaf is deleted twice"},
    {Kind::TooManyLeaves, "leaf count {} is too large"},
    {Kind::TargetBeyondForest, "target position {} lies beyond the forest"},
    {Kind::NoRootForRow, "Could not find the root position for row {}"},
    {Kind::TargetComputed, "malformed proof: position {} is both a target and computed"},
    {Kind::TargetCountMismatch, "malformed proof: {} targets for {} leaf hashes"},
    {Kind::RootCountMismatch, "{} roots do not fit a forest of {} leaves"},
    {Kind::ProofTargetRepeated, "malformed proof: target {} is repeated"},
    {Kind::TooFewHashes, "malformed proof: too few hashes"},
    {Kind::TargetRepeated, "target {} is repeated"},
});

// At most two numbers; a pattern with fewer placeholders drops the rest.
std::string show(Kind kind, std::initializer_list<std::uint64_t> numbers) {
  // A number that was not given stays an empty string.
  std::string first, second;
  auto it = numbers.begin();
  if (it != numbers.end()) first = std::to_string(*it++);
  if (it != numbers.end()) second = std::to_string(*it);
  return kErrorTexts.format(kind, {first, second});
}

}  // namespace

// The base class takes the finished text, so it is formatted before kind_ is set.
Error::Error(Kind kind, std::initializer_list<std::uint64_t> numbers)
    : platform::Error(show(kind, numbers)), kind_(kind) {}

}  // namespace platform::utreexo
