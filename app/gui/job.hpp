// Work a view starts from the UI thread and polls once per frame: it runs on the App's run time
// (its blocking parts on the blocking pool), and the frame only asks whether it has ended.
// `Job` holds one run at a time; `Changed` is the flag that a store's watcher raises so a
// snapshot is rebuilt once per change rather than read every frame.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/gui/probe.hpp"
#include "platform/async/promise.hpp"

namespace quorvel_node::gui {

// While it lives, the calling thread runs as batch work: each time it wakes within the job
// (after a wait for a lock, a page or the disk) it does not preempt the thread running on its
// core, often the window's, which started the job; it keeps its fair share of the CPU. The
// thread's policy is restored at the end (the pool's threads run other work next).
class BackgroundScheduling {
 public:
  BackgroundScheduling();
  ~BackgroundScheduling();
  BackgroundScheduling(const BackgroundScheduling&) = delete;
  BackgroundScheduling& operator=(const BackgroundScheduling&) = delete;

 private:
  bool changed_ = false;
};

template <class T>
class Job {
 public:
  // Starts `body` on the App's run time; a run still going is abandoned (aborted at its next
  // wait; a blocking step it is in finishes and its result is dropped).
  void start(const app::App& app, boost::asio::awaitable<T> body) {
    promise_.reset();
    promise_.emplace(platform::async::Promise<T>::spawn(app.runtime->executor(), std::move(body)));
  }
  // Starts the blocking function `job` on the App's blocking pool, as background work (see
  // BackgroundScheduling).
  template <class F>
  void start_blocking(const app::App& app, F job) {
    start(app, app.runtime->handle().run_blocking([job = std::move(job)]() mutable {
      const BackgroundScheduling background;
      return job();
    }));
  }

  bool running() const noexcept { return promise_.has_value(); }

  // The outcome once the run has ended (the job is then idle again); none while it runs or
  // when idle. Never blocks.
  std::optional<platform::async::Outcome<T>> poll() {
    if (!promise_) return std::nullopt;
    std::optional<platform::async::Outcome<T>> outcome = promise_->try_take();
    if (outcome) promise_.reset();
    return outcome;
  }

 private:
  std::optional<platform::async::Promise<T>> promise_;
};

// What a form shows after a click's job until the next click: "Sent in transaction {txid}", or
// the failure's cause chain (drawn in red).
struct ClickOutcome {
  bool ok = false;
  std::string text;
  friend bool operator==(const ClickOutcome&, const ClickOutcome&) = default;
};

// The colour of error texts in the forms.
inline constexpr probe::Rgba kErrorRed{255, 0, 0, 255};

// Under a form's button: a spinner while its job runs, else its last outcome (an error in red).
void show_outcome(bool running, const std::optional<ClickOutcome>& outcome);

// What a sending form asks of the wallet: a transaction built over the tip's accumulator.
// Runs on the blocking pool.
using BuildTransaction = std::function<halvern_types::transaction::Transaction(
    const halvern::wallet::Wallet& wallet, const halvern_types::Accumulator& accumulator)>;

// A sending click's steps as one job: the tip's accumulator, then `build` with the wallet (both
// on the blocking pool), then App::sign_and_send; the txid. Node and wallet failures come as
// application errors over their causes.
boost::asio::awaitable<halvern_types::hashes::Txid> build_sign_and_send(app::App app, BuildTransaction build);

// A flag raised from any thread (a store's watcher) and taken by the UI thread. It starts
// raised, so the first frame builds the first snapshot.
class Changed {
 public:
  Changed() : flag_(std::make_shared<std::atomic<bool>>(true)) {}
  // A callback for a watcher: cheap, never blocks, holds the flag alive on its own.
  auto raiser() const {
    return [flag = flag_] { flag->store(true, std::memory_order_release); };
  }
  void raise() const { flag_->store(true, std::memory_order_release); }
  // Whether it was raised since the last take; lowers it.
  bool take() const { return flag_->exchange(false, std::memory_order_acq_rel); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace quorvel_node::gui
