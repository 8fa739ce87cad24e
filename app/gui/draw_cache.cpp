#include "app/gui/draw_cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "app/gui/probe.hpp"

namespace quorvel_node::gui::draw_cache {

std::uint64_t mix(std::uint64_t key, std::uint64_t value) {
  // A 64-bit multiplicative mix: distinct inputs give distinct keys in practice.
  key ^= value + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2);
  key *= 0xff51afd7ed558ccdULL;
  return key ^ (key >> 33);
}

std::uint64_t mix(std::uint64_t key, float value) { return mix(key, std::uint64_t{std::bit_cast<std::uint32_t>(value)}); }

std::uint64_t mix(std::uint64_t key, ImVec2 value) { return mix(mix(key, value.x), value.y); }

std::uint64_t DrawCache::full_key(std::uint64_t key) const {
  const ImDrawList& list = *ImGui::GetWindowDrawList();
  const ImDrawCmdHeader& header = list._CmdHeader;
  key = mix(key, std::uint64_t{reinterpret_cast<std::uintptr_t>(&list)});
  key = mix(mix(key, ImVec2(header.ClipRect.x, header.ClipRect.y)), ImVec2(header.ClipRect.z, header.ClipRect.w));
  return mix(key, std::uint64_t{reinterpret_cast<std::uintptr_t>(header.TextureId)});
}

bool DrawCache::replay_or_begin(std::uint64_t key) {
  ImDrawList& list = *ImGui::GetWindowDrawList();
  const std::uint64_t full = full_key(key);
  if (!probe::recording() && key_ == full) {
    const int vertices = static_cast<int>(vertices_.size());
    const int indices = static_cast<int>(indices_.size());
    list.PrimReserve(indices, vertices);
    std::memcpy(list._VtxWritePtr, vertices_.data(), vertices_.size() * sizeof(ImDrawVert));
    const auto base = static_cast<ImDrawIdx>(list._VtxCurrentIdx);
    for (int i = 0; i < indices; ++i) list._IdxWritePtr[i] = static_cast<ImDrawIdx>(base + indices_[static_cast<std::size_t>(i)]);
    list._VtxWritePtr += vertices;
    list._IdxWritePtr += indices;
    list._VtxCurrentIdx += static_cast<unsigned int>(vertices);
    last_drawn_ = full;
    return true;
  }
  pending_key_ = full;
  list_ = &list;
  commands_ = list.CmdBuffer.Size;
  vtx_offset_ = list._CmdHeader.VtxOffset;
  first_vertex_ = list.VtxBuffer.Size;
  first_index_ = list.IdxBuffer.Size;
  first_index_base_ = list._VtxCurrentIdx;
  return false;
}

void DrawCache::end() {
  ImDrawList& list = *list_;
  if (probe::recording()) return;
  // A block is kept on the second frame in a row that draws it: a block drawn once (the frame
  // a new list arrives, the pointer passing over a row) costs no copy.
  const bool again = last_drawn_ == pending_key_;
  last_drawn_ = pending_key_;
  if (!again) return;
  key_.reset();
  // Replaying appends to the current command at the current vertex offset: only a block that
  // stayed within one command, and whose copy still fits the 16-bit indices, can be kept.
  const int vertices = list.VtxBuffer.Size - first_vertex_;
  if (list_ != ImGui::GetWindowDrawList() || list.CmdBuffer.Size != commands_ || list._CmdHeader.VtxOffset != vtx_offset_ ||
      (sizeof(ImDrawIdx) == 2 && vertices >= (1 << 15))) {
    return;
  }
  vertices_.assign(list.VtxBuffer.Data + first_vertex_, list.VtxBuffer.Data + list.VtxBuffer.Size);
  indices_.resize(static_cast<std::size_t>(list.IdxBuffer.Size - first_index_));
  for (std::size_t i = 0; i < indices_.size(); ++i)
    indices_[i] = static_cast<ImDrawIdx>(list.IdxBuffer.Data[first_index_ + static_cast<int>(i)] - first_index_base_);
  key_ = pending_key_;
}

}  // namespace quorvel_node::gui::draw_cache
