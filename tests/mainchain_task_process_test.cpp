// The mainchain task and the miner against the simulated L1 started as a separate process: the
// task follows blocks and reorganisations, fetches long ancestries in pages, survives a stream
// that ends or fails, answers requests; the miner's BMM attempts are decided by the right block.
// Every wait is bounded; all traffic is on loopback.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/archive/archive.hpp"
#include "lib/miner/miner.hpp"
#include "lib/node/mainchain_task/handle.hpp"
#include "lib/util/db/temp_env.hpp"
#include "platform/async/runtime.hpp"
#include "platform/log/log.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/sim_process.hpp"

namespace halvern::node::mainchain_task {
namespace {

using nlohmann::json;
using quorvel_sim::testing::SimProcess;
using namespace std::chrono_literals;

using quorvel_sim::testing::Captured;
using quorvel_sim::testing::eventually;

MainBlockHash hash_of(const json& text) { return MainBlockHash::parse(text.get<std::string>()); }

class MainchainTaskProcess : public ::testing::Test {
 protected:
  MainchainTaskProcess() { platform::log::set_sink(log); }
  ~MainchainTaskProcess() override { platform::log::set_sink(nullptr); }

  Timing fast() {
    Timing timing;
    timing.restart_pause = 200ms;
    return timing;
  }

  MainBlockHash sim_tip() const { return hash_of(sim.control("tip").at("hash")); }

  std::optional<MainBlockHash> followed() const {
    auto info = archive.side_tips().get_mainchain_tip(temp.env().begin_read()).header_info;
    return info ? std::optional(info->block_hash) : std::nullopt;
  }

  // Waits until the side tips follow the simulated L1's tip.
  bool caught_up() const {
    return eventually([&] { return followed() == sim_tip(); });
  }

  // The events queued so far ("C<height>" or "D<hash>"), waiting for none.
  std::vector<std::string> drain(platform::async::Receiver<Event>& events) {
    std::vector<std::string> out;
    for (int i = 0; i < 100'000; ++i) {
      auto next = rt.block_on(poll(events));
      if (!next) break;
      if (auto* block = std::get_if<types::proto::mainchain::Event>(&*next)) {
        if (auto* c = std::get_if<types::proto::mainchain::ConnectBlock>(block)) {
          out.push_back("C" + std::to_string(c->header_info.height));
        } else {
          out.push_back("D" + std::get<types::proto::mainchain::DisconnectBlock>(*block).block_hash.to_string());
        }
      } else {
        out.push_back("R" + std::get<Response>(*next).debug_string());
      }
    }
    return out;
  }

  static boost::asio::awaitable<std::optional<Event>> poll(platform::async::Receiver<Event>& events) {
    auto next = events.next();
    try {
      co_return co_await platform::async::timeout(*platform::async::steady_clock(), 50ms, std::move(next));
    } catch (const platform::async::TimedOut&) {
    }
    co_return std::nullopt;
  }

  static std::vector<std::string> connects(std::uint32_t from, std::uint32_t to) {
    std::vector<std::string> out;
    for (std::uint32_t h = from; h <= to; ++h) out.push_back("C" + std::to_string(h));
    return out;
  }

