#include "lib/game/fetch.hpp"

namespace halvern::game {

MainGameData fetch(const platform::bitcoin::BlockHash& hash) {
  const Config* c = config();
  if (!c) throw FetchError::no_config();
  return c->l1_esplora_url ? fetch_esplora(*c, hash) : fetch_rpc(*c, hash);
}

}  // namespace halvern::game
