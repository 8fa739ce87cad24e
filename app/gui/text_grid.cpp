/*
 * Lays out columns once in the constructor and then draws texts directly at computed positions.
 * `header` draws at the cursor and moves it down one row, so it must come before `rows`, which
 * starts from wherever the cursor is. `rows` draws just the visible range, or replays it from a
 * cache when a key over everything that shapes the picture is unchanged. Clicks are handled after
 * drawing, by one invisible button over the whole list. The width helpers let callers size columns
 * in the same fonts that the cells use.
 */
#include "app/gui/text_grid.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/gui/fonts.hpp"
#include "app/gui/probe.hpp"
#include "app/gui/widgets.hpp"

namespace quorvel_node::gui::text_grid {

float row_height() {
  // The taller font decides, since a row may mix a first cell in the default font with monospace
  // cells.
  return std::max(ImGui::GetTextLineHeight(), fonts::monospace()->FontSize) + 2 * ImGui::GetStyle().CellPadding.y;
}

float monospace_width(std::size_t chars) {
  // All characters of a monospace font advance equally, so the zero stands for any of them.
  return fonts::monospace()->GetCharAdvance('0') * static_cast<float>(chars);
}

float hex_width(std::size_t chars) {
  ImFont* font = ImGui::GetFont();
  float widest = 0;
  for (char digit : std::string_view("0123456789abcdef")) widest = std::max(widest, font->GetCharAdvance(digit));
  // Advances are given at the font's native size and scaled to the current one: eight digits, a
  // widest advance of 8, native size 16 and current size 24 give 96.
  return widest * static_cast<float>(chars) * ImGui::GetFontSize() / font->FontSize;
}

float needed_width(const std::vector<float>& widths) {
  float total = 0;
  for (float width : widths) total += width;
  // The empty case is separate because 0 - 1 would wrap around. Widths 50, 60 and 70 with a
  // padding of 4 need 180 + 2 * 4 * 2 = 196.
  const std::size_t gaps = widths.empty() ? 0 : widths.size() - 1;
  return total + 2 * ImGui::GetStyle().CellPadding.x * static_cast<float>(gaps);
}

TextGrid::TextGrid(std::vector<float> widths, float width)
    : widths_(std::move(widths)),
      width_(width > 0 ? width : ImGui::GetContentRegionAvail().x),
      row_height_(row_height()) {
  // Taken before the loop widens the columns. With widths 50, 60 and 70, padding 4 and a grid of
  // 226, the spare 30 gives each column 10, and the left edges become 0, 68 and 146. A grid that
  // is too narrow has no spare: columns keep their widths and the text is cut at the grid's edge.
  const float spare = std::max(0.0f, width_ - needed_width(widths_));
  float left = 0;
  for (float& column : widths_) {
    column += widths_.empty() ? 0 : spare / static_cast<float>(widths_.size());
    lefts_.push_back(left);
    left += column + 2 * ImGui::GetStyle().CellPadding.x;
  }
}

// `column` indexes the layout unchecked, so it must be below the number of widths given to the
// constructor.
void TextGrid::cell_text(ImDrawList& draw, float left, float top, int column, std::string_view text) const {
  if (text.empty()) return;
  const ImVec2 padding = ImGui::GetStyle().CellPadding;
  const auto c = static_cast<std::size_t>(column);
  const float text_left = left + lefts_[c];
  // A text declared too wide is cut at the padding before the next column (or the grid's edge).
  const float cell_right = std::min(left + width_, text_left + widths_[c] + padding.x);
  ImFont* font = fonts::monospace();
  const ImVec4 clip(text_left, top, cell_right, top + row_height_);
  const ImVec2 at(text_left, top + padding.y);
  draw.AddText(font, font->FontSize, at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size(), 0,
               &clip);
  if (probe::recording()) {
    // Measured only while recording, to spare ordinary frames the cost. The recorded box spans the
    // whole text, even where the drawing is clipped.
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size());
    probe::record_at(probe::Kind::Label, text, text, widgets::text_colour(), at.x, at.y, at.x + size.x, at.y + size.y);
  }
}

void TextGrid::header(std::initializer_list<std::string_view> names) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  int column = 0;
  // There must be no more names than columns, as `cell_text` does not check.
  for (std::string_view name : names) cell_text(draw, at.x, at.y, column++, name);
  // The rows follow right below, as a grid's rows do (no item spacing between them).
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row_height_));
}

