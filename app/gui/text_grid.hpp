// A striped grid of texts formatted beforehand, drawn straight into the window's draw list: per
// row one background and per cell one text clipped to its cell, with no toolkit item, clip
// rectangle or draw channel per cell (the toolkit's tables cost several of each). Each column is
// as wide as the widest text its caller declares for it, so no text is cut; width beyond that is
// shared equally. Only the rows in view are drawn. The probe records each drawn cell as a label
// over its text, under the scopes around the grid and the row's index.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "app/gui/draw_cache.hpp"

namespace quorvel_node::gui::text_grid {

// The text of the cell at (row, column); it must live until the call that draws it returns.
using CellText = std::function<std::string_view(std::size_t row, int column)>;

// The height of a grid row in the current style.
float row_height();
// The width of `chars` characters of the monospace font (every cell but a selectable one).
float monospace_width(std::size_t chars);
// The width of `chars` hexadecimal digits in the default font, at the widest digit (a selectable
// first cell holding a short id).
float hex_width(std::size_t chars);
// The width a grid needs for columns whose texts are at most `widths` wide: the texts and a cell
// padding on each side of every boundary between two columns.
float needed_width(const std::vector<float>& widths);

class TextGrid {
 public:
  // Columns whose texts are at most `widths` wide, over `width` points (0: the width left in the
  // region); the width beyond `needed_width(widths)` is shared equally among the columns.
  explicit TextGrid(std::vector<float> widths, float width = 0);

  // A row of monospace names, unstriped, recorded as labels named by their text.
  void header(std::initializer_list<std::string_view> names);
  // `count` rows from the cursor on, the row i striped when i is even (as below a header). With
  // `selection`, the first cell of each row is a selectable in the default font whose click
  // sets `*selection`; the other cells are monospace. Moves the cursor below the last row.
  // With `cache`, a frame that would draw the same texts in view, in the same place and state
  // as the last one, copies their vertices back instead: the key is made of the texts in view,
  // so a new list whose rows in view read the same costs no layout.
  void rows(std::size_t count, const CellText& cell, std::size_t* selection = nullptr,
            draw_cache::DrawCache* cache = nullptr);

 private:
  void cell_text(ImDrawList& draw, float left, float top, int column, std::string_view text) const;

  std::vector<float> widths_;  // of the columns' texts, with their share of the spare width
  std::vector<float> lefts_;   // of the columns' texts, from the grid's left edge
  float width_;
  float row_height_;
};

}  // namespace quorvel_node::gui::text_grid
