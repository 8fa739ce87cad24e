// The output creator of the transaction builder: the texts of a new output as typed, its kind,
// and the two "generate" requests (a wallet address; a mainchain address from the enforcer),
// each a background job that disables its button while it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/gui/job.hpp"
#include "platform/bitcoin/address.hpp"
#include "types/transaction.hpp"

namespace quorvel_node::gui::coins::utxo_creator {

inline constexpr const char* kLogTarget = "quorvel_node::gui::coins::utxo_creator";

enum class UtxoType { Regular, Withdrawal };
// "regular", "withdrawal".
std::string_view to_string(UtxoType type);

class UtxoCreator {
 public:
  std::string value;
  std::string address;
  std::string main_address;
  std::string main_fee;
  UtxoType utxo_type = UtxoType::Regular;

  // The output the texts describe for the chosen type, or none while a text it needs does not
  // parse ("create" is disabled then).
  std::optional<halvern_types::transaction::output::Output> output() const;

  // "generate" beside `address`: the wallet's next address on the blocking pool; a failure
  // empties the field silently.
  void generate_address(const app::App& app);
  bool generating_address() const noexcept { return address_job_.running(); }
  // "generate" beside `main_address`: App::get_new_main_address in the background; a failure
  // is logged and leaves the field.
  void generate_main_address(const app::App& app);
  bool generating_main_address() const noexcept { return main_address_job_.running(); }
  void pick_up();

  // The narrowest column that shows every row whole (its fields at their narrowest).
  static float min_width();

  // Draws the rows, the fields as wide as the column leaves beside their label and the
  // button or unit after them; a click on "create" appends the output to `base_tx` (disabled while
  // `locked`).
  void show(const app::App* app, halvern_types::transaction::Transaction& base_tx, bool locked);

 private:
  Job<halvern_types::address::Address> address_job_;
  Job<platform::bitcoin::Address> main_address_job_;
};

}  // namespace quorvel_node::gui::coins::utxo_creator
