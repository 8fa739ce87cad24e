/*
 * Names a script's kind by asking its predicates in turn, and uses that name to decide whether an
 * address is worth trying.
 */
#include "tests/support/script_type.hpp"

#include "platform/bitcoin/address.hpp"

namespace quorvel_sim {

std::string script_type(const platform::bitcoin::Script& script) {
  if (script.is_op_return()) return "nulldata";
  if (script.is_p2pkh()) return "pubkeyhash";
  if (script.is_p2sh()) return "scripthash";
  if (script.is_p2wpkh()) return "witness_v0_keyhash";
  if (script.is_p2wsh()) return "witness_v0_scripthash";
  if (script.is_p2tr()) return "witness_v1_taproot";
  return "nonstandard";
}

std::optional<std::string> script_address(const platform::bitcoin::Script& script, platform::bitcoin::Network network) {
  // These two kinds have no address form, so the conversion is not attempted.
  if (script_type(script) == "nulldata" || script_type(script) == "nonstandard") return std::nullopt;
  try {
    return platform::bitcoin::Address::from_script(script, network).to_string();
  } catch (const platform::bitcoin::AddressError&) {
    // A failed conversion reads as "no address", not as an error.
    return std::nullopt;
  }
}

}  // namespace quorvel_sim
