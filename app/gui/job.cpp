/*
 * Carries out a form's sending click away from the UI thread and draws how it ended. The coroutine
 * builds the transaction on the blocking pool, waits for it, then has the App sign and send it.
 */
#include "app/gui/job.hpp"

#include <imgui.h>
#include <pthread.h>
#include <sched.h>

#include <utility>

#include "app/gui/widgets.hpp"

namespace quorvel_node::gui {

BackgroundScheduling::BackgroundScheduling() {
  int policy = 0;
  sched_param param{};
  // Only a thread under the normal policy is changed, so the destructor can restore SCHED_OTHER
  // without a stored copy of the old policy.
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0 || policy != SCHED_OTHER) return;
  // Linux accepts only static priority 0 for SCHED_BATCH.
  param.sched_priority = 0;
  changed_ = pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) == 0;
}

BackgroundScheduling::~BackgroundScheduling() {
  if (!changed_) return;
  sched_param param{};
  param.sched_priority = 0;
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

boost::asio::awaitable<halvern_types::hashes::Txid> build_sign_and_send(app::App app, BuildTransaction build) {
  // The closure owns its node, wallet and `build`, as it runs on another thread.
  auto built = app.runtime->handle().run_blocking([node = app.node, wallet = app.wallet, build = std::move(build)] {
    halvern_types::Accumulator accumulator;
    try {
      accumulator = node->get_tip_accumulator();
    } catch (...) {
      app::rethrow_as_app_error();
    }
    try {
      return build(wallet, accumulator);
    } catch (...) {
      app::rethrow_as_app_error();
    }
  });
  halvern_types::transaction::Transaction transaction = co_await std::move(built);
  auto send = app.sign_and_send(std::move(transaction));
  co_return co_await std::move(send);
}

void show_outcome(bool running, const std::optional<ClickOutcome>& outcome) {
  // While a new job runs, the spinner hides the previous click's outcome.
  if (running) {
    widgets::spinner();
    return;
  }
  if (!outcome) return;
  if (outcome->ok)
    widgets::label(outcome->text);
  else
    widgets::coloured_label(kErrorRed, outcome->text);
}

}  // namespace quorvel_node::gui
