// The steps of reading an L1 block from an L1 node's JSON-RPC (`getblock <hash> 3`, authorised
// with HTTP Basic) that need no network: the credential, the request and the reading of the
// answer. The request itself is `fetch_rpc` (fetch.hpp).
#pragma once

#include <string>
#include <string_view>

#include "lib/game/config.hpp"
#include "lib/game/fetch_error.hpp"
#include "lib/game/main_game_data.hpp"
#include "platform/bitcoin/hashes.hpp"

namespace halvern::game {

// The value of the "Authorization" header: "Basic " and the Base64 of the credential with white
// space removed at both ends. The credential is the cookie file's text (read now), else the
// configured user:password, else empty. Throws FetchError (Cookie) when the file cannot be read.
std::string l1_authorization(const Config& config);

// The JSON-RPC request for block `hash`: {"id":0,"jsonrpc":"2.0","method":"getblock",
// "params":["<hash as an L1 node prints it>",3]}.
std::string getblock_request(const platform::bitcoin::BlockHash& hash);

// The game data of the L1 node's answer to the request for `asked`. Throws FetchError: Rpc for a
// body that is not JSON or an answer with a non-null "error"; Malformed when the result has no
// "tx" array or its "hash" is not `asked`.
MainGameData read_getblock_reply(std::string_view body, const platform::bitcoin::BlockHash& asked);

}  // namespace halvern::game
