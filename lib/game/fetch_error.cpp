#include "lib/game/fetch_error.hpp"

#include "platform/error/texts.hpp"

namespace halvern::game {
namespace {

using Kind = FetchError::Kind;
using What = FetchError::What;

constexpr platform::TextTable<Kind, 5> kFetchErrorTexts({
    {Kind::NoConfig, "the game is not configured"},
    {Kind::Cookie, "cannot read the L1 node's cookie file {}: {}"},
    {Kind::Rpc, "L1 node RPC `getblock` failed: {}"},
    {Kind::Esplora, "Esplora request `{}` failed: {}"},
    {Kind::Malformed, "L1 source returned a malformed block {}: {}"},
});

constexpr platform::TextTable<What, 4> kWhatTexts({
    {What::NoTransactionList, "no transaction list"},
    {What::NotABlock, "not a block"},
    {What::NotTheBlockAskedFor, "not the block asked for"},
    {What::MerkleMismatch, "transactions do not match the merkle root"},
});

}  // namespace

std::string_view what_text(FetchError::What what) noexcept { return kWhatTexts.pattern(what); }

FetchError::FetchError(Kind kind, std::initializer_list<std::string_view> values)
    : Error(kFetchErrorTexts.format(kind, values)), kind_(kind) {}

FetchError FetchError::no_config() { return FetchError(Kind::NoConfig, {}); }

FetchError FetchError::cookie(std::filesystem::path path, std::string_view source) {
  FetchError e(Kind::Cookie, {path.string(), source});
  e.cookie_path_ = std::move(path);
  return e;
}

FetchError FetchError::rpc(std::string message) {
  FetchError e(Kind::Rpc, {message});
  e.method_ = "getblock";
  e.message_ = std::move(message);
  return e;
}

FetchError FetchError::esplora(std::string path, std::string message) {
  FetchError e(Kind::Esplora, {path, message});
  e.request_path_ = std::move(path);
  e.message_ = std::move(message);
  return e;
}

FetchError FetchError::malformed(const platform::bitcoin::BlockHash& block_hash, What what) {
  FetchError e(Kind::Malformed, {block_hash.to_string(), what_text(what)});
  e.block_hash_ = block_hash;
  e.what_ = what;
  return e;
}

}  // namespace halvern::game
