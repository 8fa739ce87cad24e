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
  return std::max(ImGui::GetTextLineHeight(), fonts::monospace()->FontSize) + 2 * ImGui::GetStyle().CellPadding.y;
}

TextGrid::TextGrid(int columns, float width)
    : columns_(columns), width_(width > 0 ? width : ImGui::GetContentRegionAvail().x), row_height_(row_height()) {}

void TextGrid::cell_text(ImDrawList& draw, float left, float top, int column, std::string_view text) const {
  if (text.empty()) return;
  const ImVec2 padding = ImGui::GetStyle().CellPadding;
  const float column_width = width_ / static_cast<float>(columns_);
  const float cell_left = left + column_width * static_cast<float>(column);
  // The first column starts at the grid's edge; the others keep a padding from the one before.
  const float text_left = cell_left + (column > 0 ? padding.x : 0);
  const float cell_right = cell_left + column_width - (column + 1 < columns_ ? padding.x : 0);
  ImFont* font = fonts::monospace();
  const ImVec4 clip(text_left, top, cell_right, top + row_height_);
  const ImVec2 at(text_left, top + padding.y);
  draw.AddText(font, font->FontSize, at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size(), 0,
               &clip);
  if (probe::recording()) {
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size());
    probe::record_at(probe::Kind::Label, text, text, widgets::text_colour(), at.x, at.y, at.x + size.x, at.y + size.y);
  }
}

void TextGrid::header(std::initializer_list<std::string_view> names) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  int column = 0;
  for (std::string_view name : names) cell_text(draw, at.x, at.y, column++, name);
  // The rows follow right below, as a grid's rows do (no item spacing between them).
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row_height_));
}

void TextGrid::rows(std::size_t count, const CellText& cell, std::size_t* selection, draw_cache::DrawCache* cache,
                    std::uint64_t version) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 stripe = ImGui::GetColorU32(ImGuiCol_TableRowBgAlt);
  // The selectable first cells share one hit area over the whole list instead of an item each:
  // the row under the pointer is worked out from its position. A cell reacts over its text and
  // half the item spacing after it, lit as the toolkit lights a selectable.
  const ImGuiID area = ImGui::GetID("##rows");
  const ImVec2 mouse = ImGui::GetMousePos();
  const bool over_area = selection != nullptr && ImGui::IsWindowHovered() && mouse.x >= origin.x &&
                         mouse.x < origin.x + width_ && mouse.y >= origin.y &&
                         mouse.y < origin.y + row_height_ * static_cast<float>(count);
  const auto selectable_right = [&](std::string_view text) {
    return origin.x + ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + style.ItemSpacing.x / 2;
  };
  // The row under the pointer, for the key of the cached vertices.
  const std::size_t hovered_row =
      over_area ? static_cast<std::size_t>((mouse.y - origin.y) / row_height_) : std::size_t(-1);
  const bool hovered_text = over_area && hovered_row < count && mouse.x < selectable_right(cell(hovered_row, 0));
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(count), row_height_);
  while (clipper.Step()) {
    if (cache != nullptr) {
      std::uint64_t key = draw_cache::mix(version, std::uint64_t{count});
      key = draw_cache::mix(key, (std::uint64_t{static_cast<std::uint32_t>(clipper.DisplayStart)} << 32) |
                                     static_cast<std::uint32_t>(clipper.DisplayEnd));
      key = draw_cache::mix(draw_cache::mix(key, origin), ImVec2(width_, row_height_));
      key = draw_cache::mix(key, selection != nullptr ? std::uint64_t{*selection} : ~std::uint64_t{0});
      key = draw_cache::mix(key, hovered_text ? std::uint64_t{hovered_row} : ~std::uint64_t{0});
      key = draw_cache::mix(key, std::uint64_t{ImGui::GetActiveID() == area});
      for (ImGuiCol colour : {ImGuiCol_Text, ImGuiCol_TableRowBgAlt, ImGuiCol_Header, ImGuiCol_HeaderHovered,
                              ImGuiCol_HeaderActive})
        key = draw_cache::mix(key, std::uint64_t{ImGui::GetColorU32(colour)});
      key = draw_cache::mix(key, std::uint64_t{reinterpret_cast<std::uintptr_t>(ImGui::GetFont())});
      key = draw_cache::mix(key, std::uint64_t{reinterpret_cast<std::uintptr_t>(fonts::monospace())});
      if (cache->replay_or_begin(key)) continue;
    }
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto row = static_cast<std::size_t>(i);
      const float top = origin.y + row_height_ * static_cast<float>(row);
      if (row % 2 == 0) draw.AddRectFilled(ImVec2(origin.x, top), ImVec2(origin.x + width_, top + row_height_), stripe);
      std::optional<probe::Scope> scope;
      if (probe::recording()) scope.emplace(std::to_string(row));
      int column = 0;
      if (selection != nullptr) {
        const std::string_view text = cell(row, 0);
        const float right = selectable_right(text);
        const bool hovered = over_area && mouse.x < right && mouse.y >= top && mouse.y < top + row_height_;
        const bool held = hovered && ImGui::GetActiveID() == area;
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
        column = 1;
      }
      for (; column < columns_; ++column) cell_text(draw, origin.x, top, column, cell(row, column));
    }
    if (cache != nullptr) cache->end();
  }
  if (selection != nullptr && count > 0) {
    ImGui::SetCursorScreenPos(origin);
    if (ImGui::InvisibleButton("##rows", ImVec2(width_, row_height_ * static_cast<float>(count)))) {
      const auto row = static_cast<std::size_t>((mouse.y - origin.y) / row_height_);
      if (row < count && mouse.x < selectable_right(cell(row, 0))) *selection = row;
    }
  }
}

}  // namespace quorvel_node::gui::text_grid
