// The console's log area without a node: its height over an empty, a short and a long log.
#include "app/gui/console_logs.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "app/gui/testing/harness.hpp"

namespace quorvel_node::gui::console_logs {
namespace {

using testing::Harness;
using testing::in_root;

struct Rects {
  probe::Item panel;
  probe::Item field;
};

// The log panel and its field after a few frames over `lines` lines.
std::optional<Rects> drawn(std::size_t lines) {
  line_buffer::LineBuffer buffer(4096);
  const line_buffer::LineBufferWriter writer(buffer);
  for (std::size_t i = 0; i < lines; ++i) writer.write_all("line " + std::to_string(i) + "\n");
  ConsoleLogs console(buffer, "http://127.0.0.1:1");
  Harness h([&] { in_root([&] { console.show(nullptr); }); });
  h.step(3);
  const auto panel = h.find("log", probe::Kind::Panel);
  const auto field = h.find("log", probe::Kind::Field);
  if (!panel || !field) return std::nullopt;
  EXPECT_EQ(field->text, buffer.as_str().str()) << "the probe sees the whole log";
  return Rects{*panel, *field};
}

TEST(ConsoleLogArea, FillsTheAreaWhateverTheLogHolds) {
  // Empty and short logs: the field is the whole area, not a band of a line or two.
  for (std::size_t lines : {0, 3}) {
    const auto rects = drawn(lines);
    ASSERT_TRUE(rects) << lines;
    EXPECT_NEAR(rects->field.y0, rects->panel.y0, 1.0f) << lines;
    EXPECT_NEAR(rects->field.y1, rects->panel.y1, 1.0f) << lines;
  }
  // A log longer than the area: the lines in view reach the area's foot (it shows the end).
  const auto rects = drawn(1000);
  ASSERT_TRUE(rects);
  EXPECT_GE(rects->field.y1, rects->panel.y1 - 1.0f);
  EXPECT_LE(rects->field.y0, rects->panel.y0 + 1.0f);
}

}  // namespace
}  // namespace quorvel_node::gui::console_logs
