// The operations on the enforcer's L1 wallet: new L1 addresses and deposits into the sidechain
// and into this node's game account.
#include <cstdint>
#include <string>

#include "app/app/app.hpp"
#include "app/app/enforcer_call.hpp"
#include "platform/error/nest.hpp"
#include "types/util/hexstr.hpp"

namespace quorvel_node::app {

namespace {

namespace asio = boost::asio;

constexpr const char* kCreateNewAddressResponse = "vesk.mainchain.v1.CreateNewAddressResponse";

// The game deposit address of `account`: "qrvl:" and the key's 64 lower-case hex digits.
std::string game_deposit_address(const halvern::wallet::AccountKey& account) {
  return "qrvl:" + halvern_types::util::to_hex(account);
}

}  // namespace

// Asks for the chain info first, since the new address can only be judged against the enforcer's
// network. The miner's write lock is held over both calls, so other users of the lock may wait for
// two time limits.
asio::awaitable<platform::bitcoin::Address> App::get_new_main_address() const {
  if (!miner) throw Error::no_vesk_mainchain_wallet_client();
  auto lock = miner->write();
  auto guard = co_await std::move(lock);
  auto chain_info_call = guard->validator().get_chain_info();
  const proto::ChainInfo info = co_await bounded_enforcer_call(timing, std::move(chain_info_call), Expiry::NothingDone);
  auto address_call = guard->wallet().create_new_address();
  platform::bitcoin::Address address =
      co_await bounded_enforcer_call(timing, std::move(address_call), Expiry::NothingDone);
  if (!address.is_valid_for_network(info.network)) {
    // An address of another network is refused like one that does not parse.
    const auto refused =
        halvern::types::proto::Error::invalid_field_value("address", kCreateNewAddressResponse, address.to_string());
    platform::throw_nested_over(Error::vesk_mainchain(refused), refused);
  }
  co_return address;
}

// Holds the miner's write lock until the enforcer answers or the time runs out, so deposits made
// this way run one after another.
asio::awaitable<MainTxid> App::deposit(halvern_types::address::Address address, std::uint64_t value_sats,
                                       std::uint64_t fee_sats) const {
  if (!miner) throw Error::no_vesk_mainchain_wallet_client();
  auto lock = miner->write();
  auto guard = co_await std::move(lock);
  auto call = guard->wallet().create_deposit_tx(address, value_sats, fee_sats);
  co_return co_await bounded_enforcer_call(timing, std::move(call), Expiry::OutcomeUnknown);
}

MainTxid App::deposit_blocking(halvern_types::address::Address address, std::uint64_t value_sats,
                               std::uint64_t fee_sats) const {
  // Blocks the calling thread until the deposit has succeeded or failed.
  return runtime->block_on(deposit(address, value_sats, fee_sats));
}

asio::awaitable<MainTxid> App::game_deposit(std::uint64_t value_sats, std::uint64_t fee_sats) const {
  halvern::wallet::AccountKey account{};
  // The wallet's exceptions are converted here because this coroutine is not wrapped in
  // as_app_errors; bounded_enforcer_call already throws application errors for the call below. The
  // key is read before the client is tested, so a missing seed is reported first.
  try {
    account = wallet.game_account_key();
  } catch (...) {
    rethrow_as_app_error();
  }
  if (!mainchain_wallet) throw Error::no_vesk_mainchain_wallet_client();
  // Uses its own copy of the client and not the miner's wallet, so a game deposit works without a
  // miner and does not wait for its lock.
  const proto::WalletClient client = *mainchain_wallet;
  auto call = client.create_deposit_tx_to(game_deposit_address(account), value_sats, fee_sats);
  co_return co_await bounded_enforcer_call(timing, std::move(call), Expiry::OutcomeUnknown);
}

}  // namespace quorvel_node::app
