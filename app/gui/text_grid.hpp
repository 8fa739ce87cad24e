// A striped grid of texts formatted beforehand, in equal columns, drawn straight into the
// window's draw list: per row one background and per cell one text clipped to its cell, with no
// toolkit item, clip rectangle or draw channel per cell (the toolkit's tables cost several of
// each). Only the rows in view are drawn. The probe records each drawn cell as a label over its
// text, under the scopes around the grid and the row's index.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "app/gui/draw_cache.hpp"

namespace quorvel_node::gui::text_grid {

// The text of the cell at (row, column); it must live until the call that draws it returns.
using CellText = std::function<std::string_view(std::size_t row, int column)>;

// The height of a grid row in the current style.
float row_height();

class TextGrid {
 public:
  // `columns` columns sharing `width` points (0: the width left in the region).
  TextGrid(int columns, float width = 0);

  // A row of monospace names, unstriped, recorded as labels named by their text.
  void header(std::initializer_list<std::string_view> names);
  // `count` rows from the cursor on, the row i striped when i is even (as below a header). With
  // `selection`, the first cell of each row is a selectable in the default font whose click
  // sets `*selection`; the other cells are monospace. Moves the cursor below the last row.
  // With `cache`, `version` names the rows' contents: a frame that would draw the same rows in
  // the same place and state as the last one copies their vertices back instead.
  void rows(std::size_t count, const CellText& cell, std::size_t* selection = nullptr,
            draw_cache::DrawCache* cache = nullptr, std::uint64_t version = 0);

 private:
  void cell_text(ImDrawList& draw, float left, float top, int column, std::string_view text) const;

  int columns_;
  float width_;
  float row_height_;
};

}  // namespace quorvel_node::gui::text_grid
