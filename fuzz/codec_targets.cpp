// Binary decoders of Bitcoin data and game entries (a value read writes back to the bytes it
// came from) and text decoders (a text read prints to a text that reads back to the same value).
#include <optional>
#include <tuple>

#include "fuzz/target.hpp"
#include "platform/bitcoin/address.hpp"
#include "platform/bitcoin/base58.hpp"
#include "platform/bitcoin/bech32.hpp"
#include "platform/bitcoin/block.hpp"
#include "platform/bitcoin/compact_size.hpp"
#include "platform/bitcoin/hex.hpp"
#include "platform/bitcoin/transaction.hpp"
#include "platform/error/error.hpp"
#include "platform/url/url.hpp"
#include "quorvel-core/entry.hpp"
#include "types/address.hpp"
#include "types/net/peer.hpp"

namespace quorvel_fuzz {
namespace {

using platform::codec::ByteView;
using platform::codec::Bytes;
namespace bc = platform::bitcoin;

// Writes a value to fresh bytes. A uint64_t stands for a compact size here, which has free
// functions instead of an encode member, so a plain 64-bit integer field cannot be tested through
// this helper.
template <class T>
Bytes encoded(const T& value) {
  Bytes out;
  platform::codec::VectorSink sink(out);
  platform::codec::Writer w(sink);
  if constexpr (std::is_same_v<T, uint64_t>) {
    bc::write_compact_size(w, value);
  } else {
    value.encode(w);
  }
  return out;
}

// The counterpart of `encoded`, with the same special case for uint64_t; the two must choose the
// same form or each round trip of that type would fail.
template <class T>
T decoded(platform::codec::Reader& r) {
  if constexpr (std::is_same_v<T, uint64_t>) {
    return bc::read_compact_size(r);
  } else {
    return T::decode(r);
  }
}

// A binary value read from the front of the input writes back to the bytes it consumed.
template <class T>
void binary_round_trip(ByteView input) {
  // Bytes left after the value are not an error. Of the input fd fd 00 aa, the compact size 253
  // takes three bytes, one remains, and only the first three are compared. The input fd 05 00 has
  // to be refused, because 5 writes back as the single byte 05.
  platform::codec::Reader r(input);
  T value{};
  try {
    value = decoded<T>(r);
  } catch (const platform::codec::DecodeError&) {
    return;
  }
  const ByteView consumed = input.first(input.size() - r.remaining());
  const Bytes again = encoded(value);
  // The four-iterator form of std::equal also compares the lengths, so an encoding that is merely
  // a prefix of the consumed bytes counts as a finding.
  if (!std::equal(again.begin(), again.end(), consumed.begin(), consumed.end()))
    throw Finding("the value read writes back to other bytes");
}


// Reads the input as text with `parse`; a value read prints with `print` to a text that reads
// back to an equal value and prints the same again.
template <class Parse, class Print>
void text_round_trip(ByteView input, Parse parse, Print print) {
  // An optional lets the parsed type go without a default constructor; its type is whatever
  // `parse` returns for a string view.
  std::optional<decltype(parse(std::string_view{}))> value;
  try {
    // A platform::Error is an ordinary refusal and ends the run. An exception of another type
    // passes through to the caller.
    value.emplace(parse(as_text(input)));
  } catch (const platform::Error&) {
    return;
  }
  const std::string printed = print(*value);
  try {
    // The input itself is not compared with the printed text, so a parser may accept several
    // spellings of one value, such as hex digits in either case. From the first printing on, value
    // and text must both stay fixed.
    if (!(parse(printed) == *value) || print(parse(printed)) != printed)
      throw Finding("printed text reads back to another value: " + printed);
  } catch (const platform::Error& e) {
    throw Finding("printed text does not read back: " + printed + ": " + e.what());
  }
}

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Copies each text into its own bytes, since the views in the list do not own theirs.
std::vector<Bytes> texts(std::initializer_list<std::string_view> list) {
  std::vector<Bytes> out;
  for (std::string_view t : list) out.emplace_back(t.begin(), t.end());
  return out;
}

// With `witness` the input gets two stack items, the second of them empty, so the seeds cover the
// extended serialization and a zero-length item as well as the plain form.
bc::Transaction sample_transaction(bool witness) {
  bc::Transaction t;
  t.version = 2;
  bc::TxIn in;
  in.previous_output.vout = 3;
  in.script_sig = bc::Script(Bytes{0x51});
  if (witness) in.witness = {Bytes{1, 2}, Bytes{}};
  t.input = {in};
  t.output = {bc::TxOut{5000, bc::Script(Bytes{0x00, 0x14})}};
  t.lock_time = 7;
  return t;
}

// Holds one transaction of each serialization, so a single block seed leads the decoder through
// both. The header fields not set here keep their defaults.
bc::Block sample_block() {
  bc::Block b;
  b.header.version = 4;
  b.header.time = 1'700'000'000;
  b.header.bits = 0x207fffff;
  b.txdata = {sample_transaction(false), sample_transaction(true)};
  return b;
}

// Seeds come from the encoder under test, so they follow its format and start the fuzzer on input
// the decoder should accept.
template <class T>
std::vector<Bytes> binary_seeds(std::initializer_list<T> values) {
  std::vector<Bytes> out;
  for (const T& v : values) out.push_back(encoded(v));
  return out;
}

halvern_types::address::Address sidechain_parse(std::string_view t) {
  return halvern_types::address::Address::parse(t);
}

namespace entry = quorvel_core::entry;
namespace net = halvern_types::net::peer;

// A parser that answers nothing for a text it refuses, as one that throws.
template <class Parse>
auto throwing(Parse parse) {
  // text_round_trip understands a refusal only as an exception. The wrapper turns an empty answer
  // into a platform::Error, which means "skip" for the fuzzer's input but a finding when the
  // printed text is read back.
  return [parse](std::string_view t) {
    auto value = parse(t);
    if (!value) throw platform::Error("refused");
    return *value;
  };
}

// Used both to make the sample entries and to verify decoded ones, so the seeds are checked under
// the domain they were signed for. Two separate sets of values would lose that match.
entry::Domain sample_domain() {
  entry::Domain d;
  d.anchor.fill(0xab);
  d.slot = 88;
  return d;
}

// A payload read writes back to all of its bytes (its length is fixed by its kind); the
// signature check takes any key and signature without failing.
void game_entry(ByteView input) {
  std::optional<entry::Entry> e;
  try {
    e.emplace(entry::Entry::decode(input));
  } catch (const entry::DecodeError&) {
    return;
  }
  const Bytes again = e->encode();
  // Compared with the whole input, unlike binary_round_trip: an entry followed by extra bytes must
  // be refused by the decoder, otherwise this reports it.
  if (!std::equal(again.begin(), again.end(), input.begin(), input.end()))
    throw Finding("the entry read writes back to other bytes");
  (void)e->verify(sample_domain());
}

// An output script read as an entry is the script that entry writes.
void game_entry_script(ByteView input) {
  std::optional<entry::Entry> e;
  try {
    // There are two ways to decline: an exception for a script that fails to decode, and an empty
    // result, tested below. Both end the run without a finding.
    e = entry::Entry::from_script(input);
  } catch (const entry::DecodeError&) {
    return;
  }
  if (!e) return;
  const Bytes again = e->script();
  if (!std::equal(again.begin(), again.end(), input.begin(), input.end()))
    throw Finding("the entry script read writes back to another script");
}

// Gives one entry of each kind made here, a buy and a cashout, so that the entry, script and
// deposit address targets start from the same data.
std::vector<entry::Entry> sample_entries() {
  std::array<uint8_t, 32> secret;
  secret.fill(7);
  // The result is dereferenced unchecked, so the fill value above must remain one that from_secret
  // accepts as a key.
  const entry::KeyPair key = *entry::KeyPair::from_secret(secret);
  entry::Dest dest;
  dest.fill(9);
  return {entry::Entry::buy(key, sample_domain(), 3, 10, 5000, 1, 100),
          entry::Entry::cashout(key, sample_domain(), 0, dest, 2, 200)};
}

// The printing half of the deposit address target: what entry::deposit_player reads from this text
// has to be the same key again.
std::string deposit_address(const entry::XOnlyKey& key) { return "qrvl:" + bc::hex_encode(key); }

}  // namespace

// Each row gives a target's name, the function that runs one input, and a function that builds its
// seeds when called. The compact size seeds sit at the edges of its forms: 0 and 0xfc take one
// byte, 0xfd three, 0x10000 five and 0x100000000 nine.
std::span<const Target> codec_targets() {
  static const Target table[] = {
      {"bitcoin_compact_size", &binary_round_trip<uint64_t>,
       [] { return binary_seeds<uint64_t>({0, 0xfc, 0xfd, 0x10000, 0x100000000}); }},
      {"bitcoin_transaction", &binary_round_trip<bc::Transaction>,
       [] { return binary_seeds({sample_transaction(false), sample_transaction(true)}); }},
      {"bitcoin_block_header", &binary_round_trip<bc::BlockHeader>,
       [] { return binary_seeds({sample_block().header}); }},
      {"bitcoin_block", &binary_round_trip<bc::Block>,
       [] { return binary_seeds({sample_block()}); }},
      {"text_hex",
       [](ByteView in) {
         text_round_trip(in, [](std::string_view t) { return bc::hex_decode(t); },
                         [](const std::vector<uint8_t>& b) { return bc::hex_encode(b); });
       },
       [] { return texts({"", "00ff", "deadBEEF"}); }},
      {"text_base58",
       [](ByteView in) {
         text_round_trip(in, [](std::string_view t) { return bc::base58_decode(t); },
                         [](const std::vector<uint8_t>& b) { return bc::base58_encode(b); });
       },
       [] { return texts({"", "1", "11StV1DL6CwTryKyV"}); }},
      {"text_base58check",
       [](ByteView in) {
         text_round_trip(in, [](std::string_view t) { return bc::base58check_decode(t); },
                         [](const std::vector<uint8_t>& b) { return bc::base58check_encode(b); });
       },
       [] {
         // The texts are computed, not written out, because they must end in a correct checksum;
         // random changes to other text would rarely get past that test.
         return std::vector<Bytes>{as_bytes(bc::base58check_encode(Bytes{0, 1, 2})),
                                   as_bytes(bc::base58check_encode(Bytes(21, 5)))};
       }},
      {"text_bech32",
       [](ByteView in) {
         text_round_trip(
             in,
             [](std::string_view t) {
               // A tuple gives the comparison that text_round_trip needs. The variant is part of
               // it because the checksum depends on it, and printing with the other variant would
               // give a different text.
               bc::Bech32Data d = bc::bech32_decode(t);
               return std::tuple(d.hrp, d.data, d.variant);
             },
             [](const auto& d) {
               return bc::bech32_encode(std::get<0>(d), std::get<1>(d), std::get<2>(d));
             });
       },
       [] { return texts({"a12uel5l", "A1LQFN3A", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"}); }},
      {"text_bitcoin_address",
       [](ByteView in) {
         text_round_trip(in, [](std::string_view t) { return bc::Address::parse(t); },
                         [](const bc::Address& a) { return a.to_string(); });
       },
       [] {
         // One seed for each address form: version 0 segwit, base58 and version 1 segwit.
         return texts({"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
                       "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2",
                       "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0"});
       }},
      {"text_sidechain_address",
       [](ByteView in) {
         text_round_trip(in, &sidechain_parse,
                         [](const halvern_types::address::Address& a) { return a.as_base58(); });
       },
       [] {
         // Base58 writes each leading zero byte as the digit 1, so one seed consists of zeros and
         // the other has none.
         halvern_types::address::Address::Bytes zero{}, some;
         some.fill(0x5a);
         return std::vector<Bytes>{
             as_bytes(halvern_types::address::Address(zero).as_base58()),
             as_bytes(halvern_types::address::Address(some).as_base58())};
       }},
      {"text_url_host",
       [](ByteView in) { text_round_trip(in, &platform::url::parse_host, &platform::url::serialize_host); },
       [] {
         // The seeds spread over the kinds of host: names with capitals and a final dot, short and
         // hexadecimal IPv4, IPv6, punycode, raw UTF-8 and a percent escape. The literal is split
         // after \xbc because the "c" that follows would otherwise be read as a further hex digit
         // of the escape.
         return texts({"example.com", "EXAMPLE.com.", "1.2.3.4", "0x7f.1", "[2001:db8::1]",
                       "[::ffff:1.2.3.4]", "xn--bcher-kva.example", "b\xc3\xbc" "cher.example", "a%41"});
       }},
      {"text_peer_address",
       [](ByteView in) {
         text_round_trip(in, &net::Address::parse, [](const net::Address& a) { return a.to_string(); });
       },
       [] { return texts({"example.com", "node.example:+80", "1.2.3.4:4088", "[::1]:1"}); }},
      {"text_socket_address",
       [](ByteView in) {
         text_round_trip(in, throwing(&net::SocketAddr::parse),
                         [](const net::SocketAddr& a) { return a.to_string(); });
       },
       [] { return texts({"1.2.3.4:80", "[2001:db8::1]:65535", "[::]:0"}); }},
      {"text_game_deposit_address",
       [](ByteView in) { text_round_trip(in, throwing(&entry::deposit_player), &deposit_address); },
       [] {
         std::vector<Bytes> out;
         for (const entry::Entry& e : sample_entries()) out.push_back(as_bytes(deposit_address(e.player)));
         return out;
       }},
      {"game_entry", &game_entry,
       [] {
         std::vector<Bytes> out;
         for (const entry::Entry& e : sample_entries()) out.push_back(e.encode());
         return out;
       }},
      {"game_entry_script", &game_entry_script,
       [] {
         std::vector<Bytes> out;
         for (const entry::Entry& e : sample_entries()) out.push_back(e.script());
         return out;
       }},
  };
  // The table is static, so the span stays valid after the return.
  return table;
}

}  // namespace quorvel_fuzz
