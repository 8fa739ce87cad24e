#include "app/gui/draw_cache.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/gui/testing/harness.hpp"

namespace quorvel_node::gui::draw_cache {
namespace {

using testing::Harness;
using testing::in_root;

// Every vertex and index of the last frame, as bytes.
std::string frame_bytes() {
  std::string out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    out.append(reinterpret_cast<const char*>(list.VtxBuffer.Data), list.VtxBuffer.size_in_bytes());
    out.append(reinterpret_cast<const char*>(list.IdxBuffer.Data), list.IdxBuffer.size_in_bytes());
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      out += std::to_string(cmd.ElemCount) + "/" + std::to_string(cmd.IdxOffset) + "/" + std::to_string(cmd.VtxOffset);
    }
  }
  return out;
}

struct Block {
  DrawCache cache;
  std::uint64_t key = 1;
  bool clip_inside = false;
  int drawn = 0;

  void draw() {
    // Something before the block, so that its indices do not start at 0.
    ImGui::TextUnformatted("before");
    if (cache.replay_or_begin(key)) return;
    ++drawn;
    ImDrawList& list = *ImGui::GetWindowDrawList();
    if (clip_inside) list.PushClipRect(ImVec2(0, 0), ImVec2(100, 100));
    list.AddRectFilled(ImVec2(10, 40), ImVec2(200, 60), IM_COL32(40, 40, 40, 255));
    list.AddText(ImVec2(12, 42), IM_COL32_WHITE, key == 1 ? "the first text" : "another text");
    if (clip_inside) list.PopClipRect();
    cache.end();
  }
};

TEST(DrawCache, KeepsABlockDrawnTwiceInARowAndReplaysItAsItWasDrawn) {
  Block block;
  Harness h([&] { in_root([&] { block.draw(); }); }, /*record=*/false);
  h.step();
  const std::string drawn = frame_bytes();
  h.step(3);
  EXPECT_EQ(block.drawn, 2) << "drawn, drawn and kept, then replayed";
  EXPECT_EQ(frame_bytes(), drawn) << "a replay leaves the very vertices and indices of the drawing";

  // Drawn once under another key: not kept, and the kept block still serves its own key.
  block.key = 2;
  h.step();
  EXPECT_EQ(block.drawn, 3);
  EXPECT_NE(frame_bytes(), drawn);
  block.key = 1;
  h.step();
  EXPECT_EQ(block.drawn, 3);
  EXPECT_EQ(frame_bytes(), drawn);

  // Twice under another key: that one is kept in its place.
  block.key = 2;
  h.step(2);
  block.key = 1;
  h.step();
  EXPECT_EQ(block.drawn, 6);
  EXPECT_EQ(frame_bytes(), drawn);
}

TEST(DrawCache, KeepsNothingAcrossDrawCommandsOrWhileTheProbeRecords) {
  Block clipped;
  clipped.clip_inside = true;
  {
    Harness h([&] { in_root([&] { clipped.draw(); }); }, /*record=*/false);
    h.step(3);
  }
  EXPECT_EQ(clipped.drawn, 3) << "a block that changes the clip rectangle is drawn every frame";

  Block recorded;
  Harness h([&] { in_root([&] { recorded.draw(); }); });
  h.step(3);
  EXPECT_EQ(recorded.drawn, 3) << "the tests' probe sees every frame drawn";
}

}  // namespace
}  // namespace quorvel_node::gui::draw_cache
