// Blind merged mining of the node's own blocks: asks the enforcer's wallet for the BMM request
// of a block, then watches the L1 chain for the block that decides it.
//
// The event subscription is opened before the request is sent and kept with the pending block,
// so an L1 block mined right after the request is never missed. The attempt is decided by the
// first L1 block that builds on the header's `prev_main_hash`: it carries the commitment
// (confirmed) or not (given up); events about other L1 blocks are skipped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

#include "lib/miner/error.hpp"
#include "lib/types/proto/mainchain/client.hpp"
#include "platform/async/time.hpp"
#include "types/block.hpp"

namespace halvern::miner {

namespace proto = types::proto::mainchain;
using halvern_types::block::Header;
using halvern_types::block::body::Body;

// The miner's waits on the enforcer; tests shorten them.
struct MinerTiming {
  std::shared_ptr<platform::async::Clock> clock = platform::async::steady_clock();
  platform::async::Duration call_timeout = std::chrono::seconds(120);  // a subscription, a BMM request
  platform::async::Duration event_timeout = std::chrono::minutes(30);  // the next L1 event
};

class Miner {
 public:
  Miner(proto::ValidatorClient validator, proto::WalletClient wallet, std::optional<proto::MiningClient> mining,
        MinerTiming timing = {});

  // Subscribes to the enforcer's events, then asks its wallet for the BMM request of the block
  // (bid `bid_sats`, L1 `height`); on success the block and the subscription become the pending
  // attempt, replacing any earlier one. Returns the request's txid. Throws Error (VeskMainchain);
  // the pending attempt is then left as it was.
  boost::asio::awaitable<proto::MainTxid> attempt_bmm(std::uint64_t bid_sats, std::uint32_t height, Header header,
                                                      Body body);

  // Reads the pending attempt's events in order until the L1 block that builds on its
  // `prev_main_hash`: returns (that L1 block's hash, header, body) when it commits to the block,
  // none when it does not or the L1 block it builds on was disconnected (either way the attempt
  // is over). None at once without an attempt. Throws Error: VeskMainchain for an error item or
  // no event within the time-out, EventStreamEnded when the enforcer ends the stream; the block
  // stays pending (after a stream error the next call subscribes anew).
  boost::asio::awaitable<std::optional<std::tuple<proto::MainBlockHash, Header, Body>>> confirm_bmm();

  // Whether an attempt is pending.
  bool has_pending() const noexcept { return pending_.has_value(); }

  // The enforcer clients the miner was made with; the application's mainchain wallet
  // operations call through them while they hold the miner.
  const proto::ValidatorClient& validator() const noexcept { return validator_; }
  const proto::WalletClient& wallet() const noexcept { return wallet_; }

 private:
  struct Pending {
    Header header;
    Body body;
    std::optional<proto::EventStream> events;  // none after a stream failure
  };

  proto::ValidatorClient validator_;
  proto::WalletClient wallet_;
  std::optional<proto::MiningClient> mining_;
  MinerTiming timing_;
  std::optional<Pending> pending_;
};

}  // namespace halvern::miner
