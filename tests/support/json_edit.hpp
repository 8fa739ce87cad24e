// Edits of JSON answers by JSON pointer: how a fault switch makes an L1 node or Esplora answer
// lack a member or carry a value of another kind.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "tests/support/faults.hpp"

namespace quorvel_sim {

// Set writes the JSON value of `edit.value` at the pointer `edit.path`, creating objects on the
// way; Remove deletes the member or array element there. Throws std::invalid_argument for a
// bad pointer or value, or a Remove of something that is not there.
void apply_json_edit(nlohmann::json& document, const Edit& edit);

}  // namespace quorvel_sim
