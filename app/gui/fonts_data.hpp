// The bytes of the embedded font files (fonts_data.cpp).
#pragma once

#include <cstddef>
#include <span>

namespace quorvel_node::gui::fonts {

std::span<const unsigned char> monospace_file();   // Fira Code Regular
std::span<const unsigned char> sans_file();        // Noto Sans Regular
std::span<const unsigned char> sans_bold_file();   // Noto Sans Bold
std::span<const unsigned char> icons_file();       // Font Awesome 4.7

}  // namespace quorvel_node::gui::fonts
