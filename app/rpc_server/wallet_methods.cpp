// The wallet methods: balances, addresses, outputs, transfers and withdrawals, signing, seeds
// and the enforcer deposit. Wallet and node work that writes or scans runs on the blocking pool;
// submissions go through App, whose refresh follows them.
#include <sodium.h>

#include <algorithm>

#include "app/rpc_server/jobs.hpp"
#include "app/rpc_server/server_impl.hpp"
#include "platform/bip39/bip39.hpp"
#include "platform/frost/frost.hpp"

namespace quorvel_node::rpc_server {

namespace {

using ht::transaction::Transaction;

// Builds an unsigned transaction against the tip's accumulator on the blocking pool, then signs,
// submits and refreshes through App; the txid (which the node's proof refresh leaves alone).
template <class Build>
awaitable<ht::hashes::Txid> build_and_send(const app::App& app, Build build) {
  // Captures a copy of the node handle and the moved builder, so the pool thread holds what it
  // uses and refers to nothing in this coroutine's frame. The accumulator is read inside the job,
  // directly before the build that takes it.
  auto job = [node = app.node, build = std::move(build)] { return build(node->get_tip_accumulator()); };
  Transaction transaction = co_await run_blocking_job(app.runtime->handle(), std::move(job));
  // Must be read before the next line moves the transaction away.
  ht::hashes::Txid txid = transaction.txid();
  auto send = app.sign_and_send(std::move(transaction));
  // A named awaitable can only be awaited by moving it. If signing or submitting throws, the
  // exception reaches the caller and no txid is returned.
  co_await std::move(send);
  co_return txid;
}

}  // namespace

awaitable<ht::wallet::Balance> FullHandlers::handle(wm::Balance, api::NoParams) {
  auto read = [wallet = app_.wallet] { return wallet.get_balance(); };
  co_return co_await run_blocking_job(app_.runtime->handle(), std::move(read));
}

// Bypasses build_and_send: App does the whole deposit in one blocking call, and the id returned is
// a Bitcoin txid, not one of this chain's own.
awaitable<platform::bitcoin::Txid> FullHandlers::handle(wm::CreateDeposit, wm::CreateDeposit::Params p) {
  auto deposit = [app = app_, p] { return app.deposit_blocking(p.address, p.value_sats, p.fee_sats); };
  co_return co_await run_blocking_job(app_.runtime->handle(), std::move(deposit));
}

awaitable<ht::hashes::Txid> FullHandlers::handle(wm::CreateTransfer, wm::CreateTransfer::Params p) {
  // The parameters are captured by value because the builder runs later, on the pool;
  // build_and_send supplies the accumulator.
  auto build = [wallet = app_.wallet, p](const ht::Accumulator& accumulator) {
    return wallet.create_transaction(accumulator, p.dest, p.value_sats, p.fee_sats);
  };
  co_return co_await build_and_send(app_, std::move(build));
}

awaitable<ht::hashes::Txid> FullHandlers::handle(wm::CreateTransferMany, wm::CreateTransferMany::Params p) {
  // The destinations ordered by the addresses' bytes.
  std::map<ht::address::Address, uint64_t> dests(p.dests.begin(), p.dests.end());
  // Only the fee is copied out of the parameters; the ordered map is moved in, so a long
  // destination list is not copied a second time.
  auto build = [wallet = app_.wallet, dests = std::move(dests), fee = p.fee_sats](const ht::Accumulator& accumulator) {
    return wallet.create_transaction_many(accumulator, dests, fee);
  };
  co_return co_await build_and_send(app_, std::move(build));
}

awaitable<ht::hashes::Txid> FullHandlers::handle(wm::CreateWithdrawal, wm::CreateWithdrawal::Params p) {
  auto build = [wallet = app_.wallet, p](const ht::Accumulator& accumulator) {
    // Two separate fees are passed: the mainchain fee first, then this transaction's own. Keep the
    // order amount, mainchain fee, fee.
    return wallet.create_withdrawal(accumulator, p.mainchain_address, p.amount_sats, p.mainchain_fee_sats,
                                    p.fee_sats);
  };
  co_return co_await build_and_send(app_, std::move(build));
}

awaitable<std::string> FullHandlers::handle(wm::FormatDepositAddress, wm::FormatDepositAddress::Params p) {
  // Works on the parameter alone, with no wallet or node access, so it needs no blocking job.
  co_return p.address.format_for_deposit();
}

// Only returns a fresh phrase; the wallet is not touched. To use it, the caller passes it to
// SetSeedFromMnemonic.
awaitable<std::string> FullHandlers::handle(wm::GenerateMnemonic, api::NoParams) {
  // 16 bytes are 128 bits; BIP39 adds a 4-bit checksum, and 132 bits at 11 per word give a 12-word
  // phrase.
  std::array<uint8_t, 16> entropy{};
  platform::frost::os_random(entropy);
  platform::bip39::Mnemonic mnemonic = platform::bip39::Mnemonic::from_entropy(entropy);
  // Wiped once the mnemonic has been derived; unlike a plain memset, sodium_memzero is not dropped
  // as a dead store.
  sodium_memzero(entropy.data(), entropy.size());
  std::string phrase;
  for (size_t i = 0; i < mnemonic.word_count(); ++i) {
    if (i) phrase += ' ';
    phrase += mnemonic.word(i);
  }
  co_return phrase;
}

awaitable<ht::address::Address> FullHandlers::handle(wm::GetNewAddress, api::NoParams) {
  auto derive = [wallet = app_.wallet] { return wallet.get_new_address(); };
  co_return co_await run_blocking_job(app_.runtime->handle(), std::move(derive));
}

awaitable<std::vector<ht::address::Address>> FullHandlers::handle(wm::GetWalletAddresses, api::NoParams) {
  auto read = [wallet = app_.wallet] {
    auto set = wallet.get_addresses();
    // Pairs each address with its base58 text, so the sort encodes every address once instead of
    // twice per comparison. The list comes back in the order of the texts, which need not be the
    // order of the bytes.
    std::vector<std::pair<std::string, ht::address::Address>> texts;
    texts.reserve(set.size());
    for (const ht::address::Address& address : set) texts.emplace_back(address.as_base58(), address);
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ht::address::Address> out;
    out.reserve(texts.size());
    for (auto& [text, address] : texts) out.push_back(address);
    return out;
  };
  co_return co_await run_blocking_job(app_.runtime->handle(), std::move(read));
}

awaitable<std::vector<ht::transaction::output::Pointed<>>> FullHandlers::handle(wm::GetWalletUtxos, api::NoParams) {
  auto read = [wallet = app_.wallet] {
    std::vector<ht::transaction::output::Pointed<>> out;
    for (auto& [outpoint, output] : wallet.get_utxos()) out.push_back({outpoint, std::move(output)});
    return out;
  };
  co_return co_await run_blocking_job(app_.runtime->handle(), std::move(read));
}

awaitable<void> FullHandlers::handle(wm::SetSeedFromMnemonic, wm::SetSeedFromMnemonic::Params p) {
  // Parsed here, so that a bad phrase answers the BIP39 parser's own text; the phrase and the
  // seed are wiped whatever happens.
  auto store = [wallet = app_.wallet, phrase = std::move(p.mnemonic)]() mutable {
    // The destructor runs on normal return and when parsing or storing throws, and overwrites the
    // captured phrase in place. That write is why the lambda is mutable.
    struct Wipe {
      std::string& text;
      ~Wipe() { sodium_memzero(text.data(), text.size()); }
    } wipe{phrase};
    // A phrase that does not parse throws here, before set_seed, so the wallet is left as it was.
    platform::bip39::Seed seed = platform::bip39::Mnemonic::parse(phrase).to_seed();
    wallet.set_seed(seed.bytes());
  };
  sodium_memzero(p.mnemonic.data(), p.mnemonic.size());
  co_await run_blocking_job(app_.runtime->handle(), std::move(store));
}

awaitable<ht::transaction::Authorized<Transaction>> FullHandlers::handle(wm::SignTransaction,
                                                                         wm::SignTransaction::Params p) {
  // Mutable so that the transaction can be moved on into authorize, which draws its randomness
  // from the operating system.
  auto sign = [wallet = app_.wallet, transaction = std::move(p.transaction)]() mutable {
    return wallet.authorize(platform::frost::os_random, std::move(transaction));
  };
  ht::transaction::Authorized<Transaction> authorized =
      co_await run_blocking_job(app_.runtime->handle(), std::move(sign));
  // A missing broadcast flag counts as false: the transaction is then signed and returned without
  // being submitted.
  if (p.broadcast.value_or(false)) {
    // Passed without a move because the signed transaction is still returned below. If the
    // submission throws, the caller gets that error instead of the signed transaction.
    auto submit = app_.submit_transaction(authorized);
    co_await std::move(submit);
  }
  co_return authorized;
}

}  // namespace quorvel_node::rpc_server
