/*
 * Pins the text, storage, JSON and debug forms of peer addresses and peer records to literal
 * strings and bytes, so a change in a format or an error message fails here. Tables pair each
 * input with its exact result. Address text goes through `parse_text`, while storage and JSON go
 * through the generic platform::record functions. The last two tests take resolved addresses apart
 * in dialling order and turn them back into the peer address they came from.
 */
#include "types/net/peer.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "types/error/parse_peer_address.hpp"
#include "types/test_fixtures.hpp"
#include "platform/record/json.hpp"
#include "platform/record/storage.hpp"

namespace halvern_types::net::peer {
namespace {

using platform::codec::Bytes;
using testing::json_error;

// Folds both outcomes into one string, so a single table can hold accepted and refused inputs; the
// "error: " prefix keeps a message from passing for an address. Another exception type is not
// caught and fails the test.
std::string parse_text(std::string_view text) {
  try {
    return Address::parse(text).to_string();
  } catch (const error::ParsePeerAddress& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(PeerAddress, ParseTable) {
  const std::string long_label(63, 'a');
  // Three labels of 63, three dots and 62 more characters make 254, one above the 253 that DNS
  // allows. No label exceeds 63, so only the total length can be refused.
  const std::string name254 = long_label + "." + long_label + "." + long_label + "." +
                              std::string(62, 'b');
  // The split at the last ":" explains the IPv6 rows: "[::1]" leaves "1]" as the port, which is
  // not a number, and "::1" leaves ":" as the host with port 1. Number forms go through the host
  // parser, so 2130706433, which is 0x7f000001, becomes 127.0.0.1.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // default port, explicit ports, signs and leading zeros
      {"example.com", "example.com:4088"},
      {"example.com:80", "example.com:80"},
      {"example.com:+80", "example.com:80"},
      {"example.com:0080", "example.com:80"},
      {"example.com:65535", "example.com:65535"},
      {"1.2.3.4", "1.2.3.4:4088"},
      {"1.2.3.4:0", "1.2.3.4:0"},
      {"example.com:", "error: invalid port number"},
      {"example.com:+", "error: invalid port number"},
      {"example.com:-1", "error: invalid port number"},
      {"example.com:65536", "error: invalid port number"},
      {"example.com:99999999999999999999", "error: invalid port number"},
      {"example.com:8 0", "error: invalid port number"},
      {"example.com:++80", "error: invalid port number"},
      // IPv6 needs brackets, and then a port
      {"[2001:DB8:0:0:0:0:0:1]:80", "[2001:db8::1]:80"},
      {"[::1]", "error: invalid port number"},
      {"::1", "error: invalid domain character"},
      {"2001:db8::1:80", "error: invalid domain character"},
      {"[1.2.3.4]:80", "error: invalid IPv6 address"},
      // IPv4 number forms and percent-decoding
      {"0x7f.1:80", "127.0.0.1:80"},
      {"2130706433", "127.0.0.1:4088"},
      {"%31.2.3.4:1", "1.2.3.4:1"},
      {"1.2.3.256", "error: invalid IPv4 address"},
      // case mapping and international names
      {"EXAMPLE.Com:1", "example.com:1"},
      {"Bücher.example:1", "xn--bcher-kva.example:1"},
      {"xn--a.example", "error: invalid international domain name"},
      // empty and forbidden hosts
      {"", "error: empty host"},
      {":80", "error: empty host"},
      {"a b:80", "error: invalid domain character"},
      {"a%00b", "error: invalid domain character"},
      {name254, "error: domain too long"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(parse_text(input), expected) << input;
}

TEST(PeerAddress, ErrorDebugAndEquality) {
  try {
    Address::parse("x:y");
    // Without this, a parse that throws nothing would let the test pass.
    FAIL();
  } catch (const error::ParsePeerAddress& e) {
    EXPECT_EQ(e.debug(), "Parse(InvalidPort)");
  }
  Address a = Address::parse("Example.COM:7");
  Address b = Address::parse("example.com:7");
  EXPECT_EQ(a, b);
  // Equal addresses must hash alike, or the set below would keep both spellings; it holds 2
  // entries from 3 because `a` and `b` are the same address after lower-casing.
  EXPECT_EQ(std::hash<Address>{}(a), std::hash<Address>{}(b));
  EXPECT_NE(a, Address::parse("example.com:8"));
  std::unordered_set<Address> set = {a, b, Address::parse("1.2.3.4:7")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(a.debug_string(), "Address { host: Domain(\"example.com\"), port: 7 }");
  EXPECT_EQ(Address::parse("[::1]:2").debug_string(), "Address { host: Ipv6(::1), port: 2 }");

  std::string text = "peer.example";
  // `ref` only borrows the characters of `text`, so `text` has to stay alive and unchanged until
  // `to_owned` has made its copy.
  AddressRef ref{std::string_view(text), 9};
  EXPECT_EQ(ref.to_owned(), Address::parse("peer.example:9"));
}

TEST(PeerAddress, StorageLayout) {
  // One row for each host kind, 1, 0 and 2. Ports are stored low byte first: 258 is 0x0102 and
  // becomes 2, 1; 4088 is 0x0ff8 and becomes 0xf8, 0x0f.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"1.2.3.4:258", {1, 0, 0, 0, 1, 2, 3, 4, 0x02, 0x01}},
      {"example.com:4088",
       {0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm',
        0xf8, 0x0f}},
      {"[::1]:1", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}},
  };
  for (const auto& [text, bytes] : cases) {
    Address a = Address::parse(text);
    EXPECT_EQ(platform::record::to_bytes(a), bytes) << text;
    EXPECT_EQ(platform::record::from_bytes<Address>(bytes), a) << text;
  }
  // The domain is taken as stored, not parsed again.
  Bytes upper = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'A', 1, 0};
  // `Address::parse` would have given "a", so the capital shows that decoding bypasses the host
  // parser. A decoded address can therefore differ from a parsed one of the same name.
  EXPECT_EQ(std::get<std::string>(platform::record::from_bytes<Address>(upper).host), "A");

  // In order: a kind index past the last, an IPv4 address with one of its two port bytes, a domain
  // length of 2^64 - 1 with no bytes behind it, and a complete record whose single domain byte is
  // not UTF-8. The huge length has to end as a plain end of input, not as an attempt to allocate
  // it.
  const std::vector<std::pair<Bytes, std::string>> refusals = {
      {{3, 0, 0, 0}, "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {{1, 0, 0, 0, 1, 2, 3, 4, 5}, "io error: unexpected end of file"},
      {{0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       "io error: unexpected end of file"},
      {{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 0}, "string is not valid utf8"},
  };
  for (const auto& [bytes, text] : refusals) {
    try {
      platform::record::from_bytes<Address>(bytes);
      ADD_FAILURE() << text;
    } catch (const platform::codec::DecodeError& e) {
      // Compares only the start of the message, so the decoder may append further detail.
      EXPECT_EQ(std::string(e.what()).substr(0, text.size()), text);
    }
  }
}

TEST(PeerAddress, Json) {
  Address a = Address::parse("[::1]:80");
  EXPECT_EQ(platform::record::to_json(a).dump(), R"("[::1]:80")");
  EXPECT_EQ(platform::record::from_json<Address>(R"("[::1]:80")"), a);
  EXPECT_EQ(json_error<Address>(R"("[::1]")"), "invalid port number");
  EXPECT_EQ(json_error<Address>("1"), "invalid type: integer `1`, expected a string");
}

TEST(Peer, JsonForms) {
  Peer p{SocketAddr{Ipv6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4088},
         ConnectionStatus::Connected};
  const std::string text = R"({"address":"[2001:db8::1]:4088","status":"Connected"})";
  EXPECT_EQ(platform::record::to_json(p).dump(), text);
  EXPECT_EQ(platform::record::from_json<Peer>(text), p);
  // Reading is more lenient than writing: fields may come in another order, the unknown "x" is
  // skipped, and a status may be an object with a null member.
  EXPECT_EQ(platform::record::from_json<Peer>(
                R"({"status":{"Connecting":null},"x":1,"address":"1.2.3.4:5"})"),
            (Peer{SocketAddr{Ipv4{1, 2, 3, 4}, 5}, ConnectionStatus::Connecting}));
  // A record can also be read from an array, with values in the order `fields` lists them:
  // address, then status.
  EXPECT_EQ(platform::record::from_json<Peer>(R"(["1.2.3.4:5","Connected"])").status,
            ConnectionStatus::Connected);

  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"address":"1.2.3.4:5"})", "missing field `status`"},
      {R"({"address":"1.2.3.4:5","address":"1.2.3.4:5","status":"Connected"})",
       "duplicate field `address`"},
      {R"({"address":"1.2.3.4:5","status":"Gone"})",
       "unknown variant `Gone`, expected `Connecting` or `Connected`"},
      {R"({"address":5,"status":"Connected"})",
       "invalid type: integer `5`, expected socket address"},
      {R"({"address":"example.com:5","status":"Connected"})", "invalid socket address syntax"},
      {R"({"address":"01.2.3.4:5","status":"Connected"})", "invalid socket address syntax"},
      {R"({"address":"1.2.3.4","status":"Connected"})", "invalid socket address syntax"},
      {R"({"address":"[::1]:65536","status":"Connected"})", "invalid socket address syntax"},
      {"1", "invalid type: integer `1`, expected struct Peer"},
  };
  for (const auto& [input, message] : refusals) EXPECT_EQ(json_error<Peer>(input), message) << input;
}

TEST(ResolvedAddress, TriesAddressesFromTheEnd) {
  const IpAddr a = Ipv4{1, 1, 1, 1}, b = Ipv4{2, 2, 2, 2}, c = Ipv4{3, 3, 3, 3};
  ResolvedAddress resolved = ResolvedDomain{9, {a, b, c}, "example.com"};
  EXPECT_EQ(ip_addrs(resolved), (std::vector<IpAddr>{c, b, a}));
  EXPECT_EQ(debug(resolved),
            "Domain { port: 9, addrs: [1.1.1.1, 2.2.2.2, 3.3.3.3], domain: \"example.com\" }");

  std::vector<IpAddr> popped;
  // Works on a copy, because the loop moves from `rest` while `resolved` is still needed for the
  // comparison at the end.
  std::optional<ResolvedAddress> rest = resolved;
  while (rest) {
    auto [ip, remainder] = pop_first_ip_addr(std::move(*rest));
    popped.push_back(ip);
    if (remainder) {
      EXPECT_EQ(std::get<ResolvedDomain>(*remainder).domain, "example.com");
    }
    // Refills the moved-from `rest` before the loop tests it again. The third pop returns no
    // remainder, which ends the loop with c, b, a collected.
    rest = std::move(remainder);
  }
  EXPECT_EQ(popped, ip_addrs(resolved));

  const SocketAddr socket{a, 80};
  auto [ip, remainder] = pop_first_ip_addr(ResolvedAddress(socket));
  EXPECT_EQ(ip, a);
  EXPECT_FALSE(remainder);
  EXPECT_EQ(debug(ResolvedAddress(socket)), "Static(1.1.1.1:80)");
}

TEST(ResolvedAddress, KeepsThePortAndTheAddressItCameFrom) {
  const SocketAddr socket{Ipv6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 80};
  EXPECT_EQ(port_of(socket), 80);
  EXPECT_EQ(to_address(socket), Address::parse("[::1]:80"));
  const ResolvedAddress domain = ResolvedDomain{9, {Ipv4{1, 1, 1, 1}}, "example.com"};
  EXPECT_EQ(port_of(domain), 9);
  EXPECT_EQ(to_address(domain), Address::parse("example.com:9"));
}

}  // namespace
}  // namespace halvern_types::net::peer
