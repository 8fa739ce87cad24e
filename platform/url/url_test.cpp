/*
 * Checks host parsing end to end: input text goes through parse_host, and the result is compared
 * either as the text serialize_host gives back or as the kind and message of the ParseError
 * thrown. A table covers the accepted and refused spellings. A second test compares the parsed
 * values themselves, since text alone cannot tell an IPv4 address from a domain spelled the same
 * way.
 */
#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <map>

namespace platform::url {
namespace {

using Kind = ParseError::Kind;

// What a case expects: the host's serialized text, or a failure.
struct Case {
  // Passed to parse_host byte for byte. A plain literal ends at its first zero byte, so the table
  // writes that byte percent-encoded, as "%00".
  std::string input;
  // The alternative held selects the check: a string means the parse must succeed with that
  // serialized text, a Kind means it must throw.
  std::variant<std::string, Kind> expected;
};

// The full message expected for each kind. Lookups use at(), which throws std::out_of_range for a
// kind without an entry, so a kind needs its text here before a case can expect it.
const std::map<Kind, std::string> kTexts = {
    {Kind::EmptyHost, "empty host"},
    {Kind::IdnaError, "invalid international domain name"},
    {Kind::InvalidPort, "invalid port number"},
    {Kind::InvalidIpv4Address, "invalid IPv4 address"},
    {Kind::InvalidIpv6Address, "invalid IPv6 address"},
    {Kind::InvalidDomainCharacter, "invalid domain character"},
    {Kind::DomainTooLong, "domain too long"},
};

// Rows are independent, so one can be added anywhere. The comparisons don't stop the test when
// they fail, so one run can report several bad rows.
TEST(ParseHost, Table) {
  const std::string label63(63, 'a');
  // Exactly max_domain_length: three labels of 63 plus three dots make 192, and 61 more make 253.
  // The row that appends one "b" has 254 bytes and must be refused.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // The last IPv4 part fills all the bytes that remain: in "1.2.65535" it covers two, giving
  // 255.255, so 65536 overflows. The last part also decides whether the host is a number at all,
  // which is why "foo.1" is a refused address and not a domain. Literals such as "\x82" "b" are
  // split because a hex escape would otherwise take the "b" as another digit.
  const std::vector<Case> cases = {
      // IPv4 number forms
      {"1.2.3.4", "1.2.3.4"},
      {"0x7f.1", "127.0.0.1"},
      {"0X7F000001", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0177.0.0.01", "127.0.0.1"},
      {"0x", "0.0.0.0"},
      {"1.0x", "1.0.0.0"},
      {"1.2.3.4.", "1.2.3.4"},
      {"1.2.65535", "1.2.255.255"},
      {"1.16777215", "1.255.255.255"},
      {"4294967295", "255.255.255.255"},
      {"0x" + std::string(300, '0') + "1", "0.0.0.1"},  // long, but not a domain
      {"%31.2.3.4", "1.2.3.4"},
      // IPv4 refusals: overflows, bad digits, too many or empty parts
      {"4294967296", Kind::InvalidIpv4Address},
      {"99999999999999999999999999", Kind::InvalidIpv4Address},
      {"1.2.3.256", Kind::InvalidIpv4Address},
      {"1.2.65536", Kind::InvalidIpv4Address},
      {"256.1", Kind::InvalidIpv4Address},
      {"1.2.3.0x100", Kind::InvalidIpv4Address},
      {"1.2.3.4.5", Kind::InvalidIpv4Address},
      {"1.2.3.09", Kind::InvalidIpv4Address},
      {"1..2", Kind::InvalidIpv4Address},
      {"foo.0x", Kind::InvalidIpv4Address},
      {"foo.1", Kind::InvalidIpv4Address},
      // not ending in a number: domains
      {"1.2.3.4..", "1.2.3.4.."},
      {"0xg", "0xg"},
      {"1.2.3a", "1.2.3a"},
      // IPv6 and its serialization
      {"[::]", "[::]"},
      {"[::1]", "[::1]"},
      {"[1::]", "[1::]"},
      {"[2001:DB8:0:0:0:0:0:1]", "[2001:db8::1]"},
      {"[0001:0002:0003:0004:0005:0006:0007:0008]", "[1:2:3:4:5:6:7:8]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},        // the longest run
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},      // the first of equal runs
      {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},   // a single zero stays
      {"[0:0:1:0:0:0:0:0]", "[0:0:1::]"},
      {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
      // IPv6 refusals
      {"[::1", Kind::InvalidIpv6Address},
      {"[", Kind::InvalidIpv6Address},
      {"[]", Kind::InvalidIpv6Address},
      {"[::1]:80", Kind::InvalidIpv6Address},
      {"[1:2:3:4:5:6:7]", Kind::InvalidIpv6Address},
      {"[1:2:3:4:5:6:7:8:9]", Kind::InvalidIpv6Address},
      {"[1::2::3]", Kind::InvalidIpv6Address},
      {"[:1::]", Kind::InvalidIpv6Address},
      {"[1:]", Kind::InvalidIpv6Address},
      {"[12345::]", Kind::InvalidIpv6Address},
      {"[::g]", Kind::InvalidIpv6Address},
      {"[%3A%3A1]", Kind::InvalidIpv6Address},  // brackets are not percent-decoded
      {"[::1.2.3]", Kind::InvalidIpv6Address},
      {"[::1.2.3.4.5]", Kind::InvalidIpv6Address},
      {"[::1.2.3.04]", Kind::InvalidIpv6Address},
      {"[::1.2.3.256]", Kind::InvalidIpv6Address},
      {"[::.1.2.3]", Kind::InvalidIpv6Address},
      {"[1:2:3:4:5:6:7:1.2.3.4]", Kind::InvalidIpv6Address},
      {"[::\xc3\xbc]", Kind::InvalidIpv6Address},
      // ASCII domains: lower-cased, otherwise as written
      {"Example.COM", "example.com"},
      {"example.com.", "example.com."},
      {"a..b", "a..b"},
      {"ex%41mple.com", "example.com"},
      {"under_score.ab--cd.-x-", "under_score.ab--cd.-x-"},
      {name253, name253},
      {name253 + "b", Kind::DomainTooLong},
      {"b%C3%BCcher.de" + std::string(300, 'x'), Kind::DomainTooLong},
      // international names
      {"bücher.de", "xn--bcher-kva.de"},
      {"BÜCHER.de", "xn--bcher-kva.de"},
      {"b%C3%BCcher.de", "xn--bcher-kva.de"},
      {"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
      {"faß.de", "xn--fa-hia.de"},  // non-transitional: ß is kept
      {"ＡＢＣ．com", "abc.com"},
      {"a\xe3\x80\x82" "b", "a.b"},  // ideographic full stop separates labels
      {"1\xe3\x80\x82" "2\xe3\x80\x82" "3\xe3\x80\x82" "4", "1.2.3.4"},
      {"xn--", Kind::IdnaError},
      {"xn--a.com", Kind::IdnaError},
      {"xn--ab-.com", Kind::IdnaError},
      {"a\xe2\x80\x8d" "b.com", Kind::IdnaError},  // a joiner out of context
      {"%FF.com", Kind::IdnaError},                // not UTF-8
      // forbidden code points, literal or percent-encoded
      {"exa mple", Kind::InvalidDomainCharacter},
      {"a%20b", Kind::InvalidDomainCharacter},
      {"a%b", Kind::InvalidDomainCharacter},
      {"a%25b", Kind::InvalidDomainCharacter},
      {"%00", Kind::InvalidDomainCharacter},
      {"a\tb", Kind::InvalidDomainCharacter},
      {"a\x7f", Kind::InvalidDomainCharacter},
      {"::1", Kind::InvalidDomainCharacter},
      {"a]", Kind::InvalidDomainCharacter},
      {"a|b", Kind::InvalidDomainCharacter},
      {"a^b", Kind::InvalidDomainCharacter},
      {"a<b>", Kind::InvalidDomainCharacter},
      {"user@host", Kind::InvalidDomainCharacter},
      {"a#b", Kind::InvalidDomainCharacter},
      {"a/b", Kind::InvalidDomainCharacter},
      {"a?b", Kind::InvalidDomainCharacter},
      {"a\\b", Kind::InvalidDomainCharacter},
      {"bü cher.de", Kind::InvalidDomainCharacter},
      // nothing left
      {"", Kind::EmptyHost},
      {"%C2%AD", Kind::EmptyHost},  // a soft hyphen maps to nothing
  };
  for (const Case& c : cases) {
    // Adds the input to failures reported during this iteration, as the rows share the same
    // assertion lines.
    SCOPED_TRACE("input: " + c.input);
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      EXPECT_EQ(serialize_host(parse_host(c.input)), *text);
      continue;
    }
    Kind kind = std::get<Kind>(c.expected);
    try {
      Host host = parse_host(c.input);
      // Reached only when parse_host accepted an input it had to refuse; the text shows what it
      // was taken for.
      ADD_FAILURE() << "parsed as " << serialize_host(host);
    } catch (const ParseError& e) {
      EXPECT_EQ(e.kind(), kind);
      // Looked up by the expected kind, not the thrown one, so the message is checked
      // independently of kind().
      EXPECT_EQ(std::string(e.what()), kTexts.at(kind));
    }
  }
}

TEST(ParseHost, KindsAndBytes) {
  EXPECT_EQ(parse_host("0x7f.1"), Host(Ipv4{127, 0, 0, 1}));
  // The dotted tail fills the last four bytes, the same ones the table shows as the pieces c0a8:1.
  EXPECT_EQ(parse_host("[::ffff:192.168.0.1]"),
            Host(Ipv6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 0, 1}));
  // Each piece is stored high byte first: 102 is 0x0102, giving the bytes 1 and 2.
  EXPECT_EQ(parse_host("[2001:db8::102:304]"),
            Host(Ipv6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(parse_host("Node.Example"), Host(std::string("node.example")));
  // Built directly, because parse_host never raises this kind and no table row can reach its text.
  EXPECT_EQ(ParseError(Kind::InvalidPort).what(), kTexts.at(Kind::InvalidPort));
}

}  // namespace
}  // namespace platform::url
