// Blind merged mining of the node's own blocks: asks the enforcer's wallet for the BMM request
// of a block, then watches the L1 chain for the block that decides it.
//
// The event subscription is opened before the request is sent and kept with the pending block,
// so an L1 block mined right after the request is never missed. The attempt is decided by the
// first L1 block connected after the request: one on the header's `prev_main_hash` carries the
// commitment (confirmed) or not (given up); one on another parent means the L1 moved past the
// request, which can no longer be mined (given up). A disconnect of the request's parent gives
// up too; disconnects of other blocks are skipped. The whole wait has one bound.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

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
  platform::async::Duration confirm_timeout = std::chrono::minutes(30);  // the whole wait of confirm_bmm
};

// The L1 block that carries the pending block's commitment, with that block.
struct Confirmed {
  proto::MainBlockHash main_hash;
  Header header;
  Body body;
};

// Why the attempt ended without its block, naming the block and the L1 block that decided.
struct NotConfirmed {
  std::string reason;
};

using Confirmation = std::variant<Confirmed, NotConfirmed>;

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

  // Reads the pending attempt's events until the L1 block that decides it (see above), for at
  // most `confirm_timeout`: Confirmed when it commits to the block; otherwise NotConfirmed with
  // the reason (no commitment, the request's parent disconnected, the L1 moved past it, the
  // stream ended, nothing within the bound). Either way the attempt is over. NotConfirmed at
  // once without an attempt. Throws Error (VeskMainchain) for an error item or a subscription
  // that fails; the block then stays pending and the next call subscribes anew.
  boost::asio::awaitable<Confirmation> confirm_bmm();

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
  // Present when the enforcer serves its mining service. Held so that the miner is built from
  // every client the enforcer offers, as start-up hands them over; no operation of the miner
  // calls it, since BMM goes through the wallet service and confirmation through the validator.
  std::optional<proto::MiningClient> mining_;
  MinerTiming timing_;
  std::optional<Pending> pending_;
};

}  // namespace halvern::miner
