#include "app/gui/fonts.hpp"

#include "app/gui/fonts_data.hpp"

namespace quorvel_node::gui::fonts {
namespace {

constexpr float kTextSize = 16.0f;
constexpr float kHeadingSize = 20.0f;
constexpr ImWchar kIconSource = 0xF15A;

// Latin-1, general punctuation, the currency signs (₿ is U+20BF) and the coin icon's place.
const ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x20A0, 0x20CF, kCoinIcon, kCoinIcon, 0};
const ImWchar kIconRanges[] = {kIconSource, kIconSource, 0};
// The large sizes show digits and words only.
const ImWchar kLatinRanges[] = {0x0020, 0x00FF, 0};

struct Set {
  ImFont* proportional = nullptr;
  ImFont* monospace = nullptr;
  ImFont* heading = nullptr;
  ImFont* strong_44 = nullptr;
  ImFont* strong_26 = nullptr;
};
Set g_set;

ImFont* add(ImFontAtlas& atlas, std::span<const unsigned char> file, float size, const ImWchar* ranges, bool merge) {
  ImFontConfig config;
  // The bytes live in the program image: the atlas must not free them.
  config.FontDataOwnedByAtlas = false;
  config.MergeMode = merge;
  return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(file.data()), static_cast<int>(file.size()), size,
                                    &config, ranges);
}

// `base`, then Noto Sans for what it lacks ("₿" in Fira Code), then the coin icon.
ImFont* add_with_fallbacks(ImFontAtlas& atlas, std::span<const unsigned char> base, float size) {
  ImFont* font = add(atlas, base, size, kTextRanges, false);
  if (base.data() != sans_file().data()) add(atlas, sans_file(), size, kTextRanges, true);
  add(atlas, icons_file(), size, kIconRanges, true);
  return font;
}

}  // namespace

void install(ImGuiIO& io) {
  ImFontAtlas& atlas = *io.Fonts;
  atlas.Clear();
  g_set.proportional = add_with_fallbacks(atlas, sans_file(), kTextSize);
  g_set.monospace = add_with_fallbacks(atlas, monospace_file(), kTextSize);
  g_set.heading = add(atlas, sans_bold_file(), kHeadingSize, kLatinRanges, false);
  g_set.strong_44 = add(atlas, sans_bold_file(), 44.0f, kLatinRanges, false);
  g_set.strong_26 = add(atlas, sans_bold_file(), 26.0f, kLatinRanges, false);
  io.FontDefault = g_set.proportional;
  atlas.Build();
  for (ImFont* font : {g_set.proportional, g_set.monospace}) {
    font->AddRemapChar(kCoinIcon, kIconSource);
  }
}

ImFont* proportional() { return g_set.proportional; }
ImFont* monospace() { return g_set.monospace; }
ImFont* heading() { return g_set.heading; }
ImFont* strong_44() { return g_set.strong_44; }
ImFont* strong_26() { return g_set.strong_26; }

}  // namespace quorvel_node::gui::fonts
