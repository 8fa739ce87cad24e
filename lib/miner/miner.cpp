/*
 * Runs one BMM attempt at a time as two coroutines sharing `pending_`: `attempt_bmm` fills it once
 * both enforcer calls have succeeded, and `confirm_bmm` reads its event stream until a verdict
 * clears it. Verdicts against the block are returned as a reason, while a failed subscription or
 * an error item is thrown and keeps the block pending. `confirm_bmm` goes back to `pending_` after
 * its suspensions, so calls on one miner must not overlap.
 */
#include "lib/miner/miner.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/error/nest.hpp"
#include "platform/log/log.hpp"

namespace halvern::miner {

namespace asio = boost::asio;

namespace {

constexpr const char* kMinerTarget = "halvern::miner";

// The fields of the two connected-block lines.
std::vector<platform::log::Field> connect_fields(const halvern_types::hashes::BlockHash& side,
                                                 const proto::ConnectBlock& connect) {
  // The commitment is optional, and a block without one is logged as "none".
  const auto& commitment = connect.block_info.bmm_commitment;
  return {{"side_hash", side.to_string()},
          {"main_height", connect.header_info.height},
          {"main_hash", connect.header_info.block_hash.to_string()},
          {"bmm_commitment", commitment ? commitment->to_string() : std::string("none")}};
}

// A bound as "30s", or "250ms" when it is not whole seconds.
std::string bound_text(platform::async::Duration bound) {
  // The cast drops anything below a millisecond. The default bound of 30 minutes reads "1800s",
  // and 1500 milliseconds reads "1500ms" because it is not a whole number of seconds.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

}  // namespace

Miner::Miner(proto::ValidatorClient validator, proto::WalletClient wallet, std::optional<proto::MiningClient> mining,
             MinerTiming timing)
    : validator_(std::move(validator)),
      wallet_(std::move(wallet)),
      mining_(std::move(mining)),
      timing_(std::move(timing)) {}

asio::awaitable<proto::MainTxid> Miner::attempt_bmm(std::uint64_t bid_sats, std::uint32_t height, Header header,
                                                    Body body) {
  // Both results stay in locals until the second call has succeeded, so a failure or time-out in
  // either leaves the earlier pending attempt untouched.
  std::optional<proto::EventStream> events;
  proto::MainTxid txid;
  try {
    // Subscribed first: the L1 block that decides the attempt may come right after the request.
    auto subscribe = validator_.subscribe_events();
    events.emplace(
        co_await platform::async::timeout(*timing_.clock, timing_.call_timeout, std::move(subscribe)));
    auto request = wallet_.create_bmm_critical_data_tx(bid_sats, header.hash(), header.prev_main_hash, height);
    txid = co_await platform::async::timeout(*timing_.clock, timing_.call_timeout, std::move(request));
  } catch (...) {
    platform::rethrow_converted<platform::Error>(Error::vesk_mainchain);
  }
  platform::log::info(kMinerTarget, fmt::format("attempt BMM: created TX: {}", txid.to_string()));
  // `header` may be moved only now, as the request above still reads its hash and parent. The
  // assignment also drops the subscription of any attempt it replaces.
  pending_ = Pending{std::move(header), std::move(body), std::move(events)};
  co_return txid;
}

asio::awaitable<Confirmation> Miner::confirm_bmm() {
  if (!pending_) co_return NotConfirmed{"no BMM attempt is pending"};
  const halvern_types::hashes::BlockHash block_hash = pending_->header.hash();
  const proto::MainBlockHash prev_main = pending_->header.prev_main_hash;
  platform::log::debug(kMinerTarget, "confirm BMM: verifying...", {{"block_hash", block_hash.to_string()}});
  // Fixed once, before any new subscription, so time spent subscribing counts against the bound.
  // The subscription itself is limited by `call_timeout`, not by this deadline.
  const platform::async::TimePoint deadline = timing_.clock->now() + timing_.confirm_timeout;

  // The stream is missing only after an earlier call dropped it on an error item. A failure here
  // leaves it missing, so the next call subscribes again.
  if (!pending_->events) {
    try {
      auto subscribe = validator_.subscribe_events();
      pending_->events.emplace(
          co_await platform::async::timeout(*timing_.clock, timing_.call_timeout, std::move(subscribe)));
    } catch (...) {
      platform::rethrow_converted<platform::Error>(Error::vesk_mainchain);
    }
  }

  std::string reason;
  for (;;) {
    std::optional<proto::EventItem> item;
    bool timed_out = false;
    try {
      auto next = pending_->events->next();
      // Skipped events do not restart the wait: with a bound of 30 minutes, an event skipped after
      // 10 leaves 20. A deadline already passed would give a negative duration, so it is raised to
      // zero.
      const auto left = std::max(deadline - timing_.clock->now(), platform::async::Duration::zero());
      item = co_await platform::async::timeout(*timing_.clock, left, std::move(next));
    } catch (const platform::async::TimedOut&) {
      timed_out = true;
    }
    if (timed_out) {
      reason = fmt::format("no L1 block within {} of the request for block {}", bound_text(timing_.confirm_timeout),
                           block_hash.to_string());
      break;
    }
    // An empty item marks the end of the stream, which is a verdict and not an error.
    if (!item) {
      reason = fmt::format("the enforcer ended the event stream before block {} was mined", block_hash.to_string());
      break;
    }
    if (auto* failure = std::get_if<types::proto::Error>(&*item)) {
      // The cause is moved out first, then the failed stream is dropped while the block stays
      // pending; that is what makes the next call subscribe anew.
      types::proto::Error cause = std::move(*failure);
      pending_->events.reset();
      platform::throw_nested_over(Error::vesk_mainchain(), std::move(cause));
    }
    const proto::Event& event = std::get<proto::Event>(*item);
    if (const auto* disconnect = std::get_if<proto::DisconnectBlock>(&event)) {
      // Only the request's parent matters: no block can carry the request once it left.
      if (disconnect->block_hash != prev_main) continue;
      platform::log::warn(kMinerTarget, "confirm BMM: received 'disconnect block' event",
                          {{"block_hash", block_hash.to_string()}, {"event", event.debug_string()}});
      reason = fmt::format("the request's L1 parent {} left the mainchain before block {} was mined",
                           prev_main.to_string(), block_hash.to_string());
      break;
    }
    // What is not a disconnect is taken for a connect; `std::get` throws for anything else, so a
    // new kind of event needs its own branch before this line.
    const auto& connect = std::get<proto::ConnectBlock>(event);
    const std::string main_hash = connect.header_info.block_hash.to_string();
    if (connect.header_info.prev_block_hash != prev_main) {
      // The L1 tip moved on without the request's parent below it: the request is stale.
      reason = fmt::format("the L1 moved past the request for block {}: L1 block {} does not build on {}",
                           block_hash.to_string(), main_hash, prev_main.to_string());
      break;
    }
    // An empty optional never equals a hash, so a block without a commitment falls through to the
    // refusal below.
    if (connect.block_info.bmm_commitment == block_hash) {
      platform::log::debug(kMinerTarget, "confirm BMM: verified!", connect_fields(block_hash, connect));
      // Moved out before the reset so that header and body outlive the attempt; `connect` refers
      // to the local `item` and stays valid.
      Pending done = std::move(*pending_);
      pending_.reset();
      co_return Confirmed{connect.header_info.block_hash, std::move(done.header), std::move(done.body)};
    }
    platform::log::warn(kMinerTarget, "confirm BMM: received new block without our BMM commitment",
                        connect_fields(block_hash, connect));
    reason = fmt::format("no commitment to block {} in L1 block {}", block_hash.to_string(), main_hash);
    break;
  }
  platform::log::debug(kMinerTarget, "confirm BMM: verification failed", {{"block_hash", block_hash.to_string()}});
  // The loop's breaks all lead here, so each refusal ends the attempt and its subscription.
  pending_.reset();
  co_return NotConfirmed{std::move(reason)};
}

}  // namespace halvern::miner
