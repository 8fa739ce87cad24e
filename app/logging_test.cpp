/*
 * Pins the filter text built from a console level and the QUORVEL_LOG variable, first as exact
 * strings, then by parsing it and asking which events pass. Both tests change the process
 * environment, so each sets or clears the variable before a call that depends on it and clears it
 * at the end.
 */
#include "app/logging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/log/filter.hpp"

namespace quorvel_node::logging {
namespace {

using platform::log::Level;

constexpr std::string_view kH2 = "platform::jsonrpc::h2";
constexpr std::string_view kInFlight = "halvern::types::proto::mainchain::in_flight";

// The whole string is compared, so order and repetition count: the h2 directive is expected twice.
// The arguments info, warn and debug give a text that starts with a bare info and ends with the
// in-flight target at warn.
std::string defaults(std::string_view catch_all, std::string_view quietest, std::string_view level) {
  return std::string(catch_all) + "," + std::string(kH2) + "=" + std::string(quietest) + "," + std::string(kH2) +
         "=" + std::string(quietest) + ",halvern=" + std::string(level) + ",halvern_app=" + std::string(level) + "," +
         std::string(kInFlight) + "=" + std::string(quietest);
}

TEST(Logging, DirectiveTexts) {
  // An empty target yields the bare level, without an equals sign.
  EXPECT_EQ(targets_directive_str({{"", Level::Warn}, {"a::b", Level::Trace}}),
            (std::vector<std::string>{"warn", "a::b=trace"}));

  unsetenv("QUORVEL_LOG");
  // The catch-all is one level quieter than the console level, and the h2 and in-flight targets
  // two, both stopping at error: Info gives warn and error, Warn gives error twice.
  EXPECT_EQ(filter_text(Level::Debug), defaults("info", "warn", "debug"));
  EXPECT_EQ(filter_text(Level::Trace), defaults("debug", "info", "trace"));
  EXPECT_EQ(filter_text(Level::Info), defaults("warn", "error", "info"));
  EXPECT_EQ(filter_text(Level::Warn), defaults("error", "error", "warn"));
  EXPECT_EQ(filter_text(Level::Error), defaults("error", "error", "error"));

  // Set but empty gives the same text as unset, with no trailing comma.
  setenv("QUORVEL_LOG", "", 1);
  EXPECT_EQ(filter_text(Level::Debug), defaults("info", "warn", "debug"));
  setenv("QUORVEL_LOG", "halvern=trace", 1);
  EXPECT_EQ(filter_text(Level::Debug), defaults("info", "warn", "debug") + ",halvern=trace");
  // A lone 0xff byte is not valid UTF-8; the call throws instead of dropping the variable.
  setenv("QUORVEL_LOG", "\xff", 1);
  EXPECT_THROW(filter_text(Level::Debug), platform::log::FilterError);
  unsetenv("QUORVEL_LOG");
}

TEST(Logging, WhatTheFilterLetsThrough) {
  struct Case {
    std::string variable;  // empty: unset
    Level level;
    std::string target;
    Level event;
    bool passes;
  };
  // No directive names halvern_types, and the catch-all at Info is warn, so its row passes only if
  // halvern=info matches by plain text prefix and not by whole path segments.
  const std::vector<Case> cases = {
      // INFO, the window's default: the program's own INFO lines stay hidden, the node's show.
      {"", Level::Info, "quorvel_node::cli", Level::Info, false},
      {"", Level::Info, "quorvel_node::cli", Level::Warn, true},
      {"", Level::Info, "halvern::net", Level::Info, true},
      {"", Level::Info, "halvern_app_rpc_api", Level::Info, true},
      {"", Level::Info, "halvern_types", Level::Info, true},
      {"", Level::Debug, "platform::jsonrpc::h2", Level::Info, false},
      {"", Level::Debug, "platform::jsonrpc::call_logger", Level::Info, true},
      {"", Level::Debug, "halvern::types::proto::mainchain::in_flight", Level::Debug, false},
      {"", Level::Debug, "halvern::types::proto::mainchain", Level::Debug, true},
      // The variable replaces a default of the same target and refines a subtree.
      {"halvern=trace", Level::Debug, "halvern::net", Level::Trace, true},
      {"halvern=trace", Level::Debug, "quorvel_node", Level::Debug, false},
      {"warn", Level::Debug, "quorvel_node", Level::Info, false},
      {"warn", Level::Debug, "halvern", Level::Debug, true},
      {"halvern::net=error", Level::Debug, "halvern::net::peer", Level::Warn, false},
      // The README's example: the peer network traced, the rest quieter; the node's own targets
      // keep the console level.
      {"halvern::net=trace,warn", Level::Debug, "halvern::net::peer", Level::Trace, true},
      {"halvern::net=trace,warn", Level::Debug, "halvern::node", Level::Trace, false},
      {"halvern::net=trace,warn", Level::Debug, "halvern::node", Level::Debug, true},
      {"halvern::net=trace,warn", Level::Debug, "quorvel_node", Level::Info, false},
      {"halvern::net=trace,warn", Level::Debug, "quorvel_node", Level::Warn, true},
  };
  for (const Case& c : cases) {
    // Rows without a variable must unset it, or the value of the row before would still be in the
    // environment when filter_text runs.
    if (c.variable.empty()) unsetenv("QUORVEL_LOG"); else setenv("QUORVEL_LOG", c.variable.c_str(), 1);
    const auto filter = platform::log::Filter::parse(filter_text(c.level));
    EXPECT_EQ(filter.enabled(c.event, c.target), c.passes)
        << c.variable << " " << platform::log::level_name(c.level) << " " << c.target;
  }
  unsetenv("QUORVEL_LOG");
}

}  // namespace
}  // namespace quorvel_node::logging
