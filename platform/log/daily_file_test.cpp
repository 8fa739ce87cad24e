/*
 * Tests the daily file through real files in a temporary directory, and the line queue alone
 * without a writer thread. The file tests pass fixed event times, so the day change does not
 * depend on the clock.
 */
#include "platform/log/daily_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace platform::log {
namespace {

using namespace std::chrono;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a text
// mismatch.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `dir` lies two levels below a root named after the process and the test, so the root is its
// grandparent. Removing that root before and after gives each test a fresh start, with `dir`
// itself not yet made.
class DailyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("quorvel-log-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name()) / "logs" / "v0.2.2";
    std::filesystem::remove_all(dir.parent_path().parent_path());
  }
  void TearDown() override { std::filesystem::remove_all(dir.parent_path().parent_path()); }
  std::filesystem::path dir;
};

const system_clock::time_point kMidnight = sys_days{year{2025} / 3 / 2};

void emit(Sink& sink, Level level, system_clock::time_point time, std::string_view message) {
  const std::vector<Field> fields;
  sink.write(Event{level, "halvern", message, fields, time, "lib/x.cpp", 1});
}

TEST_F(DailyFileTest, EventsGoToTheFileOfTheirUtcDayAndExistingFilesAreAppended) {
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "2025-03-01.log") << "earlier\n"; }
  {
    // Opened as if at 23:59:55 on 1 March, so the existing file is the first one used; the event
    // at midnight exactly then makes the writer switch.
    auto [sink, guard] = DailyFileSink::open(dir, Level::Warn, kFileQueueCapacity, kMidnight - seconds{5});
    emit(*sink, Level::Warn, kMidnight - microseconds{1}, "before midnight");
    emit(*sink, Level::Error, kMidnight, "after midnight");
    EXPECT_FALSE(sink->enabled(Level::Info, "halvern"));
  }  // the guard lets the writer finish
  EXPECT_EQ(read(dir / "2025-03-01.log"),
            "earlier\n2025-03-01T23:59:59.999999Z  WARN halvern: before midnight\n");
  EXPECT_EQ(read(dir / "2025-03-02.log"), "2025-03-02T00:00:00.000000Z ERROR halvern: after midnight\n");
}

TEST_F(DailyFileTest, OpeningFailsWhenTheDirectoryCannotBeMade) {
  std::filesystem::create_directories(dir.parent_path());
  { std::ofstream(dir) << "a file where the directory should be"; }
  EXPECT_THROW(DailyFileSink::open(dir / "sub", Level::Warn), FileError);
}

TEST(LineQueueTest, AFullQueueDropsNewLinesAndShutdownStillDrainsIt) {
  LineQueue queue(2);
  auto at = system_clock::time_point{};
  EXPECT_TRUE(queue.try_push({at, "1\n"}));
  EXPECT_TRUE(queue.try_push({at, "2\n"}));
  EXPECT_FALSE(queue.try_push({at, "3\n"}));  // dropped, the caller does not wait
  // Nothing takes from this queue, so the wait for room runs its full millisecond and fails, yet
  // the flag is set.
  EXPECT_FALSE(queue.request_shutdown(milliseconds(1)));  // no room for the request either
  EXPECT_FALSE(queue.try_push({at, "4\n"}));
  bool shutdown = false;
  auto batch = queue.take(shutdown);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].text, "1\n");
  EXPECT_EQ(batch[1].text, "2\n");
  EXPECT_TRUE(shutdown);
}

}  // namespace
}  // namespace platform::log
