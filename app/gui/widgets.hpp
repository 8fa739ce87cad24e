// The window's drawing vocabulary over the toolkit: every item drawn through these is also
// recorded by the probe. Panels (child regions), wrapping rows, a spinner, a group kept flush
// with the right edge, labels, buttons and text fields.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/gui/probe.hpp"

namespace quorvel_node::gui::widgets {

using probe::Rgba;

// The two colours of the game tab and its forms.
inline constexpr Rgba kWarningRed{255, 107, 74, 255};
inline constexpr Rgba kGold{217, 178, 58, 255};
// The default text colour of the current style.
Rgba text_colour();

ImVec4 to_vec4(Rgba colour);

// Labels. `name` defaults to the text.
void label(std::string_view text);
void coloured_label(Rgba colour, std::string_view text);
void monospace_label(std::string_view text);
// A label that wraps at the region's right edge, in `colour` or the default one.
void wrapped_label(std::string_view text, std::optional<Rgba> colour = {});
void heading(std::string_view text);
// Text in `font` (one of the strong sizes), in `colour` or the default one.
void font_label(ImFont* font, std::string_view text, std::optional<Rgba> colour = {});

// A button; returns true on the frame it was clicked (never while disabled).
bool button(std::string_view text, bool enabled = true);
// A label drawn selected or not; returns true when clicked.
bool selectable_label(std::string_view text, bool selected);

// A single-line field over `text`, at most `max_len` bytes. `id` names it for the probe and the
// toolkit; `hint` shows while it is empty; `width` 0 keeps the default. Returns true when the
// text changed. `password` masks the characters.
bool text_field(std::string_view id, std::string& text, std::size_t max_len, const char* hint, float width = 0,
                bool password = false);
// The same over a fixed buffer (NUL-terminated within `size`), for secrets that must not be
// copied into growing strings. `grow`: the field widens to show its whole text.
bool buffer_field(std::string_view id, char* buffer, std::size_t size, const char* hint, bool password,
                  bool grow);

// A small rotating arc, as high as a line of text.
void spinner();

void separator();
void space(float points);

// A child region with a name for the probe; `size` as the toolkit's (0: all that is left).
// The probe records the region itself (Kind::Panel, under the scopes around it) when it ends.
class Panel {
 public:
  Panel(const char* id, ImVec2 size, bool border = false, ImGuiWindowFlags flags = 0);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

 private:
  const char* id_;
  std::optional<probe::Scope> scope_;
};

// A bordered panel as high as the region and at least as wide as its contents were on the
// previous frame: `fitted_width(id, share)` is the width it takes for a share of `share` points
// (its contents' width when that is more; `share` while none is remembered), computed before
// any of the row's panels is drawn so that the last one can take what is left. Ending the panel
// remembers its contents' width (with its padding and a vertical scrollbar) under `id` in the
// region around it.
float fitted_width(const char* id, float share);
class FittedPanel {
 public:
  FittedPanel(const char* id, float width, ImGuiWindowFlags flags = 0);
  ~FittedPanel();
  FittedPanel(const FittedPanel&) = delete;
  FittedPanel& operator=(const FittedPanel&) = delete;

 private:
  ImGuiID key_;
  Panel panel_;
};

// A two-column grid: a label and a monospace value per row.
class Grid {
 public:
  explicit Grid(const char* id);
  ~Grid();
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;
  void row(std::string_view name, const std::string& value);

 private:
  probe::Scope scope_;
  bool open_;
};

// A row whose items go on the same line while they fit and wrap to the next line otherwise.
// Call `next` before each item with the item's expected width.
class WrapRow {
 public:
  WrapRow();
  void next(float width);

 private:
  float left_;
  float right_;
  bool first_ = true;
};

// The width of a button showing `text`.
float button_width(std::string_view text);
// The width of a label showing `text`.
float label_width(std::string_view text);

// A row whose right part is kept flush with the right edge: built at the row's start, `spacer`
// goes between the left and the right part. The spacer is the region's width minus the row's
// content width remembered from the previous frame under `key` (none remembered: the whole
// width), rounded to 1/32 point; the first frame thus draws the right part right after the left
// one. Ending the row remembers its content width minus this frame's spacer.
class RightAlignedRow {
 public:
  explicit RightAlignedRow(const char* key);
  ~RightAlignedRow();
  RightAlignedRow(const RightAlignedRow&) = delete;
  RightAlignedRow& operator=(const RightAlignedRow&) = delete;
  void spacer();

 private:
  ImGuiID key_;
  float row_start_x_;
  float width_;
  float spacer_ = 0;
};

// One item, or a row of items, centred horizontally in the region: built before the row, it
// moves the cursor so that the row's width remembered from the previous frame under `key` sits
// in the middle (none remembered: the row starts at the left edge), rounded to whole points; a
// row wider than the region starts at its left edge. Ending the row remembers its width.
class Centred {
 public:
  explicit Centred(const char* key);
  ~Centred();
  Centred(const Centred&) = delete;
  Centred& operator=(const Centred&) = delete;

 private:
  ImGuiID key_;
};

// Two bordered panels side by side: `left` in half of the width left in this frame, `right` in
// the rest. Both borders give both panels the same inner padding, so their contents line up.
template <class Left, class Right>
void halves(const char* left_id, const char* right_id, Left&& left, Right&& right) {
  const float half = ImGui::GetContentRegionAvail().x / 2;
  {
    Panel panel(left_id, ImVec2(half, 0), true);
    left();
  }
  ImGui::SameLine();
  Panel panel(right_id, ImVec2(0, 0), true);
  right();
}

}  // namespace quorvel_node::gui::widgets
