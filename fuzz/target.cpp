#include "fuzz/target.hpp"

namespace quorvel_fuzz {

std::span<const Target> targets() {
  static const std::vector<Target> all = [] {
    std::vector<Target> out;
    for (auto part : {storage_targets(), codec_targets(), json_targets(), wire_targets(), enforcer_targets(),
                      l1_targets(), rpc_targets()}) out.insert(out.end(), part.begin(), part.end());
    return out;
  }();
  return all;
}

const Target* find_target(std::string_view name) {
  for (const Target& t : targets())
    if (t.name == name) return &t;
  return nullptr;
}

std::string_view as_text(platform::codec::ByteView input) {
  return {reinterpret_cast<const char*>(input.data()), input.size()};
}

}  // namespace quorvel_fuzz
