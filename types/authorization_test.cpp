/*
 * Pins down the canonical, storage and JSON forms of an Authorization, the encodings its decoders
 * refuse, the address of a key and two error texts. Each sample is signed with a newly generated
 * key, so expected encodings are assembled from the sample's own key and signature instead of
 * fixed strings. Malformed values go through JSON and, where the layout allows, through storage
 * too, and both must report the same message.
 */
#include "types/authorization.hpp"

#include <gtest/gtest.h>

#include "types/error.hpp"
#include "types/test_fixtures.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::authorization {
namespace {

using namespace halvern_types::testing;

// The group order L, little-endian: the smallest non-canonical scalar.
const std::string kOrderHex = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// The message is arbitrary: these tests look at encodings and never verify the signature.
Authorization sample() {
  const platform::frost::SigningKey key = platform::frost::SigningKey::generate();
  const Bytes message = {1, 2, 3};
  return {key.verifying_key(), platform::frost::sign(key, message)};
}

TEST(Authorization, Encodings) {
  const Authorization a = sample();
  const std::string key = hex(a.verifying_key.bytes());
  const std::string sig = hex(a.signature.bytes());
  // Canonical form is the bare concatenation, 32 + 64 = 96 bytes, with no length in it.
  EXPECT_EQ(hex(platform::record::canonical_bytes(a)), key + sig);
  // Storage puts a little-endian u64 length before the signature, 0x40 = 64, while the fixed-size
  // key has none. That makes 32 + 8 + 64 = 104 bytes, the size expected below.
  EXPECT_EQ(hex(platform::record::to_bytes(a)), key + "4000000000000000" + sig);
  EXPECT_EQ(platform::record::storage_size(a), 104u);
  EXPECT_EQ(platform::record::from_bytes<Authorization>(platform::record::to_bytes(a)), a);
  const std::string json = R"({"verifying_key":")" + key + R"(","signature":")" + sig + R"("})";
  EXPECT_EQ(platform::record::to_json(a).dump(), json);
  EXPECT_EQ(platform::record::from_json<Authorization>(json), a);
  // Reading also accepts an array in field order, although writing produces an object.
  EXPECT_EQ(platform::record::from_json<Authorization>(R"([")" + key + R"(", ")" + sig + R"("])"), a);
}

TEST(Authorization, DecodingRefusesWhatTheSchemeRefuses) {
  const Authorization a = sample();
  const std::string key = hex(a.verifying_key.bytes());
  const std::string r = hex(a.signature.R.bytes());
  const std::string z = hex(a.signature.z.bytes());
  const std::string bad_key = "Malformed verifying key encoding.";
  const std::string bad_sig = "Malformed signature encoding.";
  struct Case {
    std::string key, signature, error;
  };
  // Each case spoils one field and keeps the other valid, so the expected message shows which
  // field was refused.
  const Case cases[] = {
      {repeat("00", 32), r + z, bad_key},         // the identity
      {repeat("ff", 32), r + z, bad_key},         // not a point encoding
      {"01" + repeat("00", 31), r + z, bad_key},  // not canonical (odd)
      {key.substr(2), r + z, bad_key},            // too short
      {key, repeat("00", 32) + z, bad_sig},       // R is the identity
      {key, r + kOrderHex, bad_sig},              // z not below the group order
      {key, r + repeat("ff", 32), bad_sig},
      {key, r + z.substr(2), bad_sig},  // 63 bytes
  };
  for (const Case& c : cases) {
    const std::string json =
        R"({"verifying_key":")" + c.key + R"(","signature":")" + c.signature + R"("})";
    EXPECT_EQ(json_error<Authorization>(json), c.error) << json;
    Bytes stored = unhex(c.key);
    // The stored key has no length prefix, so a short key would take bytes from what follows it.
    // That case is tested through JSON only.
    if (stored.size() == 32) {
      Bytes sig = unhex(c.signature);
      platform::codec::VectorSink sink(stored);
      platform::codec::Writer w(sink);
      // The prefix states the real length, 63 in the last case, so the refusal concerns the
      // signature and not a cut-off record.
      w.le<uint64_t>(sig.size());
      w.bytes(sig);
      EXPECT_EQ(storage_error<Authorization>(stored), c.error) << json;
    }
  }
  // Text that is not hex gets the same message as bytes that decode to no signature.
  EXPECT_EQ(json_error<Authorization>(R"({"verifying_key":")" + key + R"(","signature":"zz"})"),
            bad_sig);
  EXPECT_EQ(json_error<Authorization>(R"({"verifying_key":")" + key + R"("})"),
            "missing field `signature`");
  // The array form has no optional elements: a key alone is refused by its length.
  EXPECT_EQ(json_error<Authorization>("[\"" + key + "\"]"),
            "invalid length 1, expected struct Authorization with 2 elements");
  EXPECT_EQ(json_error<Authorization>("null"), "invalid type: null, expected struct Authorization");
}

TEST(Authorization, AddressOfAKey) {
  const Authorization a = sample();
  const auto digest = platform::blake3::hash(a.verifying_key.bytes());
  // 40 hex digits are 20 bytes, so the address is the first 20 bytes of the key's BLAKE3 hash.
  EXPECT_EQ(hex(get_address(a.verifying_key).bytes()), hex(digest).substr(0, 40));
  EXPECT_EQ(transaction::get_address(a), get_address(a.verifying_key));
}

TEST(Authorization, WrongKeyForAddressText) {
  // Two different addresses, so that exchanged arguments would show up in the text.
  const auto e = error::Authorization::wrong_key_for_address(filled_address(1), filled_address(2));
  // The line break and the indentation after it are part of the message.
  EXPECT_EQ(std::string(e.what()),
            "wrong key for address: address = " + filled_address(1).as_base58() +
                ",\n             hash(verifying_key) = " + filled_address(2).as_base58());
  // The std::string on the right makes this compare characters and not pointers.
  EXPECT_EQ(error::Authorization(error::Authorization::Kind::TooManyAuthorizations).what(),
            std::string("too many authorizations"));
}

}  // namespace
}  // namespace halvern_types::authorization
