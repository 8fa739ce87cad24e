/*
 * Exercises the buffer through its public handles: how writes form lines, which lines a limit
 * keeps, what invalid text does, and how the writer and the log sink behave when a write cannot be
 * kept.
 */
#include "app/line_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel_node::line_buffer {
namespace {

// The guard is a temporary that lives to the end of the expression, so the text is copied under
// the lock.
std::string text_of(const LineBuffer& buffer) { return std::string(buffer.as_str().str()); }

TEST(LineBuffer, WritesMakeLines) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string text;
    std::size_t lines;
  };
  const Case cases[] = {
      {"an open line continued and closed", {"a", "b\n"}, "ab\n", 1},
      {"one write of two lines, the second open", {"a\nb"}, "a\nb", 2},
      {"a lone line feed", {"\n"}, "\n", 1},
      {"a line after a closed one", {"a\n", "b"}, "a\nb", 2},
      {"empty writes", {"", "x", ""}, "x", 1},
      {"several feeds in a row", {"\n\n\n"}, "\n\n\n", 3},
  };
  for (const auto& c : cases) {
    LineBuffer buffer(4096);
    LineBufferWriter writer(buffer);
    // One writer makes all of a case's writes in order, so an open line carries over from one to
    // the next.
    for (const auto& w : c.writes) EXPECT_EQ(writer.write(w), w.size()) << c.name;
    EXPECT_EQ(text_of(buffer), c.text) << c.name;
  }
  EXPECT_EQ(text_of(LineBuffer(4096)), "");
}

TEST(LineBuffer, TheLimitKeepsTheNewestWholeLines) {
  LineBuffer buffer(4096);
  LineBufferWriter writer(buffer);
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    writer.write_all(line);
    // A limit of 4096 keeps 4095 lines, so of 0 to 4999 the first one left is 905.
    if (i >= 5000 - 4095) expected += line;
  }
  EXPECT_EQ(text_of(buffer), expected);

  // A limit of 1 empties the buffer on every write.
  LineBuffer one(1);
  // Two entries, "a\n" and "b", both go: the count must fall below 1.
  LineBufferWriter(one).write_all("a\nb");
  EXPECT_EQ(text_of(one), "");

  // With a limit of 2 one line stays: an open line continued by a later write stays whole.
  LineBuffer two(2);
  LineBufferWriter w2(two);
  w2.write_all("a\n");
  w2.write_all("b");
  EXPECT_EQ(text_of(two), "b");
  // The open "b" becomes "bc\n", still a single entry and below the limit, so nothing is dropped.
  w2.write_all("c\n");
  EXPECT_EQ(text_of(two), "bc\n");
  // This starts a second entry, which reaches the limit and pushes out "bc\n".
  w2.write_all("d");
  EXPECT_EQ(text_of(two), "d");
}

TEST(LineBuffer, InvalidUtf8IsRefusedAndChangesNothing) {
  LineBuffer buffer(4096);
  LineBufferWriter writer(buffer);
  writer.write_all("kept\n");
  EXPECT_THROW(writer.write(std::string("bad \xff\n")), InvalidData);
  // The text ends after two bytes of a three-byte character; the case before has a byte that UTF-8
  // never uses.
  EXPECT_THROW(writer.write(std::string("cut \xe2\x82")), InvalidData);
  EXPECT_EQ(text_of(buffer), "kept\n");
  writer.write_fmt("{} {}\n", "née", 7);
  EXPECT_EQ(text_of(buffer), "kept\nnée 7\n");
}

TEST(LineBuffer, AWriterOutlivingItsBufferDropsWhatItGets) {
  // Held in an optional so that the buffer can be destroyed while the writer lives on.
  std::optional<LineBuffer> buffer(std::in_place, 4096);
  LineBufferWriter writer(*buffer);
  buffer.reset();
  // The full length of 5 is reported although nothing was stored.
  EXPECT_EQ(writer.write("lost\n"), 5u);
}

TEST(LineBuffer, TheSinkWritesCompactLinesAndSwallowsFailures) {
  LineBuffer buffer(4096);
  LineBufferSink sink{LineBufferWriter(buffer)};
  const std::vector<platform::log::Field> fields{{"url", "http://h:1"}};
  platform::log::Event event{platform::log::Level::Info, "quorvel_node::app", "Connecting", fields};
  sink.write(event);
  const std::string text = text_of(buffer);
  EXPECT_EQ(text, platform::log::format_compact(event) + "\n");
  // Text that is not UTF-8 is dropped, not thrown into the logger.
  const std::vector<platform::log::Field> none;
  // The byte ends up in the formatted line, where the buffer's UTF-8 check refuses it.
  platform::log::Event bad{platform::log::Level::Info, "quorvel_node::app", "\xff", none};
  EXPECT_NO_THROW(sink.write(bad));
}

}  // namespace
}  // namespace quorvel_node::line_buffer
