/*
 * Applies one edit to a JSON document in place, turning the JSON library's own exceptions into
 * std::invalid_argument so that callers meet one exception type.
 */
#include "tests/support/json_edit.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace quorvel_sim {

void apply_json_edit(nlohmann::json& document, const Edit& edit) {
  try {
    nlohmann::json::json_pointer pointer(edit.path);
    if (edit.op == Edit::Op::Set) {
      document[pointer] = nlohmann::json::parse(edit.value);
      return;
    }
    if (pointer.empty()) throw std::invalid_argument("cannot remove the whole JSON answer");
    // Removal works on the container: for `/tx/0/fee` the parent is `/tx/0` and the key `fee`.
    // Unlike the `[]` used by Set, `at` throws on a missing path instead of creating it.
    nlohmann::json& parent = document.at(pointer.parent_pointer());
    const std::string& key = pointer.back();
    if (parent.is_object()) {
      if (parent.erase(key) == 0) throw std::invalid_argument("no member `" + edit.path + "` to remove");
    } else if (parent.is_array()) {
      size_t index = 0;
      // The whole key must be digits, so `1x` and `-1` are refused, as is an index equal to the
      // size.
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      if (ec != std::errc() || end != key.data() + key.size() || index >= parent.size()) throw std::invalid_argument("no element `" + edit.path + "` to remove");
      parent.erase(index);
    } else {
      throw std::invalid_argument("`" + edit.path + "` is inside neither an object nor an array");
    }
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument("JSON edit `" + edit.path + "` does not apply: " + e.what());
  }
}

}  // namespace quorvel_sim
