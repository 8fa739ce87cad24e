#include "app/app/app.hpp"

namespace quorvel_node::app {

App::App(std::shared_ptr<Node> node, Wallet wallet,
         std::shared_ptr<platform::async::RwLock<halvern::miner::Miner>> miner,
         std::optional<proto::WalletClient> mainchain_wallet, std::shared_ptr<UtxoCache> utxos,
         std::shared_ptr<RefreshTask> task_handle, std::shared_ptr<platform::async::Runtime> runtime,
         std::shared_ptr<platform::async::PinnedPool> local_pool, Timing timing)
    : local_pool(std::move(local_pool)),
      runtime(std::move(runtime)),
      task_handle(std::move(task_handle)),
      utxos(std::move(utxos)),
      last_game_nonce(std::make_shared<LastGameNonce>()),
      mainchain_wallet(std::move(mainchain_wallet)),
      miner(std::move(miner)),
      wallet(std::move(wallet)),
      node(std::move(node)),
      timing(std::move(timing)) {}

App::~App() {
  // Of several copies dropped at once, the one that drops the last reference aborts the task
  // (the count is atomic), before anything the task uses is released.
  task_handle.reset();
}

}  // namespace quorvel_node::app
