#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace platform::log {
namespace {

class Capture : public Sink {
 public:
  bool enabled(Level level, std::string_view) const override { return level <= Level::Debug; }
  void write(const Event& e) override { lines.push_back(format_compact(e)); }
  std::vector<std::string> lines;
};

TEST(Log, EventsReachTheInstalledSinkWithTheirFields) {
  auto capture = std::make_shared<Capture>();
  set_sink(capture);
  info("halvern_types::accumulator", "Applied diff", {{"inserted", 3}, {"removed", "none"}});
  trace("halvern", "filtered out");
  set_sink(nullptr);
  ASSERT_EQ(capture->lines.size(), 1u);
  EXPECT_EQ(capture->lines[0], "INFO halvern_types::accumulator: Applied diff inserted=3 removed=none");
}

}  // namespace
}  // namespace platform::log
