/*
 * Runs the judging of peer tips against a real archive and chain state in a temporary environment.
 * The fixture builds a small mainchain with a fork and several sidechain branches, and each test
 * hands a peer tip either to the bare rule or to the whole run. What the run did is then read from
 * the two channel ends it writes to: requests for the peer and infos for the net task. Draining
 * takes the items out, so a test that runs the same state twice sees the effects of each run
 * apart. Tests change the archive between runs to play the part of the net task or of arriving
 * blocks.
 */
#include "lib/net/peer/peer_tip.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/archive/test_support.hpp"
#include "lib/net/peer/request_queue.hpp"
#include "platform/async/runtime.hpp"
#include "platform/record/debug.hpp"

namespace halvern::net::peer::request_queue::testing {
// Reads the requests a queue holds without a connection to send them on.
struct Access {
  // The reference points into the queue itself, so whatever a test reads through it is gone from
  // the queue afterwards.
  static async::Receiver<Request>& requests(ErrorRx& rx) { return rx.request_rx_; }
};
}  // namespace halvern::net::peer::request_queue::testing

namespace halvern::net::peer {
namespace {

namespace async = platform::async;
namespace asio = boost::asio;
using archive::testing::main_hash;
using archive::testing::side_header;
using error::blocking_task::TaskError;
using MainHash = platform::bitcoin::BlockHash;
using SideHash = halvern_types::hashes::BlockHash;

// What a receiver holds right now, in sending order.
template <class T>
std::vector<T> drain(async::Receiver<T>& rx) {
  // `next` waits when the channel is empty but still open, so the reading is done by a coroutine
  // on a private context, which is run until it has nothing left to do. By then everything already
  // sent has been moved into `out`.
  std::vector<T> out;
  asio::io_context ctx;
  // The receiver and the vector are passed as parameters, not captured: the lambda object is a
  // temporary that dies with this statement, while the coroutine goes on using both references.
  auto task = async::spawn(ctx.get_executor(),
                           [](async::Receiver<T>& r, std::vector<T>& got) -> asio::awaitable<void> {
                             while (std::optional<T> item = co_await r.next())
                               got.push_back(std::move(*item));
                           }(rx, out));
  async::run_until_idle(ctx);
  // The reader waits for more; let it end before the context goes.
  task.abort();
  // The abort takes effect when the context runs again. Without this second run the coroutine
  // would still be suspended on `rx` when `ctx` is destroyed.
  async::run_until_idle(ctx);
  return out;
}

// Takes the claims as given and checks nothing against the archive, so a test can pair a block
// with any height, work or mainchain block, false ones included.
TipInfo tip_info(const SideHash& block, const MainHash& main, uint32_t height, Work work) {
  return TipInfo{.block_height = height,
                 .tip = {.block_hash = block, .main_block_hash = main},
                 .total_work = work};
}

// The peer connection's ends as the tests see them: a request queue whose requests are read
// directly, and the Info channel.
struct Channels {
  // The ends are moved into optionals, so that a test can drop a receiving end with `reset()` and
  // so close that channel while the sender stays usable.
  Channels() {
    auto [tx, rx] = request_queue::make(std::make_shared<async::ManualClock>());
    requests.emplace(std::move(tx));
    request_rx.emplace(std::move(rx));
    auto [itx, irx] = async::unbounded_channel<Info>();
    info_tx.emplace(std::move(itx));
    info_rx.emplace(std::move(irx));
  }
  // Empties the queue: a second call returns just what was queued since the first.
  std::vector<Request> queued() {
    return drain(request_queue::testing::Access::requests(*request_rx));
  }
  std::vector<Info> infos() { return drain(*info_rx); }

