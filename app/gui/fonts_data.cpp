// The font files, included byte for byte by the assembler; their paths come from the build
// (app/gui/CMakeLists.txt), which also rebuilds this unit when a file changes.
#include "app/gui/fonts_data.hpp"

// Places each font file's bytes in the program's read-only data and hands them out as spans, with
// no copy and no loading at run time. Each macro use writes a start label, the file and an `_end`
// label; the arrays declared below name those labels for C++, and the functions pair them.
// `.previous` returns to the section in use before, so that what follows does not land in
// `.rodata`.
#define QUORVEL_INCBIN(symbol, path)                                           \
  __asm__(".section .rodata\n"                                                 \
          ".balign 16\n"                                                       \
          ".global " #symbol "\n" #symbol ":\n"                                \
          ".incbin \"" path "\"\n"                                             \
          ".global " #symbol "_end\n" #symbol "_end:\n"                        \
          ".byte 0\n"                                                          \
          ".previous\n")

// The first argument becomes the label's text, so it must match the declaration below; the path
// must expand to a string literal, since it is joined to its neighbours.
QUORVEL_INCBIN(quorvel_font_mono, QUORVEL_FONT_MONO);
QUORVEL_INCBIN(quorvel_font_sans, QUORVEL_FONT_SANS);
QUORVEL_INCBIN(quorvel_font_sans_bold, QUORVEL_FONT_SANS_BOLD);
QUORVEL_INCBIN(quorvel_font_icons, QUORVEL_FONT_ICONS);

extern "C" {
// C linkage keeps the names unmangled, as the assembler labels spell them.
extern const unsigned char quorvel_font_mono[], quorvel_font_mono_end[];
extern const unsigned char quorvel_font_sans[], quorvel_font_sans_end[];
extern const unsigned char quorvel_font_sans_bold[], quorvel_font_sans_bold_end[];
extern const unsigned char quorvel_font_icons[], quorvel_font_icons_end[];
}

namespace quorvel_node::gui::fonts {

// The end label stands one past the file's last byte, so the span leaves out the zero byte that
// follows.
std::span<const unsigned char> monospace_file() { return {quorvel_font_mono, quorvel_font_mono_end}; }
std::span<const unsigned char> sans_file() { return {quorvel_font_sans, quorvel_font_sans_end}; }
std::span<const unsigned char> sans_bold_file() { return {quorvel_font_sans_bold, quorvel_font_sans_bold_end}; }
std::span<const unsigned char> icons_file() { return {quorvel_font_icons, quorvel_font_icons_end}; }

}  // namespace quorvel_node::gui::fonts