void TextGrid::rows(std::size_t count, const CellText& cell, std::size_t* selection, draw_cache::DrawCache* cache) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 stripe = ImGui::GetColorU32(ImGuiCol_TableRowBgAlt);
  const int columns = static_cast<int>(widths_.size());
  // The selectable first cells share one hit area over the whole list instead of an item each:
  // the row under the pointer is worked out from its position. A cell reacts over its text and
  // half the item spacing after it, lit as the toolkit lights a selectable.
  const ImGuiID area = ImGui::GetID("##rows");
  const ImVec2 mouse = ImGui::GetMousePos();
  // The right and bottom edges are excluded, and an empty list has no height, so `over_area` is
  // then false.
  const bool over_area = selection != nullptr && ImGui::IsWindowHovered() && mouse.x >= origin.x &&
                         mouse.x < origin.x + width_ && mouse.y >= origin.y &&
                         mouse.y < origin.y + row_height_ * static_cast<float>(count);
  const auto selectable_right = [&](std::string_view text) {
    return origin.x + ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + style.ItemSpacing.x / 2;
  };
  // The row under the pointer, for the key of the cached vertices.
  const std::size_t hovered_row =
      over_area ? static_cast<std::size_t>((mouse.y - origin.y) / row_height_) : std::size_t(-1);
  // The bound is checked before `cell` is called, since rounding in the division could give a row
  // one past the end.
  const bool hovered_text = over_area && hovered_row < count && mouse.x < selectable_right(cell(hovered_row, 0));
  ImGuiListClipper clipper;
  // With the row height known, the clipper finds the visible range without measuring a row.
  clipper.Begin(static_cast<int>(count), row_height_);
  while (clipper.Step()) {
    if (cache != nullptr) {
      // The texts in view, where they go and how they are lit: the list's length and version
      // play no part, only what this block draws.
      std::uint64_t key = draw_cache::mix(std::uint64_t{0}, (std::uint64_t{static_cast<std::uint32_t>(clipper.DisplayStart)} << 32) |
                                                           static_cast<std::uint32_t>(clipper.DisplayEnd));
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        for (int column = 0; column < columns; ++column)
          key = draw_cache::mix(key, std::uint64_t{std::hash<std::string_view>{}(cell(static_cast<std::size_t>(i), column))});
      }
      key = draw_cache::mix(draw_cache::mix(key, origin), ImVec2(width_, row_height_));
      for (float width : widths_) key = draw_cache::mix(key, width);
      // All ones stands for no selection, as zero would be mistaken for the first row.
      key = draw_cache::mix(key, selection != nullptr ? std::uint64_t{*selection} : ~std::uint64_t{0});
      // The row counts only while the pointer is over its text, so moving within a text or across
      // the other cells leaves the key unchanged.
      key = draw_cache::mix(key, hovered_text ? std::uint64_t{hovered_row} : ~std::uint64_t{0});
      key = draw_cache::mix(key, std::uint64_t{ImGui::GetActiveID() == area});
      // Resolved colours go in rather than their indexes, so a change of style leads to a new
      // drawing.
      for (ImGuiCol colour : {ImGuiCol_Text, ImGuiCol_TableRowBgAlt, ImGuiCol_Header, ImGuiCol_HeaderHovered,
                              ImGuiCol_HeaderActive})
        key = draw_cache::mix(key, std::uint64_t{ImGui::GetColorU32(colour)});
      key = draw_cache::mix(key, std::uint64_t{reinterpret_cast<std::uintptr_t>(ImGui::GetFont())});
      key = draw_cache::mix(key, std::uint64_t{reinterpret_cast<std::uintptr_t>(fonts::monospace())});
      // A replay leaves the block at once, so `end` below runs only after a drawing that was begun
      // here.
      if (cache->replay_or_begin(key)) continue;
    }
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto row = static_cast<std::size_t>(i);
      const float top = origin.y + row_height_ * static_cast<float>(row);
      // Parity comes from the row's index in the list, not its place in view, so the stripes
      // scroll with their rows.
      if (row % 2 == 0) draw.AddRectFilled(ImVec2(origin.x, top), ImVec2(origin.x + width_, top + row_height_), stripe);
      std::optional<probe::Scope> scope;
      if (probe::recording()) scope.emplace(std::to_string(row));
      int column = 0;
      if (selection != nullptr) {
        const std::string_view text = cell(row, 0);
        const float right = selectable_right(text);
        const bool hovered = over_area && mouse.x < right && mouse.y >= top && mouse.y < top + row_height_;
        // The button that becomes active is submitted after the rows, so a press lights the cell
        // from the next frame on. Dragging off the text drops the pressed colour.
        const bool held = hovered && ImGui::GetActiveID() == area;
        // The highlight goes in before the text, which would otherwise be covered. Pressed wins
        // over hovered, and hovered over merely selected.
        if (hovered || *selection == row) {
          draw.AddRectFilled(ImVec2(origin.x, top), ImVec2(right, top + row_height_),
                             ImGui::GetColorU32(held      ? ImGuiCol_HeaderActive
                                                : hovered ? ImGuiCol_HeaderHovered
                                                          : ImGuiCol_Header));
        }
        const ImVec2 at(origin.x, top + style.CellPadding.y);
        draw.AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
        if (probe::recording()) {
          probe::record_at(probe::Kind::Selectable, text, text, widgets::text_colour(), origin.x, top, right,
                           top + row_height_);
        }
        // The first cell is already drawn in the default font, so the monospace loop starts at the
        // second.
        column = 1;
      }
      for (; column < columns; ++column) cell_text(draw, origin.x, top, column, cell(row, column));
    }
    if (cache != nullptr) cache->end();
  }
  // The toolkit refuses an invisible button without height, hence the test for an empty list.
  if (selection != nullptr && count > 0) {
    ImGui::SetCursorScreenPos(origin);
    // The label matches the one behind `area`, so both yield the same ID and the pressed state
    // above refers to this button.
    if (ImGui::InvisibleButton("##rows", ImVec2(width_, row_height_ * static_cast<float>(count)))) {
      // The click is reported on release, and the row follows from the pointer's height: 45 points
      // down with rows of 20 is row 2. A click to the right of the first cell's text leaves the
      // selection as it was.
      const auto row = static_cast<std::size_t>((mouse.y - origin.y) / row_height_);
      if (row < count && mouse.x < selectable_right(cell(row, 0))) *selection = row;
    }
  }
}

}  // namespace quorvel_node::gui::text_grid