  std::optional<request_queue::Sender> requests;
  std::optional<request_queue::ErrorRx> request_rx;
  std::optional<async::Sender<Info>> info_tx;
  std::optional<async::Receiver<Info>> info_rx;
};

// An archive and chain state in one environment, with a followed mainchain M0..M7 (work 1
// each, so the total work of Mk is k + 1), a fork M2 → F3 → F4, and sidechain branches:
//   A0 ← A1 ← A2 ← A3 ← A4   built on M0..M4, A0..A3 committed in M1..M4;
//   A1 ← B2 ← B3             built on M4, M5, committed in M5, M6;
//   A1 ← C2 ← C3             built on M2, F3, committed in F3, F4 (off the followed mainchain);
//   A1 ← G2                  built on M1, not committed;
//   H0 ← H1 ← H2             all built on M1, not committed;
//   Z, committed in M7, whose header is not stored.
class PeerTipTest : public archive::testing::ArchiveTest {
 protected:
  // Members are initialised in the order of their declaration, so `state_` has to stay declared
  // ahead of `ctx_`, which is built from it.
  PeerTipTest() : state_(state::State::open(env())), ctx_{env(), archive_, {}, state_} {
    auto header = [&](const std::string& name, std::optional<std::string> prev,
                      const MainHash& prev_main) {
      // A parent is looked up by name with `at`, which throws for a name not yet declared, so the
      // calls below list parents before children. The running number is what differs between
      // blocks such as A2 and C2, which share both their parent A1 and their mainchain block M2.
      std::optional<SideHash> prev_hash;
      if (prev) prev_hash = side.at(*prev);
      headers[name] = side_header(prev_hash, prev_main, static_cast<uint32_t>(headers.size() + 1));
      side[name] = headers[name].hash();
    };
    for (uint32_t k = 0; k <= 7; ++k) main.push_back(main_hash(k));
    const MainHash f3 = main_hash(103), f4 = main_hash(104);
    fork = {f3, f4};
    header("A0", std::nullopt, main[0]);
    header("A1", "A0", main[1]);
    header("A2", "A1", main[2]);
    header("A3", "A2", main[3]);
    header("A4", "A3", main[4]);
    header("B2", "A1", main[4]);
    header("B3", "B2", main[5]);
    header("C2", "A1", main[2]);
    header("C3", "C2", f3);
    header("G2", "A1", main[1]);
    header("H0", std::nullopt, main[1]);
    header("H1", "H0", main[1]);
    header("H2", "H1", main[1]);
    header("Z", "A3", main[6]);

    // Maps k to the sidechain block committed in Mk. A block built on Mk has to be committed in
    // Mk's child to verify: A3 builds on M3 and is committed in M4. A4 builds on M4, but M5
    // commits to B2 instead, so A4 stays uncommitted.
    const std::map<uint32_t, std::string> commits = {{1, "A0"}, {2, "A1"}, {3, "A2"}, {4, "A3"},
                                                     {5, "B2"}, {6, "B3"}, {7, "Z"}};
    auto txn = write();
    MainHash prev;
    for (uint32_t k = 0; k <= 7; ++k) {
      std::optional<SideHash> commitment;
      if (commits.contains(k)) commitment = side.at(commits.at(k));
      // Stored first, then followed: `follow` reads the block's header info back through the same
      // transaction, which sees its own uncommitted writes.
      add_main(txn, k, prev, commitment);
      follow(txn, main[k]);
      prev = main[k];
    }
    // The fork blocks are stored but not followed, so the followed tip stays M7 and tips committed
    // in F3 or F4 are known to the archive without being on the followed mainchain.
    add_main(txn, 103, main[2], side.at("C2"));
    add_main(txn, 104, f3, side.at("C3"));
    for (const char* name :
         {"A0", "A1", "A2", "A3", "A4", "B2", "B3", "C2", "C3", "G2", "H0", "H1", "H2"})
      archive_.put_header(txn, headers.at(name));
    // The runs under test open read transactions of their own, which see committed data only.
    txn.commit();
  }

  // Moves the followed mainchain tip to `block`, a child of the current one.
  void follow(platform::lmdb::WriteTxn& txn, const MainHash& block) const {
    archive_.side_tips().connect_mainchain_tip(txn, archive_.get_main_header_info(txn, block),
                                               std::nullopt);
  }
  // This helper and the two below read in a fresh transaction, so they don't see what a write
  // transaction still open in the test has put.
  Work total_work(const MainHash& block) const { return archive_.get_total_work(read(), block); }
  uint32_t height(const SideHash& block) const { return archive_.get_height(read(), block); }
  std::vector<SideHash> locator(const SideHash& block) const {
    return archive_.get_block_locator(read(), block);
  }
  // An empty body is enough, as the search for missing bodies asks whether one is stored and the
  // run doesn't look inside it.
  void store_body(const SideHash& block) const {
    auto txn = write();
    archive_.put_body(txn, block, archive::testing::body({}));
    txn.commit();
  }
  // Makes `block` the chain state's tip at `tip_height`.
  void set_own_tip(const SideHash& block, uint32_t tip_height) const {
    // Tip and height are written in one transaction because `own_tip_info` treats a tip without a
    // height as fatal. The chain state's tables are set directly, with no block connected, so the
    // caller must give the height that fits the block.
    auto txn = write();
    state_.dbs().tip.put(txn, {}, block);
    state_.dbs().height.put(txn, {}, tip_height);
    txn.commit();
  }
  // A peer tip as an honest peer reports it: the work its mainchain block really has.
  TipInfo honest(const std::string& name, const MainHash& main_block) const {
    // Height and work come from the archive, so the header of `name` must be stored, which rules
    // out Z. Only the work is sure to hold: the pairing isn't checked, and a test may pass a
    // mainchain block that commits to something else.
    return tip_info(side.at(name), main_block, height(side.at(name)), total_work(main_block));
  }
  static PeerState state_of(TipInfo tip) {
    return PeerState{.tip_info = std::move(tip), .version = {0, 18, 6}};
  }

