#include "platform/url/redact.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::url {
namespace {

TEST(RedactUserinfo, HidesWhatPrecedesTheHost) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"http://user:secret@127.0.0.1:50051", "http://***@127.0.0.1:50051"},
      {"https://secret@host/", "https://***@host/"},
      {"http://:secret@host", "http://***@host"},
      // A password holding "@" or "/" still disappears up to the last "@".
      {"http://us@er:se/cr@et@host:1", "http://***@host:1"},
      // Parsers accept special schemes without slashes, or with backslashes.
      {"http:user:secret@host", "http:***@host"},
      {"http:\\\\user:secret@host", "http:\\\\***@host"},
      // No scheme with an authority: the text is taken as an authority.
      {"user:secret@host:1", "***@host:1"},
      {"HTTPS://u:p@h", "HTTPS://***@h"},
      {"http://host:1", "http://host:1"},
      {"http://host/?q=a@b", "http://host/?q=a@b"},
      {"http://host/#a@b", "http://host/#a@b"},
      {"", ""},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_userinfo(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace platform::url