  std::shared_ptr<Captured> log = std::make_shared<Captured>();
  SimProcess sim;
  platform::async::Runtime rt{2, 2};
  util::db::testing::TempEnv temp{std::uint64_t{512} << 20};
  archive::Archive archive = archive::Archive::open(temp.env());
  types::proto::mainchain::Channel channel = types::proto::mainchain::Channel::open(sim.url("grpc"));
  types::proto::mainchain::ValidatorClient validator{channel};
};

TEST_F(MainchainTaskProcess, FollowsTwoHundredBlocksAndAThreeBlockReorganisation) {
  auto [handle, events] = MainchainTaskHandle::create(rt.handle(), temp.env(), archive, validator, fast());
  EXPECT_EQ(handle.sync_progress(), MainchainSyncProgress{});
  ASSERT_TRUE(caught_up());
  sim.control("mine", {{"blocks", 200}});
  ASSERT_TRUE(caught_up());
  EXPECT_EQ(drain(events), connects(0, 200));

  std::vector<std::string> expected;
  for (std::uint32_t h = 200; h >= 198; --h) expected.push_back("D" + sim.control("block", {{"height", h}}).at("hash").get<std::string>());
  json branch = sim.control("reorg", {{"height", 197}, {"blocks", 4}});
  ASSERT_EQ(branch.size(), 4u);
  ASSERT_TRUE(caught_up());
  for (const std::string& c : connects(198, 201)) expected.push_back(c);
  EXPECT_EQ(drain(events), expected);
  EXPECT_EQ(followed(), hash_of(branch.back()));
  EXPECT_EQ(handle.sync_progress(), MainchainSyncProgress{});
}

// When the node stops, the net task that takes the events ends first; the mainchain task's next
// send then finds the queue closed, which ends the task quietly instead of logging an error and
// starting over.
TEST_F(MainchainTaskProcess, AGoneEventReceiverEndsTheTaskWithoutAnError) {
  auto [handle, events] = MainchainTaskHandle::create(rt.handle(), temp.env(), archive, validator, fast());
  ASSERT_TRUE(caught_up());
  { auto gone = std::move(events); }
  sim.control("mine", {{"blocks", 1}});
  EXPECT_TRUE(eventually([&] {
    return log->count(platform::log::Level::Debug, "Mainchain task: the event queue's receiver is gone") == 1u;
  }));
  EXPECT_EQ(log->count(platform::log::Level::Error, "Mainchain task error"), 0u);
}

TEST_F(MainchainTaskProcess, FetchesAThirtyThousandBlockAncestryInPages) {
  sim.control("mine", {{"blocks", 30'000}});
  auto progress = std::make_shared<SharedProgress>();
  AncestryContext ctx{rt.handle(), temp.env(), archive, validator, SyncProgress(progress), fast()};
  EXPECT_TRUE(rt.block_on(request_ancestor_infos(ctx, sim_tip())));
  // Two pages: the tip with 19,999 ancestors, then the remaining 10,001 blocks.
  EXPECT_EQ(log->count(platform::log::Level::Trace, "requesting ancestor headers: "), 1u);
  EXPECT_EQ(progress->get(), (MainchainSyncProgress{MainchainSyncPhase::Writing, 30'001, 30'001, 30'000}));
  auto txn = temp.env().begin_read();
  EXPECT_EQ(archive.get_main_height(txn, sim_tip()), 30'000u);
  EXPECT_TRUE(archive.try_get_main_block_info(txn, hash_of(sim.control("block", {{"height", 0}}).at("hash"))));
}

TEST_F(MainchainTaskProcess, ATipThatMovesWhileSubscribingMakesTheTaskSubscribeAgain) {
  sim.control("mine", {{"blocks", 2}});
  // The first tip answer names another block than the second.
  sim.control("grpc_fault", {{"method", "GetChainTip"},
                             {"edits", {{{"op", "set"}, {"path", "block_header_info.block_hash.hex"},
                                         {"value", std::string(63, '0') + "9"}}}},
                             {"count", 1}});
  auto [handle, events] = MainchainTaskHandle::create(rt.handle(), temp.env(), archive, validator, fast());
  ASSERT_TRUE(caught_up());
  EXPECT_EQ(log->count(platform::log::Level::Debug, "attempting to subscribe to block events"), 2u);
  EXPECT_EQ(log->count(platform::log::Level::Error, "Mainchain task error"), 0u);
  EXPECT_EQ(drain(events), connects(0, 2));
}

TEST_F(MainchainTaskProcess, AFailedFetchStoresNothing) {
  auto progress = std::make_shared<SharedProgress>();
  AncestryContext ctx{rt.handle(), temp.env(), archive, validator, SyncProgress(progress), fast()};
  EXPECT_TRUE(rt.block_on(request_ancestor_infos(ctx, MainBlockHash())));
  sim.control("mine", {{"blocks", 3}});
  const MainBlockHash tip = sim_tip();
  auto kind_of_failure = [&]() -> std::optional<error::mainchain_task::RequestAncestorInfos::Kind> {
    try {
      rt.block_on(request_ancestor_infos(ctx, tip));
    } catch (const error::mainchain_task::RequestAncestorInfos& e) {
      return e.kind();
    }
    return std::nullopt;
  };
  // Entries that do not link up, then a refused call.
  sim.control("grpc_fault", {{"method", "GetBlockInfo"},
                             {"edits", {{{"op", "set"}, {"path", "infos[1].header_info.block_hash.hex"},
                                         {"value", std::string(63, '0') + "1"}}}},
                             {"count", 1}});
  EXPECT_EQ(kind_of_failure(), error::mainchain_task::RequestAncestorInfos::Kind::Mainchain);
  sim.control("grpc_fault", {{"method", "GetBlockInfo"}, {"fail", {{"code", 14}, {"message", "resting"}}}, {"count", 1}});
  EXPECT_EQ(kind_of_failure(), error::mainchain_task::RequestAncestorInfos::Kind::Mainchain);
  EXPECT_FALSE(archive.try_get_main_header_info(temp.env().begin_read(), tip));
  EXPECT_EQ(kind_of_failure(), std::nullopt);
  EXPECT_TRUE(archive.try_get_main_header_info(temp.env().begin_read(), tip));
}

TEST_F(MainchainTaskProcess, AStreamThatEndsOrFailsIsFollowedAgainWithoutLosingABlock) {
  auto [handle, events] = MainchainTaskHandle::create(rt.handle(), temp.env(), archive, validator, fast());
  sim.control("mine", {{"blocks", 5}});
  ASSERT_TRUE(caught_up());

  // The enforcer ends the stream; blocks mined during the pause come with the next sync.
  sim.control("end_streams");
  sim.control("mine", {{"blocks", 3}});
  ASSERT_TRUE(caught_up());
  ASSERT_TRUE(eventually([&] { return log->count(platform::log::Level::Warn, "Mainchain task: the event stream closed") == 1; }));

  // The enforcer goes away with an error status, as when it restarts.
  sim.control("end_streams", {{"code", 14}, {"message", "restarting"}});
  sim.control("mine", {{"blocks", 2}});
  ASSERT_TRUE(caught_up());
  EXPECT_EQ(drain(events), connects(0, 10));
  EXPECT_EQ(log->count(platform::log::Level::Error, "Mainchain task error: VESK Mainchain proto error"), 1u);
  EXPECT_EQ(log->count(platform::log::Level::Info, "Mainchain task: connecting to the mainchain node"), 2u);
}

// A stream that stays quiet is checked by asking the enforcer for its tip: an answer keeps the
// wait going; an unanswered call (a half-open connection) ends the run, and the task follows
// again once the enforcer answers.
TEST_F(MainchainTaskProcess, AQuietStreamIsCheckedAndAnUnansweredCheckEndsTheRun) {
  using platform::log::Level;
  Timing timing = fast();
  timing.event_wait_timeout = 100ms;
  timing.enforcer_call_timeout = 500ms;
  auto [handle, events] = MainchainTaskHandle::create(rt.handle(), temp.env(), archive, validator, timing);
  ASSERT_TRUE(caught_up());
  ASSERT_TRUE(eventually([&] { return log->count(Level::Debug, "no event from the enforcer for a while") >= 2; }));
  EXPECT_EQ(log->count(Level::Error, "Mainchain task error"), 0u);

  sim.control("grpc_fault", {{"method", "SubscribeEvents"}, {"stall", true}});
  sim.control("grpc_fault", {{"method", "GetChainTip"}, {"stall", true}});
  ASSERT_TRUE(eventually([&] { return log->count(Level::Error, "Mainchain task error: VESK Mainchain proto error") >= 1; }));

  sim.control("clear_grpc_faults");
  sim.control("mine", {{"blocks", 2}});
  ASSERT_TRUE(caught_up());
}

TEST_F(MainchainTaskProcess, RequestsAreAnsweredAndAGoneAskerIsOnlyADebugLine) {
  auto [handle, events] = MainchainTaskHandle::create(rt.handle(), temp.env(), archive, validator, fast());
  ASSERT_TRUE(caught_up());
  (void)drain(events);

  // Blocks the task has not seen yet (its stream is held back).
  sim.control("grpc_fault", {{"method", "SubscribeEvents"}, {"stall", true}});
  json mined = sim.control("mine", {{"blocks", 3}});
  const MainBlockHash newest = hash_of(mined.back());

  // Asked and waited for.
  auto asked = handle.request_oneshot(Request(AncestorInfosRequest{hash_of(mined[0])}));
  ASSERT_EQ(asked.index(), 0u);
  auto answer = rt.block_on(std::get<0>(asked).recv());
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<bool>(std::get<AncestorInfosResponse>(*answer).result), true);
  EXPECT_EQ(handle.sync_progress(), MainchainSyncProgress{});

  // Asked by someone who stopped waiting: still fetched and stored.
  {
    auto dropped = handle.request_oneshot(Request(AncestorInfosRequest{newest}));
    ASSERT_EQ(dropped.index(), 0u);
  }
  ASSERT_TRUE(eventually([&] { return log->count(platform::log::Level::Debug, "Mainchain task: the requester stopped waiting") == 1; }));
  EXPECT_TRUE(archive.try_get_main_header_info(temp.env().begin_read(), newest));

  // Without a sender the answer is an event; a block the enforcer does not know is `false`.
  MainBlockHash unknown(std::array<std::uint8_t, 32>{0x42});
  EXPECT_EQ(handle.request(Request(AncestorInfosRequest{unknown})), std::nullopt);
  std::vector<std::string> answers;
  ASSERT_TRUE(eventually([&] {
    for (std::string& e : drain(events)) answers.push_back(std::move(e));
    return !answers.empty();
  }));
  EXPECT_EQ(answers, (std::vector<std::string>{"RAncestorInfos(" + unknown.to_string() + ", false)"}));

  // The held events come through; the task has lost nothing.
  sim.control("clear_grpc_faults");
  ASSERT_TRUE(caught_up());
  EXPECT_EQ(drain(events), connects(1, 3));
}

TEST_F(MainchainTaskProcess, ARequestTakenBesideAFailingStreamIsStillAnswered) {
  auto [handle, events] = MainchainTaskHandle::create(rt.handle(), temp.env(), archive, validator, fast());
  ASSERT_TRUE(caught_up());
  (void)drain(events);

  // Each round: while the task is busy with one request, a second one (whose answer comes as an
  // event, as the net task's do) is queued and the stream fails, so the next pull can take both.
  // Rounds flip which of the two the task serves first; the second request is answered in every
  // round, whichever it is.
  for (std::uint8_t round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    sim.control("grpc_fault", {{"method", "GetBlockInfo"}, {"stall", true}});
    const MainBlockHash busy(std::array<std::uint8_t, 32>{0x50, round});
    const std::size_t fetches = log->count(platform::log::Level::Debug, "requesting ancestor headers/info");
    auto asked = handle.request_oneshot(Request(AncestorInfosRequest{busy}));
    ASSERT_EQ(asked.index(), 0u);
    ASSERT_TRUE(eventually(
        [&] { return log->count(platform::log::Level::Debug, "requesting ancestor headers/info") > fetches; }));
    // The event stream and the stalled fetch are the channel's open calls.
    ASSERT_TRUE(eventually([&] { return channel.open_calls() == 2; }));
    const MainBlockHash queued(std::array<std::uint8_t, 32>{0x60, round});
    ASSERT_EQ(handle.request(Request(AncestorInfosRequest{queued})), std::nullopt);
    sim.control("end_streams", {{"code", 14}, {"message", "restarting"}});
    ASSERT_TRUE(eventually([&] { return sim.control("open_streams").get<int>() == 0; }));
    // The stream's failure has reached the task's stream once only the stalled fetch is open.
    ASSERT_TRUE(eventually([&] { return channel.open_calls() == 1; }));
    sim.control("clear_grpc_faults");
    ASSERT_TRUE(rt.block_on(std::get<0>(asked).recv()));

    // The answer comes after the task's restart pause; 30 seconds bound the wait.
    std::vector<std::string> answers;
    ASSERT_TRUE(eventually(
        [&] {
          for (std::string& e : drain(events))
            if (e.starts_with("R")) answers.push_back(std::move(e));
          return !answers.empty();
        },
        30s))
        << "the queued request was never answered";
    EXPECT_EQ(answers, (std::vector<std::string>{"RAncestorInfos(" + queued.to_string() + ", false)"}));
    ASSERT_TRUE(caught_up());
  }
}

TEST_F(MainchainTaskProcess, DroppingTheLastHandleAbortsTheTask) {
  auto [handle, events] = MainchainTaskHandle::create(rt.handle(), temp.env(), archive, validator, fast());
  ASSERT_TRUE(caught_up());
  sim.control("grpc_fault", {{"method", "GetBlockInfo"}, {"stall", true}});
  std::optional<MainchainTaskHandle> clone(handle);
  auto asked = handle.request_oneshot(Request(AncestorInfosRequest{MainBlockHash(std::array<std::uint8_t, 32>{7})}));
  ASSERT_EQ(asked.index(), 0u);
  { auto gone = std::move(handle); }
  // One clone left: the task still runs and takes requests.
  EXPECT_EQ(clone->request(Request(AncestorInfosRequest{MainBlockHash()})), std::nullopt);
  clone.reset();
  EXPECT_EQ(rt.block_on(std::get<0>(asked).recv()), std::nullopt);
  sim.control("clear_grpc_faults");
}

// --- The miner ---

class MinerProcess : public MainchainTaskProcess {
 protected:
  types::proto::mainchain::WalletClient wallet{channel};
  miner::Miner miner{validator, wallet, std::nullopt};

  // A sidechain header on the simulated L1's block `prev_main`, told apart by `salt`.
  static halvern_types::block::Header header_on(const MainBlockHash& prev_main, std::uint8_t salt) {
    halvern_types::block::Header header;
    header.prev_main_hash = prev_main;
    header.merkle_root = halvern_types::hashes::MerkleRoot(std::array<std::uint8_t, 32>{salt});
    return header;
  }
};

TEST_F(MinerProcess, ConfirmsItsBlockEvenWhenMinedBeforeItWaits) {
  const auto idle = rt.block_on(miner.confirm_bmm());
  ASSERT_TRUE(std::holds_alternative<miner::NotConfirmed>(idle));  // nothing pending
  const auto header = header_on(sim_tip(), 1);
  rt.block_on(miner.attempt_bmm(10'000, 0, header, {}));
  // Mined before confirm_bmm starts reading: the subscription was opened with the request.
  const MainBlockHash mined = hash_of(sim.control("mine").at(0));
  auto confirmation = rt.block_on(miner.confirm_bmm());
  const auto* confirmed = std::get_if<miner::Confirmed>(&confirmation);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->main_hash, mined);
  EXPECT_EQ(confirmed->header, header);
  EXPECT_FALSE(miner.has_pending());
}

TEST_F(MinerProcess, ADisconnectOfAnotherBlockDoesNotGiveTheAttemptUp) {
  sim.control("mine", {{"blocks", 3}});
  const MainBlockHash parent = hash_of(sim.control("block", {{"height", 2}}).at("hash"));
  const auto header = header_on(parent, 2);
  rt.block_on(miner.attempt_bmm(10'000, 0, header, {}));
  // The tip (height 3) leaves, a branch on its parent takes over: the disconnect is about
  // another block, the branch's first block decides.
  json branch = sim.control("reorg", {{"height", 2}, {"blocks", 2}});
  auto confirmation = rt.block_on(miner.confirm_bmm());
  ASSERT_TRUE(std::holds_alternative<miner::Confirmed>(confirmation));
  EXPECT_EQ(std::get<miner::Confirmed>(confirmation).main_hash, hash_of(branch.at(0)));
}

// Each way an attempt ends without its block gives the reason, clears the attempt and leaves
// the next attempt free to run.
TEST_F(MinerProcess, AnAttemptThatEndsWithoutItsBlockSaysWhy) {
  miner::Miner bounded{validator, wallet, std::nullopt, {.confirm_timeout = 300ms}};
  struct Case {
    const char* name;
    // Acts on the L1 after the request on `prev`; gives the expected start of the reason.
    std::function<std::string(const MainBlockHash& prev, const std::string& side)> act;
  } cases[] = {
      {"a rival's higher bid",
       [&](const MainBlockHash& prev, const std::string& side) {
         sim.control("bmm_request", {{"h_star", std::string(64, 'a')}, {"prev", prev.to_string()}, {"bid_sats", 50'000}});
         const std::string mined = sim.control("mine").at(0);
         return "no commitment to block " + side + " in L1 block " + mined;
       }},
      {"the request's parent left",
       [&](const MainBlockHash& prev, const std::string& side) {
         sim.control("reorg", {{"height", sim.control("tip").at("height").get<int>() - 1}, {"blocks", 2}});
         return "the request's L1 parent " + prev.to_string() + " left the mainchain before block " + side;
       }},
      {"the L1 moved past the request",
       [&](const MainBlockHash&, const std::string& side) {
         sim.control("mine", {{"blocks", 2}});
         return "the L1 moved past the request for block " + side;
       }},
      {"the stream ended",
       [&](const MainBlockHash&, const std::string& side) {
         sim.control("end_streams");
         return "the enforcer ended the event stream before block " + side;
       }},
      {"nothing within the bound",
       [&](const MainBlockHash&, const std::string& side) {
         return "no L1 block within 300ms of the request for block " + side;
       }},
  };
  uint8_t salt = 10;
  for (const auto& c : cases) {
    sim.control("mine");
    MainBlockHash prev = sim_tip();
    if (std::string(c.name) == "the L1 moved past the request") {
      // The request names the tip's parent: the next block is already past it.
      prev = hash_of(sim.control("block", {{"height", sim.control("tip").at("height").get<int>() - 1}}).at("hash"));
    }
    const auto header = header_on(prev, salt++);
    rt.block_on(bounded.attempt_bmm(1'000, 0, header, {}));
    const std::string expected = c.act(prev, header.hash().to_string());
    const auto confirmation = rt.block_on(bounded.confirm_bmm());
    const auto* not_confirmed = std::get_if<miner::NotConfirmed>(&confirmation);
    ASSERT_TRUE(not_confirmed) << c.name;
    EXPECT_EQ(not_confirmed->reason.substr(0, expected.size()), expected) << c.name;
    EXPECT_FALSE(bounded.has_pending()) << c.name;
  }
  EXPECT_EQ(log->count(platform::log::Level::Warn, "confirm BMM: received new block without our BMM commitment"), 1u);
  EXPECT_EQ(log->count(platform::log::Level::Warn, "confirm BMM: received 'disconnect block' event"), 1u);
}

}  // namespace
}  // namespace halvern::node::mainchain_task
