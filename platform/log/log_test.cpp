/*
 * Checks the two line formats, the escaping of field values, the path from an emitted event to a
 * sink, and the installing of sinks. The format tests build events by hand with a fixed time, so
 * whole lines can be compared. The emit and install tests go through the process-wide sink and
 * read the lines back from a MemorySink. That sink is shared state, so both put the default back
 * with `set_sink(nullptr)`.
 */
#include "platform/log/log.hpp"

#include "platform/log/outputs.hpp"

#include <gtest/gtest.h>

namespace platform::log {
namespace {

using namespace std::chrono;

// 2025-03-01T12:00:00.000042Z
const system_clock::time_point kNoon = sys_days{year{2025} / 3 / 1} + hours{12} + microseconds{42};

// Gives the element type that `Event::spans` views, so a vector of these goes into an event as it
// is.
std::shared_ptr<const SpanRecord> span(std::string name, std::vector<Field> fields) {
  return std::make_shared<const SpanRecord>(SpanRecord{Level::Debug, "halvern", std::move(name), std::move(fields)});
}

TEST(LogFormat, FullAndCompactLines) {
  // An event holds a reference to its fields and a mere view of its spans: both vectors must
  // outlive it.
  const std::vector<Field> fields{{"peer", "1.2.3.4:4088"}, {"height", 7}};
  const std::vector<std::shared_ptr<const SpanRecord>> spans{span("request", {{"id", 5}}), span("inner", {})};
  const Event inside{Level::Info, "halvern::net", "Connected", fields, kNoon, "lib/net/peer.cpp", 42, spans};
  const std::vector<Field> none;
  const Event plain{Level::Warn, "quorvel_node", "Loaded config", none, kNoon, "app/main.cpp", 9};

  // The full line puts a span's fields in braces behind its name; `inner` has none and gets no
  // braces.
  EXPECT_EQ(format_full(inside, false),
            "2025-03-01T12:00:00.000042Z  INFO request{id=5}:inner: halvern::net: lib/net/peer.cpp:42: Connected "
            "peer=1.2.3.4:4088 height=7");
  // The compact line moves span fields to the end, so `id=5` follows the event's own `height=7`.
  EXPECT_EQ(format_compact(inside, true),
            "2025-03-01T12:00:00.000042Z  INFO request:inner: halvern::net:42: Connected peer=1.2.3.4:4088 height=7 id=5");
  EXPECT_EQ(format_compact(inside, false),
            "2025-03-01T12:00:00.000042Z  INFO request:inner: halvern::net: Connected peer=1.2.3.4:4088 height=7 id=5");
  EXPECT_EQ(format_full(plain, false), "2025-03-01T12:00:00.000042Z  WARN quorvel_node: app/main.cpp:9: Loaded config");
  EXPECT_EQ(format_compact(plain), "2025-03-01T12:00:00.000042Z  WARN quorvel_node: Loaded config");
  // The level's padding lies inside the yellow code, so WARN still fills five columns; target and
  // source are dimmed.
  EXPECT_EQ(format_full(plain, true),
            "2025-03-01T12:00:00.000042Z \x1b[33m WARN\x1b[0m \x1b[2mquorvel_node: app/main.cpp:9:\x1b[0m Loaded config");
}

TEST(LogFormat, ControlCharactersInFieldValuesAreEscaped) {
  struct Case {
    std::string value;
    std::string shown;
  };
  // "\xc2\x9b" is the UTF-8 form of the C1 code U+009B. Its literal is split because "\x9b2" would
  // read as one longer hex escape. The two bytes of é are no control code and pass unchanged.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\nFAKE  INFO line", "a\\nFAKE  INFO line"},
      {"\r\t", "\\r\\t"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b" "2J", "\\u{009b}2J"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_value(c.value), c.shown) << c.value;
  const std::vector<Field> fields{{"v", "x\ny"}};
  const Event e{Level::Error, "t", "m\n", fields, kNoon};
  // Only field values are escaped: the line break in the message comes out raw.
  EXPECT_EQ(format_compact(e), "2025-03-01T12:00:00.000042Z ERROR t: m\n v=x\\ny");
}

TEST(LogEmit, EventsCarryTheirSourceLineAndTheEnteredSpans) {
  auto memory = std::make_shared<MemorySink>(Level::Debug);
  set_sink(memory);
  info("halvern_types::accumulator", "Applied diff", {{"inserted", 3}, {"removed", "none"}});
  // Must stay directly below the `info` call, whose line number it computes.
  const int line = __LINE__ - 1;
  // Trace is more verbose than the sink's Debug level, so this adds no line to the three expected
  // below.
  trace("halvern", "filtered out");
  {
    Span outer(Level::Debug, "halvern", "request", {{"id", "r1"}});
    // The sink does not accept Trace when this span is created, so entering it adds nothing to the
    // event below.
    Span skipped(Level::Trace, "halvern", "too verbose");
    auto entered = outer.enter();
    auto also = skipped.enter();
    warn("halvern::net", "inside");
  }
  // Both guards ended with the block, so this event lies in no span.
  error("halvern::net", "after");
  set_sink(nullptr);
  auto lines = memory->lines();
  ASSERT_EQ(lines.size(), 3u);
  // Only the end is compared, since the time at the front changes with each run.
  EXPECT_TRUE(lines[0].ends_with("  INFO halvern_types::accumulator:" + std::to_string(line) +
                                 ": Applied diff inserted=3 removed=none"))
      << lines[0];
  EXPECT_NE(lines[1].find(" WARN request: halvern::net:"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(": inside id=r1")) << lines[1];
  EXPECT_NE(lines[2].find("ERROR halvern::net:"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace platform::log

namespace platform::log {
namespace {

// Must start with no sink installed: the first message has to reach standard error and the first
// `try_set_sink` has to succeed.
TEST(LogInstall, TrySetSinkRefusesASecondSinkAndTheDefaultCanBeSilenced) {
  testing::internal::CaptureStderr();
  info("halvern", "seen by default");
  set_default_output(false);
  info("halvern", "silenced");
  set_default_output(true);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("seen by default"), std::string::npos);

  auto first = std::make_shared<MemorySink>();
  try_set_sink(first);
  try {
    try_set_sink(std::make_shared<MemorySink>());
    ADD_FAILURE() << "a second sink was installed";
  } catch (const platform::Error& e) {
    EXPECT_STREQ(e.what(), "a global default trace dispatcher has already been set");
  }
  info("halvern", "kept");
  set_sink(nullptr);
  // Just "kept" arrived: the earlier messages came before `first` was installed, and the refused
  // sink did not replace it.
  EXPECT_EQ(first->lines().size(), 1u);
}

}  // namespace
}  // namespace platform::log
