#include "app/gui/coins/utxo_creator.hpp"

#include <exception>
#include <utility>

#include "app/gui/util.hpp"
#include "platform/log/log.hpp"

namespace quorvel_node::gui::coins::utxo_creator {

std::string_view to_string(UtxoType type) { return type == UtxoType::Regular ? "regular" : "withdrawal"; }

std::optional<halvern_types::transaction::output::Output> UtxoCreator::output() const {
  namespace content = halvern_types::transaction::output::content;
  halvern_types::transaction::output::Output out;
  try {
    out.address = halvern_types::address::Address::parse(address);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::optional<uint64_t> amount = util::parse_amount(value);
  if (!amount) return std::nullopt;
  if (utxo_type == UtxoType::Regular) {
    out.content = content::Content(*amount);
    return out;
  }
  content::Withdrawal withdrawal;
  try {
    withdrawal.main_address = platform::bitcoin::Address::parse(main_address);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::optional<uint64_t> fee = util::parse_amount(main_fee);
  if (!fee) return std::nullopt;
  withdrawal.value = *amount;
  withdrawal.main_fee = *fee;
  out.content = content::Content(std::move(withdrawal));
  return out;
}

void UtxoCreator::generate_address(const app::App& app) {
  if (address_job_.running()) return;
  address_job_.start_blocking(app, [wallet = app.wallet] { return wallet.get_new_address(); });
}

void UtxoCreator::generate_main_address(const app::App& app) {
  if (main_address_job_.running()) return;
  main_address_job_.start(app, app.get_new_main_address());
}

void UtxoCreator::pick_up() {
  if (auto outcome = address_job_.poll()) {
    address = outcome->has_value() ? std::move(*outcome).value().as_base58() : std::string();
  }
  if (auto outcome = main_address_job_.poll()) {
    if (outcome->has_value())
      main_address = std::move(*outcome).value().to_string();
    else
      platform::log::error(kLogTarget, util::cause_chain(outcome->error()));
  }
}

}  // namespace quorvel_node::gui::coins::utxo_creator
