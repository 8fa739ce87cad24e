/*
 * Collects the items drawn in a frame into whichever recorder is installed, and does nothing while
 * none is. Open scopes form a stack whose names prefix an item's id, so "fee" drawn inside
 * "withdrawal" is stored as "withdrawal/fee". begin_frame() has to run between frames, because it
 * turns the items gathered so far into the finished list.
 */
#include "app/gui/probe.hpp"

#include <imgui.h>

namespace quorvel_node::gui::probe {
namespace {
Recorder* g_recorder = nullptr;
}  // namespace

void Recorder::begin_frame() {
  last_ = std::move(current_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  current_.clear();
  scopes_.clear();
}

void install(Recorder* recorder) { g_recorder = recorder; }

bool recording() { return g_recorder != nullptr; }

void record(Kind kind, std::string_view name, std::string_view text, bool enabled, Rgba colour) {
  if (g_recorder == nullptr) return;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  record_at(kind, name, text, colour, min.x, min.y, max.x, max.y);
  // record_at() has just appended the item, so back() is the one to mark.
  g_recorder->current_.back().enabled = enabled;
}

void record_at(Kind kind, std::string_view name, std::string_view text, Rgba colour, float x0, float y0, float x1,
               float y1) {
  if (g_recorder == nullptr) return;
  Item item;
  item.kind = kind;
  for (const std::string& scope : g_recorder->scopes_) {
    item.id += scope;
    item.id += '/';
  }
  item.id += name;
  item.text = text;
  item.x0 = x0;
  item.y0 = y0;
  item.x1 = x1;
  item.y1 = y1;
  item.colour = colour;
  g_recorder->current_.push_back(std::move(item));
}

Scope::Scope(std::string_view name) {
  if (g_recorder == nullptr) return;
  g_recorder->scopes_.emplace_back(name);
  pushed_ = true;
}

Scope::~Scope() {
  // A scope opened while nothing was installed pushed no name, so it must pop none.
  if (pushed_ && g_recorder != nullptr && !g_recorder->scopes_.empty()) g_recorder->scopes_.pop_back();
}

}  // namespace quorvel_node::gui::probe
