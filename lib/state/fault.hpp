// Whose fault a chain-state failure is: the one question the network and the node ask of it
// (delete a body and drop its peer, refuse a transaction, or keep everything and report).
#pragma once

namespace halvern::state::error {

enum class Fault {
  // The block or transaction breaks a rule whatever state it meets: delete it, drop or ban
  // whoever sent it.
  RuleViolation,
  // Our own database failed: say nothing about the data and keep everything.
  Storage,
  // The data was judged against the state at hand (an input spent or unknown, our tip moved,
  // deposits not active yet). A block is judged against its parent's state, so for a block this
  // is as final as a rule violation; a pushed or pooled transaction may still be valid elsewhere.
  Stale,
};

}  // namespace halvern::state::error

namespace halvern::state {
using error::Fault;
}  // namespace halvern::state