  // Uses the fixture's own channels and table, so successive calls act like runs on one
  // connection: the request queue and the marks in the table carry over from one call to the next.
  std::optional<TaskError> handle(const PeerState& state) {
    return handle_peer_state(ctx_, *channels.info_tx, table_, *channels.requests, state);
  }

  state::State state_;
  ConnectionContext ctx_;
  PeerStateTable table_;
  std::vector<MainHash> main;
  std::vector<MainHash> fork;
  std::map<std::string, halvern_types::block::Header> headers;
  std::map<std::string, SideHash> side;
  Channels channels;
};

// ---- the rule about a peer's tip ----

struct RuleCase {
  std::string name;
  // Absent when the node has no tip of its own, which is a case of the rule in its own right.
  std::optional<TipInfo> own;
  TipInfo peer;
  PeerTipOutcome outcome;
};

// Calls the rule directly, past the checks of work and commitment that a whole run makes first.
// The cases can therefore claim any work they need to reach a branch, whatever the archive would
// compute.
TEST_F(PeerTipTest, TheRuleDecidesEveryLineOfItsTable) {
  // No header is stored under this hash. Where a peer's tip is wanted, that turns FetchBodies into
  // HeadersRequested, so several cases come in pairs that differ in little else.
  const SideHash unknown = archive::testing::side_hash(0x77);
  const auto& s = side;
  const auto& m = main;
  // F4 and M4 both descend from M2 but neither from the other, which gives the cases of another
  // lineage.
  const MainHash f4 = fork[1];
  using enum PeerTipOutcome;
  // An anchor is found by walking back from a tip. For B3 at M6 against A2 at M3 the last common
  // block is M3; B3 and B2 build on M5 and M4, A1 on M1, so the anchor is A1 at height 1, below
  // the peer's 2, and the tip is pursued. For A2 against G2, both at M5, the anchors are level at
  // height 2. A2 builds on M2, so its work is that of M3, which is 4; G2 builds on M1 and gets
  // that of M2, which is 3. G2 wins on less work.
  const std::vector<RuleCase> cases = {
      {"peer's mainchain block unknown", std::nullopt, tip_info(s.at("A3"), main_hash(999), 3, 5),
       NotFollowedYet},
      {"peer's mainchain block off the followed mainchain", std::nullopt,
       tip_info(s.at("C3"), f4, 3, 5), NotFollowedYet},
      {"no own tip, header stored", std::nullopt, tip_info(s.at("A3"), m[4], 3, 5), FetchBodies},
      {"no own tip, header unknown: from genesis", std::nullopt, tip_info(unknown, m[7], 9, 8),
       HeadersRequested},
      {"higher, at least its work", tip_info(s.at("A4"), m[5], 4, 6),
       tip_info(s.at("B3"), m[6], 3, 6), Ignore},
      {"higher, less work, our anchor at its height", tip_info(s.at("A4"), m[5], 4, 6),
       tip_info(s.at("B3"), m[6], 3, 7), Ignore},
      {"higher, less work, our anchor below its height, stored", tip_info(s.at("B3"), m[6], 3, 5),
       tip_info(s.at("A2"), m[3], 2, 6), FetchBodies},
      {"higher, less work, our anchor below its height, unknown", tip_info(s.at("B3"), m[6], 3, 5),
       tip_info(unknown, m[3], 2, 6), HeadersRequested},
      {"lower, more work, unknown", tip_info(s.at("A2"), m[3], 2, 9), tip_info(unknown, m[6], 5, 4),
       HeadersRequested},
      {"lower, more work, its anchor at our height", tip_info(s.at("A1"), m[2], 1, 9),
       tip_info(s.at("B3"), m[6], 3, 4), FetchBodies},
      {"lower, more work, its anchor below our height", tip_info(s.at("A2"), m[3], 2, 9),
       tip_info(s.at("B3"), m[6], 3, 4), Ignore},
      {"lower, less work, stored: bodies without headers", tip_info(s.at("A2"), m[3], 2, 3),
       tip_info(s.at("B3"), m[6], 3, 7), FetchBodies},
      {"lower, equal work, unknown", tip_info(s.at("A2"), m[3], 2, 5),
       tip_info(unknown, m[6], 3, 5), HeadersRequested},
      {"equal heights, more work, shared lineage, stored", tip_info(s.at("A3"), m[4], 3, 9),
       tip_info(s.at("B3"), m[6], 3, 4), FetchBodies},
      {"equal heights, more work, shared lineage, unknown", tip_info(s.at("A3"), m[4], 3, 9),
       tip_info(unknown, m[6], 3, 4), HeadersRequested},
      {"equal heights, more work, other lineage", tip_info(s.at("C3"), f4, 3, 9),
       tip_info(s.at("A3"), m[4], 3, 5), Ignore},
      {"equal heights, less work, shared lineage", tip_info(s.at("A3"), m[4], 3, 5),
       tip_info(s.at("B3"), m[6], 3, 7), Ignore},
      {"equal heights, less work, other lineage, stored", tip_info(s.at("C3"), f4, 3, 5),
       tip_info(s.at("A3"), m[4], 3, 7), FetchBodies},
      {"equal heights, less work, other lineage, unknown", tip_info(s.at("C3"), f4, 3, 5),
       tip_info(unknown, m[4], 3, 7), HeadersRequested},
      {"identical tips", tip_info(s.at("A3"), m[4], 3, 5), tip_info(s.at("A3"), m[4], 3, 5),
       Ignore},
      {"equal, unknown", tip_info(s.at("A3"), m[4], 3, 5), tip_info(unknown, m[6], 3, 5),
       HeadersRequested},
      {"equal, neither branch anchored", tip_info(s.at("A2"), m[0], 2, 5),
       tip_info(s.at("H2"), m[0], 2, 5), Ignore},
      {"equal, only ours anchored", tip_info(s.at("A2"), m[1], 2, 5),
       tip_info(s.at("H2"), m[1], 2, 5), Ignore},
      {"equal, only the peer's anchored", tip_info(s.at("H2"), m[1], 2, 5),
       tip_info(s.at("A2"), m[1], 2, 5), FetchBodies},
      {"equal, our anchor lower", tip_info(s.at("B3"), m[6], 3, 5),
       tip_info(s.at("A3"), m[4], 3, 5), FetchBodies},
      {"equal, our anchor higher", tip_info(s.at("A3"), m[4], 3, 5),
       tip_info(s.at("B3"), m[6], 3, 5), Ignore},
      {"equal, anchors level, the peer's on less work", tip_info(s.at("A2"), m[5], 2, 5),
       tip_info(s.at("G2"), m[5], 2, 5), FetchBodies},
      {"equal, anchors level, ours on less work", tip_info(s.at("G2"), m[5], 2, 5),
       tip_info(s.at("A2"), m[5], 2, 5), Ignore},
  };
  // An arbitrary tag: the rule doesn't interpret it, only copies it into the request.
  const PeerStateId id(std::array<uint8_t, 32>{9});
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets channels of its own, so requests of an earlier case can't be counted here.
    Channels ch;
    EXPECT_EQ(check_peer_tip_and_request_headers(ctx_, *ch.requests, c.own, c.peer, id), c.outcome);
    const std::vector<Request> queued = ch.queued();
    // FetchBodies queues nothing here either: the rule just reports it, and the caller goes on to
    // ask for the bodies.
    if (c.outcome != HeadersRequested) {
      EXPECT_TRUE(queued.empty());
      continue;
    }
    ASSERT_EQ(queued.size(), 1u);
    // Without a tip of our own the start stays empty, which asks for the whole branch. Otherwise
    // it holds the locator of our tip, as a set, so the locator's order plays no part in the
    // comparison.
    std::set<SideHash> start;
    if (c.own) {
      const std::vector<SideHash> hashes = locator(c.own->tip.block_hash);
      start = {hashes.begin(), hashes.end()};
      // An empty locator would make the request look like one from a node without a tip.
      EXPECT_FALSE(start.empty());
    }
    EXPECT_EQ(std::get<GetHeadersRequest>(queued[0]),
              (GetHeadersRequest{.start = start,
                                 .end = c.peer.tip.block_hash,
                                 .height = c.peer.block_height,
                                 .peer_state_id = id}));
  }
}

// Needs an environment of its own, because the fixture already follows M7. M0 is stored but not
// connected as the followed tip, so the lookup of the peer's mainchain block succeeds and the
// outcome rests on there being no followed tip at all.
TEST(PeerTipRule, PutsOffEverythingBeforeTheFirstMainchainBlockIsFollowed) {
  util::db::testing::TempEnv temp(uint64_t{64} << 20);
  const archive::Archive archive = archive::Archive::open(temp.env());
  const state::State state = state::State::open(temp.env());
  const ConnectionContext ctx{temp.env(), archive, {}, state};
  const MainHash m0 = main_hash(0);
  auto txn = temp.env().begin_write();
  archive.put_main_header_info(txn, archive::testing::header_info(m0, MainHash(), 0));
  txn.commit();
  Channels ch;
  EXPECT_EQ(check_peer_tip_and_request_headers(ctx, *ch.requests, std::nullopt,
                                               tip_info(archive::testing::side_hash(1), m0, 0, 1),
                                               PeerStateId()),
            PeerTipOutcome::NotFollowedYet);
  EXPECT_TRUE(ch.queued().empty());
}

// ---- a peer's heartbeat state ----

// The GetBlock requests of `blocks` (their heights from the archive) for `peer`'s tip.
std::vector<GetBlockRequest> get_blocks(const archive::Archive& archive,
                                        const platform::lmdb::Env& env,
                                        const std::vector<SideHash>& blocks, const TipInfo& peer,
                                        const std::optional<SideHash>& ancestor,
                                        const PeerStateId& id) {
  // The result keeps the order of `blocks`, and comparisons with it are of whole vectors, so a
  // test also fixes the order in which the bodies are requested.
  std::vector<GetBlockRequest> out;
  for (const SideHash& block : blocks)
    out.push_back({.block_hash = block,
                   .descendant_tip = peer.tip,
                   .ancestor = ancestor,
                   .peer_state_id = id,
                   .height = archive.get_height(env.begin_read(), block)});
  return out;
}

std::vector<GetBlockRequest> as_get_blocks(const std::vector<Request>& requests) {
  std::vector<GetBlockRequest> out;
  for (const Request& request : requests) {
    // A request of another kind is reported and skipped rather than thrown on by `std::get`, so
    // the test goes on and shows the remaining differences too.
    EXPECT_TRUE(std::holds_alternative<GetBlockRequest>(request)) << platform::record::debug_string(request);
    if (std::holds_alternative<GetBlockRequest>(request))
      out.push_back(std::get<GetBlockRequest>(request));
  }
  return out;
}

// A heartbeat without tip information is valid, so the run returns without an error and before it
// touches a database or a channel.
TEST_F(PeerTipTest, AStateWithoutTipDoesNothing) {
  EXPECT_FALSE(handle(PeerState{.tip_info = std::nullopt, .version = {0, 18, 6}}));
  EXPECT_TRUE(channels.queued().empty());
  EXPECT_TRUE(channels.infos().empty());
}

TEST_F(PeerTipTest, AnUnknownMainchainBlockOnlyAsksForItsAncestryAndTheNextRunProceeds) {
  const halvern_types::block::Header k4 = side_header(side.at("A3"), main[7], 500);
  const MainHash m8 = main_hash(8);
  // The claimed work is 9, which M8 will really have (8 + 1). It can't be checked in the first
  // run, where M8 is unknown, but has to hold in the second.
  const PeerState state = state_of(tip_info(k4.hash(), m8, 4, 9));
  const PeerStateId id(state);

  EXPECT_FALSE(handle(state));
  const std::vector<Info> infos = channels.infos();
  ASSERT_EQ(infos.size(), 1u);
  const auto& need = std::get<info::NeedMainchainAncestors>(infos[0]);
  EXPECT_EQ(need.main_hash, m8);
  EXPECT_EQ(need.peer_state_id, id);
  EXPECT_TRUE(channels.queued().empty());

  // The net task stores the ancestry (and here the header) and asks for the state again.
  auto txn = write();
  // All three writes matter to the next run: without M8 it would ask for the ancestry again,
  // without following M8 it would put the tip off, and without the header it would request headers
  // instead of bodies.
  add_main(txn, 8, main[7], k4.hash());
  follow(txn, m8);
  archive_.put_header(txn, k4);
  txn.commit();
  EXPECT_FALSE(handle(state));
  EXPECT_TRUE(channels.infos().empty());
  // With no tip of our own the search starts at height 0 with no common ancestor, and no body is
  // stored, so the whole branch is expected, oldest block first.
  const std::vector<SideHash> chain = {side.at("A0"), side.at("A1"), side.at("A2"), side.at("A3"),
                                       k4.hash()};
  EXPECT_EQ(as_get_blocks(channels.queued()),
            get_blocks(archive_, env(), chain, *state.tip_info, std::nullopt, id));
}

TEST_F(PeerTipTest, FalseClaimsAboutWorkOrCommitmentAreBans) {
  // X builds on M6 but is committed in M8, a child of M7: its BMM result is Failed.
  const halvern_types::block::Header x = side_header(side.at("A3"), main[6], 501);
  const MainHash m8 = main_hash(8);
  auto txn = write();
  // M8 does commit to X and M8 is followed, so X gets past the claims and the rule and is stopped
  // by the later check of the BMM result.
  add_main(txn, 8, main[7], x.hash());
  follow(txn, m8);
  archive_.put_header(txn, x);
  txn.commit();

  using enum BanReason::Kind;
  struct Case {
    std::string name;
    TipInfo peer;
    BanReason::Kind reason;
  };
  // Work is compared before the commitment. The first two cases therefore use the right
  // commitment, A3 in M4, with work 4 or 6 wrong around the true 5, and the next two state the
  // true work so that the commitment decides: M4 commits to A3 and M0 to nothing.
  const std::vector<Case> cases = {
      {"work one above the archive's", tip_info(side.at("A3"), main[4], 3, total_work(main[4]) + 1),
       IncorrectTotalWork},
      {"work one below the archive's", tip_info(side.at("A3"), main[4], 3, total_work(main[4]) - 1),
       IncorrectTotalWork},
      {"mainchain block commits to another block", honest("A2", main[4]), BmmVerificationFailed},
      {"mainchain block commits to nothing", honest("A4", main[0]), BmmVerificationFailed},
      {"committed, but not verified by its mainchain block",
       tip_info(x.hash(), m8, 4, total_work(m8)), BmmVerificationFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channels ch;
    const std::optional<TaskError> err =
        handle_peer_state(ctx_, *ch.info_tx, table_, *ch.requests, state_of(c.peer));
    // A ban is returned as a value: `handle_peer_state` catches the TaskError thrown inside the
    // run.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), TaskError::Kind::PeerBan);
    const BanReason* reason = err->payload_as<BanReason>();
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->kind(), c.reason);
    EXPECT_EQ(reason->tip(), c.peer.tip);
    // The other reason is made from the tip alone and carries no work to compare.
    if (c.reason == IncorrectTotalWork) {
      EXPECT_EQ(reason->total_work(), c.peer.total_work);
    }
    EXPECT_TRUE(ch.queued().empty());
    EXPECT_TRUE(ch.infos().empty());
  }
}

TEST_F(PeerTipTest, HonestTipsThatAreNotPursuedCostNothing) {
  // Our tip is then A3 at M4 with work 5. A2 at M3 is lower with work 4 and is ignored. C3 is
  // truly committed in F4, so it is no ban, but F4 isn't an ancestor of the followed M7.
  set_own_tip(side.at("A3"), 3);
  struct Case {
    std::string name;
    TipInfo peer;
    bool put_off;  // to be judged again on the peer's next heartbeat
  };
  const std::vector<Case> cases = {
      {"committed off the followed mainchain", honest("C3", fork[1]), true},
      {"identical to ours", honest("A3", main[4]), false},
      {"lower and on less work", honest("A2", main[3]), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channels ch;
    const PeerState state = state_of(c.peer);
    // The run marks a state by its id, so the state is put in the table beforehand, as it would be
    // on a connection.
    table_.insert(PeerStateId(state), state);
    EXPECT_FALSE(handle_peer_state(ctx_, *ch.info_tx, table_, *ch.requests, state));
    EXPECT_TRUE(ch.queued().empty());
    EXPECT_TRUE(ch.infos().empty());
    // An ignored tip must leave no PutOff mark, or it would be judged again on each heartbeat to
    // the same end.
    EXPECT_EQ(table_.take_stale(PeerStateId(state)) == StaleVerdict::PutOff, c.put_off);
  }
}

TEST_F(PeerTipTest, ATipPutOffUntilItsMainchainBlockIsFollowedProceedsOnceItIs) {
  // K4 is committed in M8, which the archive holds (as after fetching its ancestry for this
  // peer) but which the followed mainchain tip M7 does not reach yet.
  const halvern_types::block::Header k4 = side_header(side.at("A3"), main[7], 502);
  const MainHash m8 = main_hash(8);
  {
    auto txn = write();
    add_main(txn, 8, main[7], k4.hash());
    archive_.put_header(txn, k4);
    txn.commit();
  }
  const PeerState state = state_of(tip_info(k4.hash(), m8, 4, total_work(m8)));
  const PeerStateId id(state);
  table_.insert(id, state);
  EXPECT_FALSE(handle(state));
  EXPECT_TRUE(channels.queued().empty());
  EXPECT_TRUE(channels.infos().empty());
  // Taking the mark also clears it, which the check after the second run relies on.
  EXPECT_EQ(table_.take_stale(id), StaleVerdict::PutOff);

  auto txn = write();
  // This is the one change between the two runs, so following M8 alone is what turns the put-off
  // tip into one to fetch.
  follow(txn, m8);
  txn.commit();
  EXPECT_FALSE(handle(state));
  // The earlier mark was already taken, so a mark found here would have been set by the second
  // run.
  EXPECT_FALSE(table_.take_stale(id));
  const std::vector<SideHash> chain = {side.at("A0"), side.at("A1"), side.at("A2"), side.at("A3"),
                                       k4.hash()};
  EXPECT_EQ(as_get_blocks(channels.queued()),
            get_blocks(archive_, env(), chain, *state.tip_info, std::nullopt, id));
}

// The claims about Z can be checked although its header is missing, since work and commitment are
// read from M7. The claims hold, so the run gets as far as asking for headers. The height 4 is one
// above its parent A3.
TEST_F(PeerTipTest, WithoutATipAnUnknownTipIsFetchedFromGenesis) {
  const PeerState state = state_of(tip_info(side.at("Z"), main[7], 4, total_work(main[7])));
  EXPECT_FALSE(handle(state));
  const std::vector<Request> queued = channels.queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(
      std::get<GetHeadersRequest>(queued[0]),
      (GetHeadersRequest{
          .start = {}, .end = side.at("Z"), .height = 4, .peer_state_id = PeerStateId(state)}));
  EXPECT_TRUE(channels.infos().empty());
}

TEST_F(PeerTipTest, BodiesAreSearchedFromTheLastCommonAncestor) {
  set_own_tip(side.at("A2"), 2);
  // With the shared blocks stored, B2 and B3 are the only bodies missing on the peer's branch.
  for (const char* name : {"A0", "A1", "A2"}) store_body(side.at(name));
  // Ours: A2 at M3. The peer's B3 is higher on more work; the branches meet at A1.
  const PeerState state = state_of(honest("B3", main[6]));
  EXPECT_FALSE(handle(state));
  // The requests also name A1 as the common ancestor, unlike those of a node without a tip, which
  // name none.
  EXPECT_EQ(as_get_blocks(channels.queued()),
            get_blocks(archive_, env(), {side.at("B2"), side.at("B3")}, *state.tip_info,
                       side.at("A1"), PeerStateId(state)));
  EXPECT_TRUE(channels.infos().empty());

  // Once they are stored the tip is announced.
  for (const char* name : {"B2", "B3"}) store_body(side.at(name));
  // Our own tip is still A2, so the rule decides as before; just the search for missing bodies now
  // comes back empty.
  EXPECT_FALSE(handle(state));
  EXPECT_TRUE(channels.queued().empty());
  const std::vector<Info> infos = channels.infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(std::get<info::NewTipReady>(infos[0]).tip, state.tip_info->tip);
}

TEST_F(PeerTipTest, AnOwnTipWithoutVerificationCountsAsNoTip) {
  // G2 was never committed, as after an invalidation of the blocks that were.
  set_own_tip(side.at("G2"), 2);
  // If G2 did count as our tip, the search would start from A1, the block it shares with A3, and
  // the requests would name A1 as ancestor. The expected list starts at A0 and names none.
  const PeerState state = state_of(honest("A3", main[4]));
  EXPECT_FALSE(handle(state));
  const std::vector<SideHash> chain = {side.at("A0"), side.at("A1"), side.at("A2"), side.at("A3")};
  EXPECT_EQ(as_get_blocks(channels.queued()),
            get_blocks(archive_, env(), chain, *state.tip_info, std::nullopt, PeerStateId(state)));
}

TEST_F(PeerTipTest, AtMostAHundredBodiesAreRequestedPerRunOldestFirst) {
  // L0 ← ... ← L104, each committed in the next followed mainchain block after M7.
  std::vector<SideHash> chain;
  MainHash tip_main;
  {
    auto txn = write();
    // L0 has no parent, so this branch shares no block with the fixture's and its heights start at
    // 0.
    std::optional<SideHash> prev;
    MainHash prev_main = main[7];
    for (uint32_t k = 0; k < 105; ++k) {
      // Lk builds on M(7+k) and is committed in the child M(8+k), so the whole branch verifies.
      // `prev` and `prev_main` must move on together at the end of the loop to keep that so.
      const halvern_types::block::Header header = side_header(prev, prev_main, 1000 + k);
      const MainHash next = add_main(txn, 8 + k, prev_main, header.hash());
      follow(txn, next);
      archive_.put_header(txn, header);
      chain.push_back(header.hash());
      prev = header.hash();
      prev_main = next;
    }
    tip_main = prev_main;
    txn.commit();
  }
  // The tip is L104, the 105th block, so its height is 104, and it is committed in M112.
  const PeerState state = state_of(tip_info(chain.back(), tip_main, 104, total_work(tip_main)));
  const PeerStateId id(state);
  auto requests_for = [&](size_t first, size_t last) {
    // The range is half open: (0, 100) means L0 to L99. The braces build a vector from two
    // iterators, not a list of two hashes.
    return get_blocks(archive_, env(), {chain.begin() + first, chain.begin() + last},
                      *state.tip_info, std::nullopt, id);
  };

  EXPECT_FALSE(handle(state));
  // The run stops at kMaxBlockRequestsPerRun, leaving L100 to L104 for later.
  EXPECT_EQ(as_get_blocks(channels.queued()), requests_for(0, 100));

  // The same state again: what was asked on this connection is not asked again.
  EXPECT_FALSE(handle(state));
  // No body has arrived, so the run collects the same first hundred and the queue drops them as
  // already asked. The limit is counted before that, which is why the last five aren't requested
  // yet.
  EXPECT_TRUE(channels.queued().empty());

  auto store = [&](size_t first, size_t last) {
    auto txn = write();
    for (size_t i = first; i < last; ++i)
      archive_.put_body(txn, chain[i], archive::testing::body({}));
    txn.commit();
  };
  // Once the first hundred are stored the search passes over them and reaches the last five.
  store(0, 100);
  EXPECT_FALSE(handle(state));
  EXPECT_EQ(as_get_blocks(channels.queued()), requests_for(100, 105));
  EXPECT_TRUE(channels.infos().empty());

  store(100, 105);
  EXPECT_FALSE(handle(state));
  EXPECT_TRUE(channels.queued().empty());
  const std::vector<Info> infos = channels.infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(std::get<info::NewTipReady>(infos[0]).tip, state.tip_info->tip);
}

TEST_F(PeerTipTest, ClosedChannelsFailTheRun) {
  // With these stored and no tip of our own, A3 at M4 has nothing missing and gets as far as the
  // announcement, while B3 still lacks B2 and B3 and has to use the request queue.
  for (const char* name : {"A0", "A1", "A2", "A3"}) store_body(side.at(name));
  struct Case {
    std::string name;
    TipInfo peer;
    bool close_info;  // else the request queue
    TaskError::Kind error;
  };
  // The work 1 in the first case is never compared, because the run asks for the ancestry of the
  // unknown block before it looks at any claim.
  const std::vector<Case> cases = {
      {"asking for mainchain ancestry", tip_info(side.at("A3"), main_hash(999), 3, 1), true,
       TaskError::Kind::SendInfo},
      {"announcing a tip", honest("A3", main[4]), true, TaskError::Kind::SendInfo},
      {"requesting headers", tip_info(side.at("Z"), main[7], 4, total_work(main[7])), false,
       TaskError::Kind::SendRequest},
      {"requesting bodies", honest("B3", main[6]), false, TaskError::Kind::SendRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channels ch;
    // Dropping the receiver closes the channel. The other one stays open, so the error can come
    // only from the send that the case names.
    if (c.close_info)
      ch.info_rx.reset();
    else
      ch.request_rx.reset();
    const std::optional<TaskError> err =
        handle_peer_state(ctx_, *ch.info_tx, table_, *ch.requests, state_of(c.peer));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind(), c.error);
  }
}

}  // namespace
}  // namespace halvern::net::peer
