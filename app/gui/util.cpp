/*
 * Turns satoshi counts and byte sizes into text using integer or shortest-form conversion, reads
 * typed amounts back, and draws monospace read-only fields. The three amount formatters split a
 * count by kSatsPerCoin and share one zero-padding helper, so they differ only in how they treat
 * the fraction. Both UiExt methods choose a width and hand over to one drawing helper, which also
 * records the field with the probe. Nothing here keeps state between calls.
 */
#include "app/gui/util.hpp"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "app/gui/fonts.hpp"
#include "app/gui/probe.hpp"
#include "app/gui/widgets.hpp"
#include "platform/bitcoin/amount.hpp"
#include "platform/error/error.hpp"

namespace quorvel_node::gui::util {
namespace {

constexpr std::uint64_t kSatsPerCoin = 100'000'000;

// Needs fraction below 100,000,000, which the callers get from % kSatsPerCoin; a ninth digit would
// make 8 - size wrap around. 5 becomes seven zeros and "5".
std::string eight_digits(std::uint64_t fraction) {
  std::string digits = std::to_string(fraction);
  return std::string(8 - digits.size(), '0') + digits;
}

}  // namespace

std::string show_btc_amount(std::uint64_t sats) {
  std::string out = "\u20BF" + std::to_string(sats / kSatsPerCoin);
  if (const std::uint64_t fraction = sats % kSatsPerCoin; fraction != 0) {
    std::string digits = eight_digits(fraction);
    // The fraction is not zero here, so a digit other than '0' is always found: "50000000" is cut
    // after its first character to "5".
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out;
}

std::string coin_amount_text(std::uint64_t sats) {
  std::string out = std::to_string(sats / kSatsPerCoin);
  if (const std::uint64_t fraction = sats % kSatsPerCoin; fraction != 0) out += "." + eight_digits(fraction);
  return out + " BTC";
}

std::string ecx(std::uint64_t sats) {
  return std::to_string(sats / kSatsPerCoin) + "." + eight_digits(sats % kSatsPerCoin);
}

std::string shortest_decimal(double value) {
  char buffer[64];
  // to_chars writes no terminating NUL, so the string is built from the end pointer it returns.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes <= 1023) return std::to_string(bytes) + " B";
  // Dividing by a power of two adds no rounding at these sizes, so 1,048,575 bytes shows as
  // exactly 1023.9990234375 KiB.
  if (bytes <= 1'048'575) return shortest_decimal(static_cast<double>(bytes) / 1024.0) + " KiB";
  return shortest_decimal(static_cast<double>(bytes) / 1'048'576.0) + " MiB";
}

std::optional<std::uint64_t> parse_amount(std::string_view text) {
  try {
    return platform::bitcoin::parse_coin_amount(text);
  } catch (const platform::bitcoin::ParseAmountError&) {
    return std::nullopt;
  }
}

// The result points into the caller's characters, so it must not outlive them.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string cause_chain(const std::exception& error) { return platform::render_chain(error); }
std::string cause_chain(std::exception_ptr error) { return platform::render_chain(error); }

namespace {

// A read-only field over a copy of `text`: the toolkit may select and copy from it; edits are
// refused by the read-only flag.
bool read_only_field(std::string& text, bool multiline, float width) {
  ImGui::PushFont(fonts::monospace());
  // The text itself is the toolkit's id, so a changed text counts as a new item; "##" keeps it
  // from being drawn as a label.
  const std::string id = "##ro:" + text;
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  bool hovered = false;
  if (multiline) {
    const float height = ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2;
    ImGui::InputTextMultiline(id.c_str(), buffer.data(), buffer.size(), ImVec2(width, height),
                              ImGuiInputTextFlags_ReadOnly);
  } else {
    ImGui::SetNextItemWidth(width);
    ImGui::InputText(id.c_str(), buffer.data(), buffer.size(), ImGuiInputTextFlags_ReadOnly);
  }
  hovered = ImGui::IsItemHovered();
  ImGui::PopFont();
  probe::record(probe::Kind::Field, text, text, true, widgets::text_colour());
  return hovered;
}

}  // namespace

bool UiExt::monospace_selectable_multiline(std::string text) {
  // A tiny negative width tells the toolkit to stretch the field to the region's right edge.
  return read_only_field(text, true, -FLT_MIN);
}

bool UiExt::monospace_selectable_singleline(bool clip, std::string text) {
  float width = ImGui::CalcItemWidth();
  if (!clip) {
    // The text must be measured in the font it is later drawn with, or the width would not fit it.
    ImGui::PushFont(fonts::monospace());
    width = ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().FramePadding.x * 2 + 2;
    ImGui::PopFont();
  }
  return read_only_field(text, false, width);
}

void amount_field(std::string_view id, std::string& text, const char* hint) {
  // 80 wide, or wider when the hint would be cut ("mainchain fee").
  const float width = std::max(80.0f, widgets::label_width(hint) + ImGui::GetStyle().FramePadding.x * 2);
  widgets::text_field(id, text, kAmountFieldMax, hint, width);
  ImGui::SameLine();
  widgets::label("ECX");
}

}  // namespace quorvel_node::gui::util
