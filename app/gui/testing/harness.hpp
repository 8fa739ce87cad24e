// Headless frames for the window's tests: a toolkit context without a GPU (1280 × 720, the real
// font atlas built on the CPU, a fixed frame time, a captured clipboard), input through the
// toolkit's IO (clicks, typed text, keys), and queries over what the probe recorded. Waits step
// frames until a condition holds, bounded by a number of frames and a deadline; nothing sleeps.
#pragma once

#include <imgui.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui/probe.hpp"

namespace quorvel_node::gui::testing {

class Harness {
 public:
  // `draw` runs once per frame between NewFrame and Render. `record` false: the probe records
  // nothing (a benchmark measures the window's own work, not the copies the queries need).
  explicit Harness(std::function<void()> draw, bool record = true);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Draws `count` frames.
  void step(int count = 1);

  // The items of the last frame drawn.
  const std::vector<probe::Item>& items() const { return recorder_.last(); }
  // The first item whose id is `id` or ends in "/" + `id` (and of `kind` when given); none
  // when absent.
  std::optional<probe::Item> find(std::string_view id, std::optional<probe::Kind> kind = {}) const;
  std::optional<probe::Item> button(std::string_view id) const { return find(id, probe::Kind::Button); }
  // The first item whose text contains `text`.
  std::optional<probe::Item> find_text(std::string_view text) const;
  bool shows(std::string_view text) const { return find_text(text).has_value(); }
  // The texts of the items of `kind`, in drawing order.
  std::vector<std::string> texts(probe::Kind kind) const;

  // Clicks the item `id` of the last frame (pointer over it, press, release, and the frame
  // that shows the click's effect); false when it is absent.
  bool click(std::string_view id, std::optional<probe::Kind> kind = {});
  bool click_button(std::string_view id) { return click(id, probe::Kind::Button); }
  // Types `text` into the focused field (one frame).
  void type(std::string_view text);
  // Presses and releases Enter, with Shift held when `shift` (two frames).
  void key_enter(bool shift = false);
  // Presses Ctrl+A then Delete in the focused field.
  void clear_field();
  // Presses Ctrl+A then Ctrl+C in the focused field: its text goes to the clipboard.
  void copy_field();

  // Steps frames until `condition` holds; false after `max_frames` frames or `deadline`.
  bool wait_until(const std::function<bool()>& condition, int max_frames = 1000000,
                  std::chrono::milliseconds deadline = std::chrono::seconds(60));

  // What the window put on the clipboard last.
  const std::string& clipboard() const { return clipboard_; }

 private:
  static const char* get_clipboard(void* user);
  static void set_clipboard(void* user, const char* text);
  void press(int key, bool down);
  void ctrl_key(int key);

  std::function<void()> draw_;
  ImGuiContext* context_ = nullptr;
  probe::Recorder recorder_;
  std::string clipboard_;
};

// Runs `draw` in a window over the whole viewport, as the window's shell draws a tab.
void in_root(const std::function<void()>& draw);

}  // namespace quorvel_node::gui::testing
