// The steps of reading an L1 block from an Esplora server that need no network: checking the raw
// block and reading a transaction record's fee. The requests themselves are `fetch_esplora`
// (fetch.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bitcoin/block.hpp"
#include "platform/codec/codec.hpp"

namespace halvern::game {

// The block whose consensus encoding is all of `body`, checked to be block `asked` with the
// transactions its header commits to. Throws FetchError (Malformed): `NotABlock` when the
// bytes do not decode or bytes are left over, `NotTheBlockAskedFor`, `MerkleMismatch`.
platform::bitcoin::Block read_raw_block(platform::codec::ByteView body,
                                        const platform::bitcoin::BlockHash& asked);

// The "fee" member of a transaction record when it is a JSON integer from 0 to the u64 maximum;
// nothing otherwise. Throws platform::json::Error when the body is not JSON.
std::optional<uint64_t> read_tx_fee(std::string_view body);

// `url` without its trailing "/" characters.
std::string_view esplora_base(std::string_view url) noexcept;

}  // namespace halvern::game
