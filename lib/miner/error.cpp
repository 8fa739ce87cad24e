/*
 * Builds the miner's errors: each factory hands a kind, and a value where the text needs one, to
 * the private constructor, which formats the message from one table.
 */
#include "lib/miner/error.hpp"

#include "platform/error/texts.hpp"

namespace halvern::miner {

namespace {
constexpr platform::TextTable<Error::Kind, 3> kErrorTexts({
    {Error::Kind::VeskMainchain, "VESK mainchain proto error"},
    {Error::Kind::InvalidJson, "invalid json: {}"},
    {Error::Kind::NoVeskMainchainMiningClient, "No VESK mainchain mining client"},
});
}  // namespace

Error::Error(Kind kind, std::initializer_list<std::string_view> values)
    : platform::Error(kErrorTexts.format(kind, values)), kind_(kind) {}

Error Error::vesk_mainchain() { return Error(Kind::VeskMainchain); }
// `json` fills the `{}` in the InvalidJson text.
Error Error::invalid_json(const std::string& json) { return Error(Kind::InvalidJson, {json}); }
Error Error::no_vesk_mainchain_mining_client() { return Error(Kind::NoVeskMainchainMiningClient); }

}  // namespace halvern::miner
