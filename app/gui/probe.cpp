#include "app/gui/probe.hpp"

#include <imgui.h>

namespace quorvel_node::gui::probe {
namespace {
Recorder* g_recorder = nullptr;
}  // namespace

void Recorder::begin_frame() {
  last_ = std::move(current_);
  current_.clear();
  scopes_.clear();
}

void install(Recorder* recorder) { g_recorder = recorder; }

bool recording() { return g_recorder != nullptr; }

void record(Kind kind, std::string_view name, std::string_view text, bool enabled, Rgba colour) {
  if (g_recorder == nullptr) return;
  Item item;
  item.kind = kind;
  for (const std::string& scope : g_recorder->scopes_) {
    item.id += scope;
    item.id += '/';
  }
  item.id += name;
  item.text = text;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  item.x0 = min.x;
  item.y0 = min.y;
  item.x1 = max.x;
  item.y1 = max.y;
  item.enabled = enabled;
  item.colour = colour;
  g_recorder->current_.push_back(std::move(item));
}

Scope::Scope(std::string_view name) {
  if (g_recorder == nullptr) return;
  g_recorder->scopes_.emplace_back(name);
  pushed_ = true;
}

Scope::~Scope() {
  if (pushed_ && g_recorder != nullptr && !g_recorder->scopes_.empty()) g_recorder->scopes_.pop_back();
}

}  // namespace quorvel_node::gui::probe
