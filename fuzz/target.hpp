// The fuzz targets: every decoder of outside input with the property it must keep, as one
// table. libFuzzer drives one target per run (main.cpp); the test build replays the committed
// corpus of every target through the same functions (replay_test.cpp).
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/codec.hpp"

namespace quorvel_fuzz {

// A decoder broke its property (a crash is reported by the sanitizers instead).
class Finding : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct Target {
  std::string_view name;
  // Feeds one input to the decoder; throws Finding when the property fails. Refused input is
  // not a finding.
  void (*run)(platform::codec::ByteView input);
  // Inputs the project's own encoders write, to start the corpus from.
  std::vector<platform::codec::Bytes> (*seeds)();
};

// Every target, by name.
std::span<const Target> targets();

// The input's bytes as text, for the targets whose decoders read text.
std::string_view as_text(platform::codec::ByteView input);
// The target named `name`, or null.
const Target* find_target(std::string_view name);

// The storage decoders of records (storage_targets.cpp), the binary and text decoders
// (codec_targets.cpp), the JSON reader, JSON forms of records and JSON-RPC bodies
// (json_targets.cpp), peer messages (wire_targets.cpp), the enforcer's answers
// (enforcer_targets.cpp) and the L1 block sources' answers (l1_targets.cpp).
std::span<const Target> storage_targets();
std::span<const Target> codec_targets();
std::span<const Target> json_targets();
std::span<const Target> wire_targets();
std::span<const Target> enforcer_targets();
std::span<const Target> l1_targets();
std::span<const Target> rpc_targets();

}  // namespace quorvel_fuzz
