/*
 * Wraps immediate-mode toolkit calls so that labels, buttons, fields and panels are also reported
 * to the probe once drawn. The layout classes work by scope: the constructor opens a region or
 * reads a remembered width, and the destructor closes it or stores the width for the next frame.
 * Those widths live in the toolkit's per-window state storage, so a fitted, right-aligned or
 * centred layout settles one frame after its contents change. Objects must therefore be destroyed
 * in the window where they were built, right after their last item.
 */
#include "app/gui/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/gui/fonts.hpp"

namespace quorvel_node::gui::widgets {
namespace {

// Each cast keeps the low eight bits, which drops the channels above the one shifted down.
Rgba from_u32(ImU32 c) {
  return Rgba{static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT),
              static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT)};
}

// Passing the end pointer lets the view lack a NUL, and a '%' in it is printed as it stands.
void text(std::string_view t) { ImGui::TextUnformatted(t.data(), t.data() + t.size()); }

// "##id": a toolkit label that shows nothing.
std::string hidden(std::string_view id) { return "##" + std::string(id); }

}  // namespace

Rgba text_colour() { return from_u32(ImGui::GetColorU32(ImGuiCol_Text)); }

ImVec4 to_vec4(Rgba c) { return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f); }

void label(std::string_view t) {
  text(t);
  probe::record(probe::Kind::Label, t, t, true, text_colour());
}

void coloured_label(Rgba colour, std::string_view t) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
  text(t);
  ImGui::PopStyleColor();
  probe::record(probe::Kind::Label, t, t, true, colour);
}

void monospace_label(std::string_view t) {
  ImGui::PushFont(fonts::monospace());
  text(t);
  ImGui::PopFont();
  probe::record(probe::Kind::Label, t, t, true, text_colour());
}

void wrapped_label(std::string_view t, std::optional<Rgba> colour) {
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*colour));
  ImGui::PushTextWrapPos(0.0f);
  text(t);
  ImGui::PopTextWrapPos();
  if (colour) ImGui::PopStyleColor();
  // The colour has been popped by now, so text_colour() gives the surrounding style's colour when
  // none was passed.
  probe::record(probe::Kind::Label, t, t, true, colour.value_or(text_colour()));
}

void heading(std::string_view t) { font_label(fonts::heading(), t); }

void font_label(ImFont* font, std::string_view t, std::optional<Rgba> colour) {
  ImGui::PushFont(font);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(*colour));
  text(t);
  if (colour) ImGui::PopStyleColor();
  ImGui::PopFont();
  probe::record(probe::Kind::Label, t, t, true, colour.value_or(text_colour()));
}

bool button(std::string_view t, bool enabled) {
  const std::string label_text(t);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label_text.c_str());
  ImGui::EndDisabled();
  probe::record(probe::Kind::Button, t, t, enabled, text_colour());
  return clicked && enabled;
}

bool selectable_label(std::string_view t, bool selected) {
  const std::string label_text(t);
  const ImVec2 size = ImGui::CalcTextSize(label_text.c_str());
  // Without an explicit size the toolkit would stretch the selectable across the remaining width.
  const bool clicked = ImGui::Selectable(label_text.c_str(), selected, 0, size);
  probe::record(probe::Kind::Selectable, t, t, true, text_colour());
  return clicked;
}

bool text_field(std::string_view id, std::string& t, std::size_t max_len, const char* hint, float width,
                bool password) {
  // The extra byte holds the NUL. A longer text is shown cut to max_len, but t itself changes only
  // once the user edits the field.
  std::vector<char> buffer(max_len + 1, '\0');
  std::memcpy(buffer.data(), t.data(), std::min(t.size(), max_len));
  if (width > 0) ImGui::SetNextItemWidth(width);
  ImGuiInputTextFlags flags = password ? ImGuiInputTextFlags_Password : 0;
  const bool changed = ImGui::InputTextWithHint(hidden(id).c_str(), hint, buffer.data(), buffer.size(), flags);
  if (changed) t.assign(buffer.data());
  // Recorded after the assignment, so the probe gets this frame's edit: the hint when the text is
  // empty, an empty value for a password, else the text.
  probe::record(probe::Kind::Field, id, t.empty() ? std::string_view(hint) : std::string_view(password ? "" : t), true,
                text_colour());
  return changed;
}

bool buffer_field(std::string_view id, char* buffer, std::size_t size, const char* hint, bool password, bool grow) {
  // Measured before the field runs, so both the width and the probe's choice of hint reflect the
  // text before this frame's edit.
  const std::size_t length = strnlen(buffer, size);
  if (grow) {
    const float needed = ImGui::CalcTextSize(buffer, buffer + length).x + ImGui::GetStyle().FramePadding.x * 2 +
                         ImGui::GetFontSize();
    ImGui::SetNextItemWidth(std::max(ImGui::CalcItemWidth(), needed));
  }
  const bool changed = ImGui::InputTextWithHint(hidden(id).c_str(), hint, buffer, size,
                                                password ? ImGuiInputTextFlags_Password : 0);
  // The probe never sees a secret: only whether the field holds text.
  probe::record(probe::Kind::Field, id, length == 0 ? std::string_view(hint) : std::string_view(), true,
                text_colour());
  return changed;
}

