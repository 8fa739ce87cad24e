// Three nodes' peer managers over QUIC on loopback, each on its own address and environment,
// with a small stand-in for the node's net task.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "lib/net/test_support.hpp"
#include "lib/state/test_support.hpp"

namespace halvern::net {
namespace {

using namespace testing;
namespace async = platform::async;

// A node: its own copy of the shared chain, its `Net` on 127.0.0.`host`, and a stand-in net task
// that notes the transactions its connections report and relays them to the other peers.
class Node {
 public:
  Node(async::Runtime& runtime, const std::filesystem::path& chain_file, uint8_t host) {
    std::filesystem::copy_file(chain_file, dir_.path() / "data.mdb");
    env_.emplace(platform::lmdb::Env::open(
        dir_.path(), {.map_size = uint64_t{256} << 20,
                      .max_dbs = 38,
                      .max_readers = util::db::testing::TempEnv::kMaxReaders,
                      .flags = platform::lmdb::testing::kNodeFlags}));
    created_.emplace(Net::create(runtime.handle(), *env_, archive::Archive::open(*env_), state::testing::kBatchKey,
                                 std::nullopt, Network::Regtest, state::State::open(*env_), loopback(host), {}, {}));
    net_task_ = runtime.handle().spawn(stand_in(created_->net, std::move(created_->peer_info_rx), received_));
  }
  ~Node() { net_task_.abort(); }

  const Net& net() const { return created_->net; }
  // The transactions reported so far, with the peer each came from.
  std::vector<std::pair<SocketAddr, AuthorizedTransaction>> received() const {
    std::lock_guard lock(received_->mutex);
    return received_->items;
  }

 private:
  struct Received {
    std::mutex mutex;
    std::vector<std::pair<SocketAddr, AuthorizedTransaction>> items;
  };

  static boost::asio::awaitable<void> stand_in(Net net, async::Receiver<PeerInfo> infos,
                                               std::shared_ptr<Received> received) {
    for (;;) {
      std::optional<PeerInfo> item = co_await infos.next();
      if (!item) co_return;
      if (!item->second) continue;
      if (const auto* tx = std::get_if<peer::info::NewTransaction>(&*item->second)) {
        {
          std::lock_guard lock(received->mutex);
          received->items.emplace_back(item->first, tx->transaction);
        }
        net.push_tx({item->first}, tx->transaction);
      }
    }
  }

  platform::lmdb::testing::TempDir dir_{"quorvel-node"};
  std::optional<platform::lmdb::Env> env_;
  std::optional<Net::Created> created_;
  std::shared_ptr<Received> received_ = std::make_shared<Received>();
  async::JoinHandle<void> net_task_;
};

class RelayTest : public ::testing::Test {
 protected:
  // Dials `to` from `from` and has `to` accept; both see each other connected.
  void link(Node& from, Node& to) {
    run(from.net().connect_peer(ResolvedAddress(to.net().local_address())));
    ASSERT_TRUE(run(to.net().accept_incoming()));
    ASSERT_TRUE(eventually([&] {
      const auto peers = from.net().get_active_peers();
      return peers.size() == 1 && peers[0].status == halvern_types::net::peer::ConnectionStatus::Connected;
    }));
  }
  template <class T>
  T run(boost::asio::awaitable<T> body) {
    return runtime_.block_on(async::timeout(*steady_, 10s, std::move(body)));
  }

  state::testing::TestChain chain_;
  std::shared_ptr<async::Clock> steady_ = async::steady_clock();
  async::Runtime runtime_{4, 2};
};

TEST_F(RelayTest, APushedTransactionReachesTheThirdNodeAndIsNotSentBack) {
  const auto funded = chain_.fund({1000, 1000});
  const AuthorizedTransaction tx = chain_.transfer(state::testing::coinbase_coin(funded, 0), 10);
  const AuthorizedTransaction later = chain_.transfer(state::testing::coinbase_coin(funded, 1), 10);
  chain_.env().sync();
  const std::filesystem::path chain_file = chain_.env().path() / "data.mdb";

  Node a(runtime_, chain_file, 2), b(runtime_, chain_file, 3), c(runtime_, chain_file, 4);
  link(a, b);
  link(c, b);

  a.net().push_tx({}, tx);
  ASSERT_TRUE(eventually([&] { return !c.received().empty(); }));
  EXPECT_EQ(b.received(), (std::vector<std::pair<SocketAddr, AuthorizedTransaction>>{{a.net().local_address(), tx}}));
  EXPECT_EQ(c.received(), (std::vector<std::pair<SocketAddr, AuthorizedTransaction>>{{b.net().local_address(), tx}}));
  // B left A out of its relay: a relay to A would have been queued with the one to C, so it would
  // arrive before a later transaction that C sends through B to A.
  c.net().push_tx({}, later);
  ASSERT_TRUE(eventually([&] { return !a.received().empty(); }));
  EXPECT_EQ(a.received(), (std::vector<std::pair<SocketAddr, AuthorizedTransaction>>{{b.net().local_address(), later}}));
}

}  // namespace
}  // namespace halvern::net
