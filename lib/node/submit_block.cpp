// Block submission and the mainchain-ancestry request: both wait for the node's tasks without
// holding a transaction.
#include <variant>

#include "lib/node/node.hpp"
#include "platform/async/time.hpp"
#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"

namespace halvern::node {

namespace {

using Kind = Error::Kind;
constexpr const char* kSubmitBlockTarget = "halvern::node";

}  // namespace

boost::asio::awaitable<bool> Node::request_mainchain_ancestor_infos(MainBlockHash main_block) const {
  auto sent = mainchain_task_.request_oneshot(mainchain_task::AncestorInfosRequest{main_block});
  auto* receiver = std::get_if<platform::async::OneshotReceiver<mainchain_task::Response>>(&sent);
  if (!receiver) throw Error::send_mainchain_task_request();
  std::optional<mainchain_task::Response> response = co_await receiver->recv();
  if (!response) throw Error::receive_mainchain_task_response();
  const auto& result = std::get<mainchain_task::AncestorInfosResponse>(*response).result;
  if (const auto* failed = std::get_if<error::mainchain_task::Response>(&result)) error::throw_mainchain_ancestors(*failed);
  co_return std::get<bool>(result);
}

boost::asio::awaitable<bool> Node::submit_block(MainBlockHash main_block, Header header, Body body) const {
  const BlockHash block_hash = header.hash();
  const std::string hex = block_hash.to_string();
  if (header.prev_side_hash && !try_get_header(*header.prev_side_hash)) {
    platform::log::error(kSubmitBlockTarget, "Rejecting block " + hex + " due to missing ancestor headers", {{"block_hash", hex}});
    co_return false;
  }
  if (!co_await request_mainchain_ancestor_infos(main_block)) co_return false;

  platform::log::trace(kSubmitBlockTarget, "Storing header: " + hex);
  co_await rt_.run_blocking([&] {
    auto txn = write_txn();
    error::converted([&] { archive_.put_header(txn, header); });
    commit(txn);
  });
  platform::log::trace(kSubmitBlockTarget, "Stored header: " + hex);

  const halvern_types::BmmResult bmm = [&] {
    auto txn = read_txn();
    return error::converted([&] { return archive_.get_bmm_result(txn, block_hash, main_block); });
  }();
  if (bmm == halvern_types::BmmResult::Failed) {
    platform::log::error(kSubmitBlockTarget, "Rejecting block " + hex + " due to failing BMM verification", {{"block_hash", hex}});
    co_return false;
  }

  const std::vector<BlockHash> missing = [&] {
    auto txn = read_txn();
    return error::converted([&] {
      const std::optional<BlockHash> tip = state_.try_get_tip(txn);
      const std::optional<BlockHash> ancestor = tip ? archive_.last_common_ancestor(txn, *tip, block_hash) : std::nullopt;
      return archive_.get_missing_bodies(txn, block_hash, ancestor);
    });
  }();
  const bool store_body = missing == std::vector<BlockHash>{block_hash};
  if (!missing.empty() && !store_body) {
    platform::log::error(kSubmitBlockTarget, "Rejecting block " + hex + " due to missing ancestor bodies", {{"block_hash", hex}});
    co_return false;
  }
  if (store_body) {
    co_await rt_.run_blocking([&] {
      auto txn = write_txn();
      error::converted([&] { archive_.put_body(txn, block_hash, body); });
      commit(txn);
    });
  }

  // A producer learns of `main_block` from its own event stream, and the mainchain task may not
  // have followed it yet: until it has, `main_block` is not on the followed mainchain, the block
  // is no candidate and the net task turns it down, although the task's handling of that L1
  // block switches to it moments later. So wait (bounded) until the followed mainchain has
  // reached `main_block`'s height, then ask. The answer is the chain state's own: whichever of
  // the two (this request or the mainchain event) made the switch, the block is in place.
  co_await wait_for_followed_height(main_block);
  const halvern_types::Tip new_tip{block_hash, main_block};
  (void)co_await confirm_new_tip(new_tip);
  if (!on_current_chain(block_hash)) {
    platform::log::warn(kSubmitBlockTarget, "Not ready to reorg", {{"block_hash", hex}});
    co_return false;
  }

  // The pending bundle is read and the transaction ended before the enforcer is called.
  const std::optional<WithdrawalBundle> pending = try_get_pending_withdrawal_bundle_only();
  if (!pending) co_return true;
  const std::string m6id = pending->compute_m6id().to_string();
  if (!block_producer_) {
    platform::log::warn(kSubmitBlockTarget,
                        "Withdrawal bundle is pending, but the mainchain node does not serve BlockProducerService, so "
                        "the bundle cannot be proposed and the withdrawal cannot complete",
                        {{"m6id", m6id}});
    co_return true;
  }
  // The block is the tip already: a failed proposal is reported, not returned, so that a producer
  // does not submit the block again. An enforcer that never answers must not hold the submission
  // (nor, through the producer's lock, the next one): the call is bounded like every other
  // enforcer call of the node, and running out of time is one more failed proposal.
  std::exception_ptr failed;
  try {
    auto producer = co_await block_producer_->lock();
    co_await platform::async::timeout(*enforcer_clock_, enforcer_call_timeout_,
                                      producer->propose_withdrawal_bundle(pending->tx));
  } catch (const types::proto::Error&) {
    failed = std::current_exception();
  } catch (const platform::async::TimedOut&) {
    failed = std::current_exception();
  }
  if (failed) {
    std::string chain;
    try {
      platform::throw_nested_over(Error::over(Kind::VeskMainchain), failed);
    } catch (const Error& e) {
      chain = platform::render_chain(e);
    }
    platform::log::warn(kSubmitBlockTarget, "Failed to propose withdrawal bundle: " + chain, {{"m6id", m6id}});
    co_return true;
  }
  platform::log::trace(kSubmitBlockTarget, "Proposed withdrawal bundle", {{"m6id", m6id}});
  co_return true;
}

boost::asio::awaitable<void> Node::wait_for_followed_height(MainBlockHash main_block) const {
  const archive::side_tips::SideTips& side_tips = archive_.side_tips();
  auto reached = [&] {
    auto txn = read_txn();
    return error::converted([&] {
      const std::optional<uint32_t> height = archive_.try_get_main_height(txn, main_block);
      const auto followed = side_tips.get_mainchain_tip(txn).header_info;
      return !height || (followed && followed->height >= *height);
    });
  };
  platform::async::WatchReceiver changes = side_tips.watch_mainchain_tip();
  const auto clock = platform::async::steady_clock();
  const auto deadline = clock->now() + follow_wait_;
  for (;;) {
    const auto now = clock->now();
    if (now >= deadline) co_return;
    bool ended = false;
    try {
      ended = !(co_await platform::async::timeout(*clock, deadline - now, changes.next()));
    } catch (const platform::async::TimedOut&) {
      ended = true;
    }
    if (ended || reached()) co_return;
  }
}

bool Node::on_current_chain(const BlockHash& block) const {
  auto txn = read_txn();
  const std::optional<uint32_t> height = error::converted([&] { return archive_.try_get_height(txn, block); });
  return height && try_get_block_hash_read(txn, *height) == block;
}

boost::asio::awaitable<bool> Node::confirm_new_tip(halvern_types::Tip tip) const {
  try {
    co_return co_await net_task_.new_tip_ready_confirm(std::move(tip));
  } catch (...) {
    platform::rethrow_converted<error::net_task::Error>([] { return Error::over(Kind::NetTask); });
  }
}

}  // namespace halvern::node