void spinner() {
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Drawing through the draw list does not move the cursor; the dummy item reserves the square for
  // the arc.
  ImGui::Dummy(ImVec2(size, size));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float t = static_cast<float>(ImGui::GetTime());
  // Six radians a second is one turn in about 1.05 seconds; fmod keeps the angle within one turn.
  const float start = std::fmod(t * 6.0f, 2 * 3.14159265f);
  const ImVec2 centre(at.x + size / 2, at.y + size / 2);
  draw->PathArcTo(centre, size / 2 - 2, start, start + 4.5f, 24);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
  probe::record(probe::Kind::Spinner, "spinner", "", true, text_colour());
}

void separator() { ImGui::Separator(); }

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

// id is kept as a bare pointer and read again in the destructor, so its characters must outlive
// the panel.
Panel::Panel(const char* id, ImVec2 size, bool border, ImGuiWindowFlags flags) : id_(id) {
  scope_.emplace(id);
  ImGui::BeginChild(id, size, border, flags);
}

Panel::~Panel() {
  ImGui::EndChild();
  // The scope must close before the record, or the panel would be listed inside itself.
  scope_.reset();
  // The ended child is the last item: its rectangle is the region's.
  probe::record(probe::Kind::Panel, id_, "", true, text_colour());
}

float fitted_width(const char* id, float share) {
  // Looks up the key that FittedPanel stores, so call it in the surrounding window with the same
  // id stack.
  return std::max(share, ImGui::GetStateStorage()->GetFloat(ImGui::GetID(id), 0.0f));
}

// key_ is declared before panel_ and so is computed before the child begins, giving the same id as
// in fitted_width. panel_ is destroyed after the destructor's body, which therefore still runs
// inside the child.
FittedPanel::FittedPanel(const char* id, float width, ImGuiWindowFlags flags)
    : key_(ImGui::GetID(id)), panel_(id, ImVec2(width, 0), true, flags) {}

FittedPanel::~FittedPanel() {
  // Still inside the panel: the right edge of everything drawn in it (a fixed-fit grid declares
  // its columns' fitted width), back in content coordinates, plus the right padding.
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  // With the window at x 100, contents reaching 300, no scroll and a padding of 8, this gives 208.
  float needed = window->DC.CursorMaxPos.x - window->Pos.x + window->Scroll.x + window->WindowPadding.x;
  if (window->ScrollbarY) needed += ImGui::GetStyle().ScrollbarSize;
  if (window->ParentWindow != nullptr) window->ParentWindow->StateStorage.SetFloat(key_, std::ceil(needed));
}

Grid::Grid(const char* id) : scope_(id), open_(ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) {}

Grid::~Grid() {
  // The toolkit allows EndTable only when BeginTable returned true.
  if (open_) ImGui::EndTable();
}

void Grid::row(std::string_view name, const std::string& value) {
  if (!open_) return;
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  label(name);
  ImGui::TableNextColumn();
  monospace_label(value);
}

WrapRow::WrapRow()
    : left_(ImGui::GetCursorPosX()), right_(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x) {}

// SameLine comes first so that the cursor shows where the item would start. With right_ at 300 and
// the cursor at 250, a width of 50 stays on the line and 60 wraps. NewLine returns to the window's
// own indent, so left_ is set again.
void WrapRow::next(float width) {
  if (first_) {
    first_ = false;
    return;
  }
  ImGui::SameLine();
  if (ImGui::GetCursorPosX() + width > right_) {
    ImGui::NewLine();
    ImGui::SetCursorPosX(left_);
  }
}

// Measures in the current font, so call it with the font the button will use.
float button_width(std::string_view t) {
  return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x + ImGui::GetStyle().FramePadding.x * 2;
}

float label_width(std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; }

RightAlignedRow::RightAlignedRow(const char* key)
    : key_(ImGui::GetID(key)), row_start_x_(ImGui::GetCursorPosX()), width_(ImGui::GetContentRegionAvail().x) {}

void RightAlignedRow::spacer() {
  const float remembered = ImGui::GetStateStorage()->GetFloat(key_, width_);
  // A region of 400 with 250 remembered gives a spacer of 150; contents wider than the region give
  // 0.
  spacer_ = std::max(0.0f, std::round((width_ - remembered) * 32.0f) / 32.0f);
  ImGui::SameLine();
  if (spacer_ > 0) {
    ImGui::Dummy(ImVec2(spacer_, 0));
    ImGui::SameLine();
  }
}

RightAlignedRow::~RightAlignedRow() {
  // Takes the last item's right edge from screen to row coordinates, so the row's rightmost item
  // must be the last one drawn.
  const float content = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX() - row_start_x_;
  // Without the subtraction, a row filled to 400 by a spacer of 150 would be remembered as 400,
  // and the next frame's spacer would drop to 0.
  ImGui::GetStateStorage()->SetFloat(key_, content - spacer_);
}

Centred::Centred(const char* key) : key_(ImGui::GetID(key)) {
  // -1 marks a width not yet remembered, which keeps it apart from a remembered width of 0.
  const float remembered = ImGui::GetStateStorage()->GetFloat(key_, -1.0f);
  if (remembered >= 0) {
    // A region of 400 and a row of 251 give 74.5, floored to 74.
    const float offset = std::floor((ImGui::GetContentRegionAvail().x - remembered) / 2);
    if (offset > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  }
  // The group makes the whole row a single item, so after EndGroup the item size read in the
  // destructor is the row's width.
  ImGui::BeginGroup();
}

Centred::~Centred() {
  ImGui::EndGroup();
  ImGui::GetStateStorage()->SetFloat(key_, ImGui::GetItemRectSize().x);
}

}  // namespace quorvel_node::gui::widgets
