// The wallet refresh (wallet and UTXO cache in step with the chain state), the background task
// that runs it after each tip change, and the submission of the wallet's own transactions.
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/app/app.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::app {

namespace {

namespace asio = boost::asio;
using halvern::wallet::Utxos;
using halvern_types::transaction::InPoint;
using halvern_types::transaction::outpoint::OutPoint;

// Runs `f`, turning a lower error into the application's.
template <class F>
auto converted(F&& f) {
  try {
    return f();
  } catch (...) {
    rethrow_as_app_error();
  }
}

// The refresh under the cache's write lock, for the blocking pool.
void locked_update(const Node& node, UtxoCache& cache, const Wallet& wallet, const Timing& timing) {
  std::unique_lock lock(cache.mutex);
  update(node, cache.utxos, wallet, timing);
}

// After a submission: a failed refresh is logged, the submitted transaction stands.
void refresh_after_submission(const Node& node, UtxoCache& cache, const Wallet& wallet, const Timing& timing) {
  try {
    locked_update(node, cache, wallet, timing);
  } catch (const std::exception& e) {
    platform::log::warn(kLogTarget, "Failed to update wallet: " + platform::render_chain(e));
  }
}

// What a blocking job uses of the App. The job takes it over when its body starts, so the handles
// go when the body ends, before the job's waiter resumes: a job never holds the last node
// handle on the pool thread after the App that waited for it is gone.
struct Held {
  std::shared_ptr<Node> node;
  std::shared_ptr<UtxoCache> cache;
  std::optional<Wallet> wallet;
  Timing timing;
};

}  // namespace

void update(const Node& node, Utxos& cache, const Wallet& wallet, const Timing& timing) {
  platform::log::trace(kLogTarget, "Updating wallet");
  platform::log::trace(kLogTarget, "starting wallet update");
  try {
    if (timing.refresh_hook) timing.refresh_hook();
    const auto book = wallet.get_addresses();
    const std::set<halvern_types::address::Address> addresses(book.begin(), book.end());
    const std::map<OutPoint, halvern::wallet::Output> chain_unspent = node.get_utxos_by_addresses(addresses);
    Utxos held = wallet.get_utxos();
    // Only outputs the chain no longer lists as unspent can have been spent or have left it;
    // one that was spent after the list was read is moved by the refresh its block triggers.
    std::vector<OutPoint> unlisted;
    for (const auto& [outpoint, output] : held) {
      if (!chain_unspent.contains(outpoint)) unlisted.push_back(outpoint);
    }
    const auto chain_spent =
        unlisted.empty() ? std::vector<std::pair<OutPoint, halvern_types::transaction::SpentOutput>>{}
                         : node.get_spent_utxos(unlisted);

    // Only what changed is written: an unchanged refresh reads and writes nothing more.
    Utxos fresh;
    for (const auto& [outpoint, output] : chain_unspent) {
      auto it = held.find(outpoint);
      if (it == held.end() || !(it->second == output)) fresh.emplace(outpoint, output);
    }
    std::vector<std::pair<OutPoint, InPoint>> spent;
    spent.reserve(chain_spent.size());
    for (const auto& [outpoint, spent_output] : chain_spent) spent.emplace_back(outpoint, spent_output.inpoint);
    // An output the chain neither lists as unspent nor records as spent no longer exists (its
    // block left the chain); a drop made wrong by a tip change during this refresh is undone by
    // the refresh that change triggers.
    std::set<OutPoint> accounted;
    for (const auto& [outpoint, spent_output] : chain_spent) accounted.insert(outpoint);
    std::vector<OutPoint> gone;
    for (const OutPoint& outpoint : unlisted) {
      if (!accounted.contains(outpoint)) gone.push_back(outpoint);
    }

    const bool unchanged = fresh.empty() && spent.empty() && gone.empty();
    if (!fresh.empty()) wallet.put_utxos(fresh);
    if (!spent.empty()) wallet.spend_utxos(spent);
    if (!gone.empty()) wallet.delete_utxos(gone);
    platform::log::debug(kLogTarget, "finished wallet update");

    // The cache: the wallet's unspent outputs less those that pooled transactions spend.
    // Without a write the wallet still holds what was read above.
    Utxos next = unchanged ? std::move(held) : wallet.get_utxos();
    for (const auto& pooled : node.get_all_transactions()) {
      for (const auto& [outpoint, leaf] : pooled.transaction.inputs) next.erase(outpoint);
    }
    cache = std::move(next);
  } catch (...) {
    rethrow_as_app_error();
  }
  platform::log::trace(kLogTarget, "Updated wallet");
}

asio::awaitable<void> App::update() const {
  auto job = [held = Held{node, utxos, wallet, timing}]() mutable {
    const Held h = std::move(held);
    locked_update(*h.node, *h.cache, *h.wallet, h.timing);
  };
  auto op = runtime->handle().run_blocking(std::move(job));
  co_await std::move(op);
}

asio::awaitable<Txid> App::sign_and_send(Transaction transaction) const {
  auto job = [held = Held{node, utxos, wallet, timing}, transaction = std::move(transaction)]() mutable {
    const Held h = std::move(held);
    Authorized<Transaction> signed_tx =
        converted([&] { return h.wallet->authorize(platform::frost::os_random, std::move(transaction)); });
    const Txid txid = signed_tx.transaction.txid();
    converted([&] { h.node->submit_transaction(signed_tx); });
    refresh_after_submission(*h.node, *h.cache, *h.wallet, h.timing);
    return txid;
  };
  auto op = runtime->handle().run_blocking(std::move(job));
  co_return co_await std::move(op);
}

asio::awaitable<Txid> App::submit_transaction(Authorized<Transaction>& transaction) const {
  // The job works on a copy; the refreshed proof is written back once the node has it.
  auto job = [held = Held{node, utxos, wallet, timing}, submitted = transaction]() mutable {
    const Held h = std::move(held);
    converted([&] { h.node->submit_transaction(submitted); });
    refresh_after_submission(*h.node, *h.cache, *h.wallet, h.timing);
    return std::move(submitted);
  };
  auto op = runtime->handle().run_blocking(std::move(job));
  transaction = co_await std::move(op);
  co_return transaction.transaction.txid();
}

asio::awaitable<void> App::task(std::shared_ptr<Node> node, std::shared_ptr<UtxoCache> cache, Wallet wallet,
                                platform::async::Handle rt, Timing timing) {
  platform::async::WatchReceiver changes = node->watch_state();
  for (;;) {
    const std::optional<platform::async::Unit> change = co_await changes.next();
    if (!change) break;
    auto job = [held = Held{node, cache, wallet, timing}]() mutable {
      const Held h = std::move(held);
      locked_update(*h.node, *h.cache, *h.wallet, h.timing);
    };
    platform::async::JoinHandle<void> refresh = rt.spawn_blocking(std::move(job));
    std::string failure;
    std::exception_ptr aborted;
    try {
      auto done = refresh.join();
      co_await std::move(done);
    } catch (const platform::Error& e) {
      failure = platform::render_chain(e);
    } catch (...) {
      aborted = std::current_exception();
    }
    if (aborted) {
      // An abort ends the task between refreshes, never inside one: the refresh runs to its end
      // first, so nothing it holds outlives the task.
      co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
      try {
        auto done = refresh.join();
        co_await std::move(done);
      } catch (...) {
      }
      std::rethrow_exception(aborted);
    }
    if (!failure.empty()) platform::log::warn(kLogTarget, "Failed to update wallet: " + failure);
  }
}

RefreshTask App::spawn_task(std::shared_ptr<Node> node, std::shared_ptr<UtxoCache> cache, Wallet wallet,
                            platform::async::Handle rt, Timing timing) {
  auto ended = std::make_shared<RefreshTask::Ended>();
  auto body = task(std::move(node), std::move(cache), std::move(wallet), rt, std::move(timing));
  platform::async::TaskHandle handle =
      platform::async::spawn_task(rt.executor(), std::move(body), [ended](platform::async::Outcome<void> outcome) {
        if (const std::exception_ptr error = outcome.error()) {
          bool cancelled = false;
          try {
            std::rethrow_exception(error);
          } catch (const platform::async::JoinError& e) {
            cancelled = e.is_cancelled();
          } catch (...) {
          }
          if (!cancelled) platform::log::error(kLogTarget, platform::render_chain(error));
        }
        {
          std::lock_guard lock(ended->mutex);
          ended->ended = true;
        }
        ended->cv.notify_all();
      });
  return RefreshTask(std::move(handle), std::move(ended));
}

RefreshTask::~RefreshTask() {
  if (!ended_) return;
  handle_.abort();
  // Bounded, so that a release on the run time's only worker (which the task would need to
  // end) cannot hang; the task then ends on its own once that thread is free.
  std::unique_lock lock(ended_->mutex);
  ended_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended_->ended; });
}

}  // namespace quorvel_node::app
