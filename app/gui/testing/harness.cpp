/*
 * Runs a draw function in a headless toolkit context and plays the user's part. Input methods
 * write to the toolkit's IO and then call `step`, because the toolkit takes in its input once per
 * frame. `step` also hands the recorder a finished frame, which `find`, `find_text` and `texts`
 * then search. The current context is global, so the methods that drive input or frames select
 * their own first.
 */
#include "app/gui/testing/harness.hpp"

#include "app/gui/fonts.hpp"

namespace quorvel_node::gui::testing {
namespace {

// One atlas for every context of the test program: building it costs more than a frame.
ImFontAtlas& shared_atlas() {
  // Built on first use and kept for the whole process. A context that is handed an atlas does not
  // own it, so destroying the temporary one leaves the atlas intact.
  static ImFontAtlas* atlas = [] {
    auto* a = new ImFontAtlas();
    ImGuiContext* context = ImGui::CreateContext(a);
    fonts::install(ImGui::GetIO());
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Called for its side effect of building the atlas, which a frame requires; the pixels
    // themselves are not used.
    a->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::DestroyContext(context);
    return a;
  }();
  return *atlas;
}

// Arbitrary but distinct slots in `KeysDown`; the constructor's `KeyMap` entries tie them to the
// toolkit's keys, and `press` sets them.
constexpr int kKeyEnter = 1;
constexpr int kKeyA = 2;
constexpr int kKeyDelete = 3;
constexpr int kKeyC = 4;

}  // namespace

Harness::Harness(std::function<void()> draw, bool record) : draw_(std::move(draw)) {
  ImFontAtlas& atlas = shared_atlas();
  context_ = ImGui::CreateContext(&atlas);
  // A new context becomes the current one only when there is none: set up this one.
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60.0f;
  // No settings file is read or written, so window state does not carry over between runs.
  io.IniFilename = nullptr;
  io.FontDefault = fonts::proportional();
  io.GetClipboardTextFn = get_clipboard;
  io.SetClipboardTextFn = set_clipboard;
  // The toolkit now holds a pointer to this object, so it must stay at its address.
  io.ClipboardUserData = this;
  io.KeyMap[ImGuiKey_Enter] = kKeyEnter;
  io.KeyMap[ImGuiKey_A] = kKeyA;
  io.KeyMap[ImGuiKey_Delete] = kKeyDelete;
  io.KeyMap[ImGuiKey_C] = kKeyC;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  if (record) probe::install(&recorder_);
}

Harness::~Harness() {
  // The recorder is a member, so it is uninstalled before it is destroyed.
  probe::install(nullptr);
  ImGui::DestroyContext(context_);
}

const char* Harness::get_clipboard(void* user) { return static_cast<Harness*>(user)->clipboard_.c_str(); }

void Harness::set_clipboard(void* user, const char* text) { static_cast<Harness*>(user)->clipboard_ = text; }

void Harness::step(int count) {
  ImGui::SetCurrentContext(context_);
  for (int i = 0; i < count; ++i) {
    recorder_.begin_frame();
    ImGui::NewFrame();
    draw_();
    ImGui::Render();
  }
  // The frame just drawn is the one that queries see.
  recorder_.begin_frame();
}

std::optional<probe::Item> Harness::find(std::string_view id, std::optional<probe::Kind> kind) const {
  for (const probe::Item& item : items()) {
    if (kind && item.kind != *kind) continue;
    if (item.id == id) return item;
    // The character before the suffix must be a slash: `set` matches `seed/set` but not `reset`.
    // The strict size comparison keeps that index in range.
    if (item.id.size() > id.size() && item.id.ends_with(id) && item.id[item.id.size() - id.size() - 1] == '/') {
      return item;
    }
  }
  return std::nullopt;
}

std::optional<probe::Item> Harness::find_text(std::string_view text) const {
  for (const probe::Item& item : items()) {
    if (item.text.find(text) != std::string::npos) return item;
  }
  return std::nullopt;
}

std::vector<std::string> Harness::texts(probe::Kind kind) const {
  std::vector<std::string> out;
  for (const probe::Item& item : items()) {
    if (item.kind == kind) out.push_back(item.text);
  }
  return out;
}

// Takes five frames on success: pointer over the item, pointer corrected, button down, button up,
// effect. Down and up need separate frames, or the toolkit would see no change. An item that
// vanishes after the first frame also gives false.
bool Harness::click(std::string_view id, std::optional<probe::Kind> kind) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  std::optional<probe::Item> item = find(id, kind);
  if (!item) return false;
  io.MousePos = ImVec2(item->centre_x(), item->centre_y());
  step(1);
  // The layout may have moved under the pointer (a row that follows its content one frame late).
  item = find(id, kind);
  if (!item) return false;
  io.MousePos = ImVec2(item->centre_x(), item->centre_y());
  step(1);
  io.MouseDown[0] = true;
  step(1);
  io.MouseDown[0] = false;
  step(1);
  // The frame after the click shows its effect.
  step(1);
  return true;
}

void Harness::type(std::string_view text) {
  ImGui::SetCurrentContext(context_);
  // The toolkit expects terminated text, which a view does not promise, hence the copy.
  ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
  step(1);
}

// Changes the key's state only; the caller has to step a frame for the toolkit to notice it.
void Harness::press(int key, bool down) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().KeysDown[key] = down;
}

void Harness::key_enter(bool shift) {
  ImGuiIO& io = (ImGui::SetCurrentContext(context_), ImGui::GetIO());
  io.KeyShift = shift;
  // Shift gets a frame of its own, so it is already down when Enter arrives.
  if (shift) step(1);
  press(kKeyEnter, true);
  step(1);
  press(kKeyEnter, false);
  io.KeyShift = false;
  step(1);
}

void Harness::ctrl_key(int key) {
  ImGuiIO& io = (ImGui::SetCurrentContext(context_), ImGui::GetIO());
  io.KeyCtrl = true;
  press(key, true);
  step(1);
  press(key, false);
  io.KeyCtrl = false;
  step(1);
}

void Harness::copy_field() {
  ctrl_key(kKeyA);
  ctrl_key(kKeyC);
}

void Harness::clear_field() {
  ctrl_key(kKeyA);
  // Delete acts on the selection that Ctrl+A has just made, so one press empties the field.
  press(kKeyDelete, true);
  step(1);
  press(kKeyDelete, false);
  step(1);
}

bool Harness::wait_until(const std::function<bool()>& condition, int max_frames, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before each frame, so one that already holds costs none. It gets a
  // last test after the loop, since the final frame may have fulfilled it.
  for (int i = 0; i < max_frames && std::chrono::steady_clock::now() < end; ++i) {
    if (condition()) return true;
    step(1);
  }
  return condition();
}

void in_root(const std::function<void()>& draw) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::Begin("##root", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  draw();
  // The toolkit wants `End` after every `Begin`, whatever `Begin` returned.
  ImGui::End();
}

}  // namespace quorvel_node::gui::testing
