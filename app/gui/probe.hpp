// What the window drew, item by item, for tests and the smoke test's clicks: each item's id path
// (the names of the panels around it and its own name), its rectangle, whether it was enabled,
// its text colour and its text. The window records nothing unless a recorder is installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel_node::gui::probe {

// Panel: a child region, recorded with its whole rectangle once it ends.
enum class Kind { Label, Button, Selectable, Field, Spinner, Checkbox, Window, Panel };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Item {
  Kind kind = Kind::Label;
  std::string id;    // "bottom_panel/Mine / Refresh Block": scopes and name joined by '/'
  std::string text;  // what the item shows (a field: its content, or its hint while empty)
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool enabled = true;
  Rgba colour;
  float centre_x() const { return (x0 + x1) / 2; }
  float centre_y() const { return (y0 + y1) / 2; }
};

class Recorder {
 public:
  // Starts a frame: the previous frame's items become `last()`.
  void begin_frame();
  const std::vector<Item>& last() const { return last_; }

 private:
  friend void record_at(Kind, std::string_view, std::string_view, Rgba, float, float, float, float);
  friend void record(Kind, std::string_view, std::string_view, bool, Rgba);
  friend class Scope;
  std::vector<Item> current_;
  std::vector<Item> last_;
  std::vector<std::string> scopes_;
};

// Makes `recorder` (or none) the one that items are recorded into.
void install(Recorder* recorder);
// Whether a recorder is installed: a caller can skip building names nobody records.
bool recording();

// Records the item the toolkit drew last (its rectangle) under `name` within the open scopes.
void record(Kind kind, std::string_view name, std::string_view text, bool enabled, Rgba colour);
// The same for text drawn without a toolkit item, over the rectangle it covers.
void record_at(Kind kind, std::string_view name, std::string_view text, Rgba colour, float x0, float y0, float x1,
               float y1);

// A named scope (a panel, a window, a column) around the items drawn while it lives.
class Scope {
 public:
  explicit Scope(std::string_view name);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool pushed_ = false;
};

}  // namespace quorvel_node::gui::probe
