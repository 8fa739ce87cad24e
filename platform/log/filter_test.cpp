/*
 * Tests the choice of directive, the reading of directive text, the joining with the environment
 * variable, and a dispatcher that filters before its sinks. The last two tests change process-wide
 * state, the variable and the installed sink, and put it back at their end.
 */
#include "platform/log/filter.hpp"

#include "platform/log/outputs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform::log {
namespace {

TEST(FilterTest, LongestMatchingTargetDecidesAndTheLastOfEqualTargetsWins) {
  // "halvern" appears twice on purpose, apart from each other, to show that position in the list
  // decides between equal targets and length between different ones.
  const Filter filter = Filter::parse("info,h2::codec::framed_read=warn,halvern=debug,halvern_app=debug,halvern::net=warn,"
                                      "halvern=trace");
  struct Case {
    Level level;
    std::string target;
    bool passes;
  };
  const Case cases[] = {
      {Level::Info, "quorvel_node", true},          // catch-all
      {Level::Debug, "quorvel_node::cli", false},
      {Level::Trace, "halvern::state", true},       // the later halvern=trace replaced halvern=debug
      {Level::Trace, "halvern_types", true},        // a target covers everything that begins with it
      {Level::Info, "halvern::net::peer", false},   // the longer halvern::net wins over halvern
      {Level::Warn, "halvern::net::peer", true},
      {Level::Debug, "halvern_app_rpc_api", true},
      {Level::Info, "h2::codec::framed_read", false},
      {Level::Info, "h2::codec::framed_write", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter.enabled(c.level, c.target), c.passes) << level_name(c.level) << " " << c.target;
  }
}

TEST(FilterTest, ReadsDirectivesAndRejectsBadOnes) {
  // The empty piece between the two commas is skipped and the trailing comma adds nothing, which
  // leaves two directives.
  const Filter filter = Filter::parse(" warn ,, halvern = DEBUG ,");
  ASSERT_EQ(filter.directives().size(), 2u);
  EXPECT_EQ(filter.directives()[0].text(), "warn");
  EXPECT_EQ(filter.directives()[1].text(), "halvern=debug");
  // In turn: an unknown bare level, an unknown level after a target, an empty target, and an empty
  // level.
  for (const char* bad : {"verbose", "halvern=loud", "=info", "halvern="}) {
    EXPECT_THROW(Filter::parse(bad), FilterError) << bad;
  }
  EXPECT_TRUE(Filter().enabled(Level::Error, "x"));  // no directive: errors only
  EXPECT_FALSE(Filter().enabled(Level::Warn, "x"));
  // No catch-all is given, so even an error from another target is held back.
  EXPECT_FALSE(Filter::parse("halvern=info").enabled(Level::Error, "quorvel_node"));
}

TEST(FilterTest, EnvironmentDirectivesFollowTheDefaults) {
  ::unsetenv(kFilterVariable);
  EXPECT_EQ(with_environment("info,halvern=debug"), "info,halvern=debug");
  ::setenv(kFilterVariable, "", 1);
  EXPECT_EQ(with_environment("info,halvern=debug"), "info,halvern=debug");
  ::setenv(kFilterVariable, "warn", 1);
  EXPECT_EQ(with_environment("info,halvern=debug"), "info,halvern=debug,warn");
  // The appended "warn" replaces the "info" catch-all, while the longer "halvern" target still
  // decides for halvern::net.
  const Filter f = Filter::parse(with_environment("info,halvern=debug"));
  EXPECT_FALSE(f.enabled(Level::Info, "quorvel_node"));
  EXPECT_TRUE(f.enabled(Level::Debug, "halvern::net"));
  ::setenv(kFilterVariable, "halvern=\xff", 1);
  // The byte 0xff cannot occur in UTF-8.
  EXPECT_THROW(with_environment("info"), FilterError);
  ::unsetenv(kFilterVariable);
}

TEST(DispatcherTest, TheFilterComesBeforeEveryOutput) {
  auto everything = std::make_shared<MemorySink>(Level::Trace);
  auto warnings = std::make_shared<MemorySink>(Level::Warn);
  // Of the four events below, the filter lets through the halvern info and the quorvel_node error.
  // The first sink takes both; the second, limited to warn, takes the error alone.
  auto dispatcher = std::make_shared<Dispatcher>(Filter::parse("warn,halvern=info"),
                                                 std::vector<std::shared_ptr<Sink>>{everything, warnings});
  set_sink(dispatcher);
  info("halvern::net", "shown");
  debug("halvern::net", "filtered");
  info("quorvel_node", "filtered");
  error("quorvel_node", "everywhere");
  // A null sink brings the default one back, so later tests do not write to this dispatcher.
  set_sink(nullptr);
  EXPECT_EQ(everything->lines().size(), 2u);
  ASSERT_EQ(warnings->lines().size(), 1u);
  EXPECT_TRUE(warnings->lines()[0].ends_with(": everywhere"));
}

}  // namespace
}  // namespace platform::log
