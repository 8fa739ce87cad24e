// The vertices a block of drawing left in the window's draw list, kept to be copied back on a
// later frame that would draw the very same: glyph by glyph text layout is most of a frame's
// cost, and a list or a log at rest draws the same texts at the same places frame after frame.
// The caller names everything the block depends on in a key (its contents' version, positions,
// colours); the cache adds the draw list's state (its clip rectangle and texture). Nothing is
// replayed while the probe records: the tests see every item drawn.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel_node::gui::draw_cache {

// Folds `value` into the key `key`.
std::uint64_t mix(std::uint64_t key, std::uint64_t value);
std::uint64_t mix(std::uint64_t key, float value);
std::uint64_t mix(std::uint64_t key, ImVec2 value);

class DrawCache {
 public:
  // Starts a block drawn into the current window under `key`: true when the vertices kept
  // under the same key were copied back (the caller skips its drawing); false when the caller
  // draws and then calls `end`.
  bool replay_or_begin(std::uint64_t key);
  // Keeps what was drawn since `replay_or_begin` when the last block drawn had the same key
  // (unless it spans more than one draw command or a change of vertex offset, which a plain
  // copy could not restore); the block kept before stays kept otherwise.
  void end();

 private:
  std::uint64_t full_key(std::uint64_t key) const;

  std::optional<std::uint64_t> key_;  // of the block kept
  std::optional<std::uint64_t> last_drawn_;
  std::vector<ImDrawVert> vertices_;
  std::vector<ImDrawIdx> indices_;  // relative to the block's first vertex
  // The block being drawn.
  std::uint64_t pending_key_ = 0;
  ImDrawList* list_ = nullptr;
  int commands_ = 0;
  unsigned int vtx_offset_ = 0;
  int first_vertex_ = 0;
  int first_index_ = 0;
  unsigned int first_index_base_ = 0;
};

}  // namespace quorvel_node::gui::draw_cache
