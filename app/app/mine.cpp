// App::mine and App::connect_block: one round of blind merged mining of this node's own
// template, and the submission of a block whose BMM request an outside producer made.

#include <fmt/format.h>

#include "app/app/app.hpp"
#include "app/app/app_errors.hpp"
#include "lib/util/db/txn.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::app {

namespace asio = boost::asio;
using halvern_types::hashes::BlockHash;
using MainBlockHash = platform::bitcoin::BlockHash;

namespace {

// The refresh after a block was taken: its failure no longer changes the outcome.
asio::awaitable<void> refresh_after_block(const App& app) {
  try {
    auto refresh = app.update();
    co_await std::move(refresh);
  } catch (const platform::Error& e) {
    platform::log::warn(kLogTarget, "Failed to update wallet: " + platform::render_chain(e));
  }
}

uint32_t height_of(const Node& node, const BlockHash& block) {
  namespace node_error = halvern::node::error;
  auto txn =
      halvern::util::db::begin_read(node.env(), [] { return node_error::Error::over(node_error::Error::Kind::DbEnv); });
  return node_error::converted([&] { return node.archive().get_height(txn, block); });
}

asio::awaitable<MinedBlock> mine_once(const App& app, std::optional<uint64_t> fee) {
  if (!app.miner) throw Error::no_vesk_mainchain_wallet_client();
  // The lock first: a template built while another attempt holds it could miss that block.
  auto lock = app.miner->write();
  std::optional<platform::async::WriteGuard<halvern::miner::Miner>> miner(co_await std::move(lock));
  auto build = app.build_block_template(fee);
  const BlockTemplate block = co_await std::move(build);

  auto attempt = (*miner)->attempt_bmm(block.bid_sats, 0, block.header, block.body);
  const auto txid = co_await std::move(attempt);
  platform::log::debug(kLogTarget, "mine: confirming BMM...", {{"bmm_txid", txid.to_string()}});

  std::exception_ptr failure;
  std::optional<halvern::miner::Confirmation> confirmation;
  try {
    auto confirm = (*miner)->confirm_bmm();
    confirmation = co_await std::move(confirm);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    platform::log::error(kLogTarget, platform::render_chain(failure));
    std::rethrow_exception(failure);
  }

  std::optional<MinedBlock> mined;
  std::string reason;
  if (auto* confirmed = std::get_if<halvern::miner::Confirmed>(&*confirmation)) {
    const BlockHash side_hash = confirmed->header.hash();
    const std::string main_hash = confirmed->main_hash.to_string();
    platform::log::debug(kLogTarget, "mine: confirmed BMM, submitting block",
                         {{"main_hash", main_hash}, {"side_hash", side_hash.to_string()}});
    bool taken = false;
    try {
      auto submit = app.node->submit_block(confirmed->main_hash, std::move(confirmed->header),
                                           std::move(confirmed->body));
      taken = co_await std::move(submit);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      platform::log::error(kLogTarget, platform::render_chain(failure));
      std::rethrow_exception(failure);
    }
    if (taken) {
      platform::log::debug(kLogTarget, "mine: BMM accepted as new tip", {{"main_hash", main_hash}});
      mined = MinedBlock{height_of(*app.node, side_hash), side_hash};
    } else {
      platform::log::warn(kLogTarget, "mine: BMM not accepted as new tip", {{"main_hash", main_hash}});
      reason = fmt::format("the node did not take block {} as its tip", side_hash.to_string());
    }
  } else {
    reason = std::move(std::get<halvern::miner::NotConfirmed>(*confirmation).reason);
  }
  miner.reset();  // never held together with the cache's lock

  if (mined) {
    auto refresh = refresh_after_block(app);
    co_await std::move(refresh);
    co_return *mined;
  }
  auto refresh = app.update();
  co_await std::move(refresh);
  throw Error::no_block_produced(reason);
}

asio::awaitable<bool> connect(const App& app, halvern_types::block::Block block, MainBlockHash main_hash) {
  auto submit = app.node->submit_block(main_hash, std::move(block.header), std::move(block.body));
  if (!co_await std::move(submit)) co_return false;
  auto refresh = refresh_after_block(app);
  co_await std::move(refresh);
  co_return true;
}

}  // namespace

asio::awaitable<MinedBlock> App::mine(std::optional<uint64_t> fee) const { return as_app_errors(mine_once(*this, fee)); }

asio::awaitable<bool> App::connect_block(halvern_types::block::Block block, MainBlockHash main_hash) const {
  return as_app_errors(connect(*this, std::move(block), main_hash));
}

}  // namespace quorvel_node::app
