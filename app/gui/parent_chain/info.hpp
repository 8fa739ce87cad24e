// The "Info" sub-tab of the Parent Chain tab: the enforcer's mainchain tip and the sidechain's
// wealth, fetched in the background when the window opens and on "Refresh". The frame only
// picks up a finished refresh; the last result stays on screen while a new one runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/gui/job.hpp"
#include "lib/types/proto/mainchain/block_info.hpp"

namespace quorvel_node::gui::parent_chain::info {

struct Inner {
  halvern::types::proto::mainchain::BlockHeaderInfo mainchain_tip;
  uint64_t sidechain_wealth = 0;
};

// One result row: the label, the value and whether its field clips the text.
struct InfoRow {
  std::string label;
  std::string value;
  bool clip = true;
  friend bool operator==(const InfoRow&, const InfoRow&) = default;
};

// The three rows of a result: tip hash (byte-reversed hex), tip height, sidechain wealth.
std::array<InfoRow, 3> rows(const Inner& inner);

// The refresh: the enforcer's tip (bounded as every enforcer call of the application), then
// the wealth read on the blocking pool. Throws the first failure with its causes.
boost::asio::awaitable<Inner> fetch(app::App app);

class Info {
 public:
  // Idle with no result; with an App the first refresh starts at once.
  Info() = default;
  explicit Info(const app::App* app);

  // Starts a refresh, replacing a running one.
  void refresh(const app::App& app);
  // Takes a finished refresh's result: an Inner, or the error's cause chain.
  void pick_up();
  bool refreshing() const noexcept { return refresh_promise_.running(); }
  const std::optional<std::variant<Inner, std::string>>& parent_chain_info() const noexcept {
    return parent_chain_info_;
  }

  void show(const app::App* app);

 private:
  std::optional<std::variant<Inner, std::string>> parent_chain_info_;
  Job<Inner> refresh_promise_;
};

}  // namespace quorvel_node::gui::parent_chain::info
