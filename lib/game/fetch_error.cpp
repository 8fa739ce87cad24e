#include "lib/game/fetch_error.hpp"

namespace halvern::game {

std::string_view what_text(FetchError::What what) noexcept {
  switch (what) {
    case FetchError::What::NoTransactionList:
      return "no transaction list";
    case FetchError::What::NotABlock:
      return "not a block";
    case FetchError::What::NotTheBlockAskedFor:
      return "not the block asked for";
    case FetchError::What::MerkleMismatch:
      return "transactions do not match the merkle root";
  }
  return "not a block";
}

FetchError FetchError::no_config() { return FetchError(Kind::NoConfig, "the game is not configured"); }

FetchError FetchError::cookie(std::filesystem::path path, std::string_view source) {
  FetchError e(Kind::Cookie,
               "cannot read the L1 node's cookie file " + path.string() + ": " + std::string(source));
  e.cookie_path_ = std::move(path);
  return e;
}

FetchError FetchError::rpc(std::string message) {
  FetchError e(Kind::Rpc, "L1 node RPC `getblock` failed: " + message);
  e.method_ = "getblock";
  e.message_ = std::move(message);
  return e;
}

FetchError FetchError::esplora(std::string path, std::string message) {
  FetchError e(Kind::Esplora, "Esplora request `" + path + "` failed: " + message);
  e.request_path_ = std::move(path);
  e.message_ = std::move(message);
  return e;
}

FetchError FetchError::malformed(const platform::bitcoin::BlockHash& block_hash, What what) {
  FetchError e(Kind::Malformed, "L1 source returned a malformed block " + block_hash.to_string() + ": " +
                                    std::string(what_text(what)));
  e.block_hash_ = block_hash;
  e.what_ = what;
  return e;
}

}  // namespace halvern::game
