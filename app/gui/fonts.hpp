// The window's font set: the proportional text (Noto Sans) with the coin icon, the monospace
// text (Fira Code, with Noto Sans for "₿" and the coin icon), a heading size and the two strong
// sizes of the game tab. The font files are Debian's, embedded in the program at build time.
#pragma once

#include <imgui.h>

namespace quorvel_node::gui::fonts {

// The icon that the bottom bar shows before the balance: a coin logo, drawn from the icon
// font's U+F15A.
inline constexpr ImWchar kCoinIcon = 0xF10F;

// Adds the set to `io.Fonts` (the proportional text first, the default font), builds the atlas
// on the CPU and maps the coin icon. Call once per context, before its first frame.
void install(ImGuiIO& io);

// The fonts of the context that `install` set up last.
ImFont* proportional();
ImFont* monospace();
ImFont* heading();
ImFont* strong_44();
ImFont* strong_26();

}  // namespace quorvel_node::gui::fonts
