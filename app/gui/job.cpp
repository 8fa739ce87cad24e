#include "app/gui/job.hpp"

#include <imgui.h>

#include <utility>

#include "app/gui/widgets.hpp"

namespace quorvel_node::gui {

boost::asio::awaitable<halvern_types::hashes::Txid> build_sign_and_send(app::App app, BuildTransaction build) {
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
