/*
 * Turns typed texts into one transaction output and appends it to the composed transaction on
 * "create". The texts and the chosen type are the whole input: output() parses them anew each
 * frame, and its result both enables the button and is what gets appended. Two background jobs can
 * fill the address fields; show starts them, and pick_up has to be called every frame to take
 * their results.
 */
#include "app/gui/coins/utxo_creator.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/gui/util.hpp"
#include "platform/log/log.hpp"
#include <imgui.h>
#include "app/gui/fonts.hpp"
#include "app/gui/probe.hpp"
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::coins::utxo_creator {

std::string_view to_string(UtxoType type) { return type == UtxoType::Regular ? "regular" : "withdrawal"; }

// Returns a complete output or none, never one partly filled. The mainchain texts are read only
// for a withdrawal, so a bad leftover there does not block a regular output. For a withdrawal
// "1.5" and "0.0001" become 150,000,000 and 10,000, stored separately.
std::optional<halvern_types::transaction::output::Output> UtxoCreator::output() const {
  namespace content = halvern_types::transaction::output::content;
  halvern_types::transaction::output::Output out;
  // The address parsers report bad text by throwing, parse_amount by an empty optional, hence the
  // two styles of check.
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
  // The button is disabled during a run as well; this guard keeps a direct second call from
  // starting over a running job.
  if (address_job_.running()) return;
  // The task holds its own copy of app.wallet, because it may run after this call and its
  // reference to the App are gone.
  address_job_.start_blocking(app, [wallet = app.wallet] { return wallet.get_new_address(); });
}

void UtxoCreator::generate_main_address(const app::App& app) {
  if (main_address_job_.running()) return;
  main_address_job_.start(app, app.get_new_main_address());
}

// A finished job overwrites whatever was typed into its field in the meantime. The two jobs are
// independent, so both may finish in one frame.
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

namespace {

// The row labels, padded to one width.
constexpr const char* kRowLabels[] = {"Value:       ", "Address:     ", "Main Address:", "Main Fee:    "};
// The lower limit for a text field, used by both min_width and show; the two must agree or a
// column at its minimum would cut its rows short.
constexpr float kMinFieldWidth = 120;

// The labels are padded to 13 characters and drawn in a monospace font, so measuring one gives the
// width of all; this one has no padding.
float row_label_width() {
  ImGui::PushFont(fonts::monospace());
  const float width = widgets::label_width(kRowLabels[2]);
  ImGui::PopFont();
  return width;
}

// What follows a field: the unit or a "generate" button, whose text grows while it runs.
float trailing_width() {
  ImGui::PushFont(fonts::monospace());
  const float unit = widgets::label_width("ECX");
  // Popped before the button is measured, as only the unit is drawn in monospace.
  ImGui::PopFont();
  return std::max(unit, widgets::button_width("generating..."));
}

}  // namespace

float UtxoCreator::min_width() {
  const ImGuiStyle& style = ImGui::GetStyle();
  // A row is label, field and trailing part with two gaps between them, inside padding on both
  // sides.
  return row_label_width() + kMinFieldWidth + trailing_width() + 2 * style.ItemSpacing.x + 2 * style.WindowPadding.x;
}

void UtxoCreator::show(const app::App* app, halvern_types::transaction::Transaction& base_tx, bool locked) {
  widgets::heading("Create");
  ImGui::SameLine();
  const std::string current(to_string(utxo_type));
  ImGui::SetNextItemWidth(120);
  if (ImGui::BeginCombo("##utxo_type", current.c_str())) {
    probe::Scope scope("utxo_type");
    // Switching the type leaves the texts alone, so mainchain entries reappear when the withdrawal
    // type is chosen again.
    for (UtxoType type : {UtxoType::Regular, UtxoType::Withdrawal})
      if (widgets::selectable_label(to_string(type), utxo_type == type)) utxo_type = type;
    ImGui::EndCombo();
  }
  probe::record(probe::Kind::Field, "utxo_type", current, true, widgets::text_colour());
  ImGui::SameLine();
  widgets::heading("UTXO");
  widgets::separator();
  // The sum of min_width solved for the field, read while the cursor is at the start of a row.
  // With 400 available, a label of 100, a trailing part of 90 and a spacing of 8, the field gets
  // 194; below the limit it stays at 120.
  const float field_width =
      std::max(kMinFieldWidth,
               ImGui::GetContentRegionAvail().x - row_label_width() - trailing_width() - 2 * ImGui::GetStyle().ItemSpacing.x);

  widgets::monospace_label(kRowLabels[0]);
  ImGui::SameLine();
  widgets::text_field("value", value, util::kAmountFieldMax, "", field_width);
  ImGui::SameLine();
  widgets::monospace_label("ECX");

  widgets::monospace_label(kRowLabels[1]);
  ImGui::SameLine();
  widgets::text_field("address", address, util::kAddressFieldMax, "", field_width);
  ImGui::SameLine();
  {
    probe::Scope scope("address");
    // Both address rows can show a button with the same text, so each needs its own id scope.
    ImGui::PushID("address");
    if (widgets::button(generating_address() ? "generating..." : "generate", app && !generating_address()))
      generate_address(*app);
    ImGui::PopID();
  }
  if (utxo_type == UtxoType::Withdrawal) {
    widgets::monospace_label(kRowLabels[2]);
    ImGui::SameLine();
    widgets::text_field("main_address", main_address, util::kAddressFieldMax, "", field_width);
    ImGui::SameLine();
    probe::Scope scope("main_address");
    ImGui::PushID("main_address");
    if (widgets::button(generating_main_address() ? "generating..." : "generate",
                        app && !generating_main_address()))
      generate_main_address(*app);
    ImGui::PopID();
  }
  if (utxo_type == UtxoType::Withdrawal) {
    widgets::monospace_label(kRowLabels[3]);
    ImGui::SameLine();
    widgets::text_field("main_fee", main_fee, util::kAmountFieldMax, "", field_width);
    ImGui::SameLine();
    widgets::monospace_label("ECX");
  }
  // Parsed after the fields are drawn, so this frame's edits already decide whether "create" is
  // enabled.
  std::optional<halvern_types::transaction::output::Output> created = output();
  // The dereference relies on a disabled button not reporting a click. The texts are kept, so a
  // second click appends an equal output.
  if (widgets::button("create", created && !locked)) base_tx.outputs.push_back(std::move(*created));
  if (app) {
    ImGui::SameLine();
    std::string count = "?";
    try {
      count = std::to_string(app->wallet.get_num_addresses());
    } catch (const std::exception&) {
      // The count is only informative; an unreadable one shows as "?".
    }
    widgets::label(count + " addresses generated");
  }
}

}  // namespace quorvel_node::gui::coins::utxo_creator
