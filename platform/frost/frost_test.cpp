/*
 * Tests signing, verification and batch checks against stored vectors, a published FROST vector
 * and freshly made keys. The vector tests decode hex fields, run the library on them and compare
 * the nonce, challenge and signature or the kind of error. The batch tests build valid items with
 * BatchFixture, spoil chosen fields and look at whether verify_batch throws or what batch_residual
 * returns. Fixed randomness makes signing repeatable where exact bytes are compared; elsewhere the
 * keys, nonces and coefficients are random, so those tests rest on algebraic relations.
 */
#include "platform/frost/frost.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "platform/frost/error.hpp"
#include "platform/frost/vectors_for_test.hpp"

namespace platform::frost {
namespace {

using test::published;
using test::unhex;
using test::vectors;

// A random source that hands out fixed bytes, then fails the test if asked again.
RandomSource fixed_bytes(std::vector<uint8_t> bytes) {
  // std::function may copy the lambda, so the flag sits behind a shared pointer and all copies see
  // the same draw. It also lets the lambda, whose call operator is const, change the flag.
  auto used = std::make_shared<bool>(false);
  return [bytes = std::move(bytes), used](std::span<uint8_t> out) {
    ASSERT_FALSE(*used) << "random source drawn twice";
    ASSERT_EQ(out.size(), bytes.size());
    std::copy(bytes.begin(), bytes.end(), out.begin());
    *used = true;
  };
}

// Follows each case through key derivation, nonce, signature, challenge and verification, so a
// mismatch shows at the first step that differs.
TEST(Frost, SigningMatchesIndependentImplementation) {
  const auto& cases = vectors().at("signing");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("secret").get<std::string>());
    SigningKey sk = SigningKey::decode(unhex(c.at("secret")));
    VerifyingKey vk = sk.verifying_key();
    EXPECT_EQ(vk, VerifyingKey::decode(unhex(c.at("verifying_key"))));
    auto message = unhex(c.at("message"));
    auto randomness = unhex(c.at("nonce_randomness"));
    EXPECT_EQ(nonce(sk, std::span<const uint8_t, 32>(randomness.data(), 32)),
              Scalar::decode(unhex(c.at("nonce"))));

    // A source serves one draw only, so each call to sign gets a new one over the same bytes.
    Signature sig = sign(sk, message, fixed_bytes(randomness));
    // A signer holding the verifying key signs the same bytes without recomputing it.
    EXPECT_EQ(sign(sk, vk, message, fixed_bytes(randomness)), sig);
    auto expected = unhex(c.at("signature"));
    // This compares only as many bytes as the expected value has; the decode further down requires
    // that to be 64.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sig.bytes().begin()));
    EXPECT_EQ(challenge(sig.R, vk, message), Scalar::decode(unhex(c.at("challenge"))));
    EXPECT_NO_THROW(verify(vk, message, sig));
    EXPECT_EQ(Signature::decode(expected), sig);
  }
}

// The published two-of-three FROST vector: its group key is the group secret times B, each
// signer's nonces follow from their randomness and share by our H3, and the aggregate of the
// signers' commitments and shares is a signature that our single-signer verification accepts.
TEST(Frost, PublishedVectorVerifiesAndItsPartsFollowOurArithmetic) {
  const nlohmann::json v = published("frost-ristretto255-sha512-rfc9591.json");
  const auto& in = v.at("inputs");
  SigningKey group_secret = SigningKey::decode(unhex(in.at("group_secret_key")));
  VerifyingKey group_key = VerifyingKey::decode(unhex(in.at("group_public_key")));
  EXPECT_EQ(group_secret.verifying_key(), group_key);
  const auto message = unhex(in.at("message"));
  const auto sig_bytes = unhex(v.at("final_output").at("sig"));
  Signature sig = Signature::decode(sig_bytes);
  EXPECT_NO_THROW(verify(group_key, message, sig));
  EXPECT_THROW(verify(group_key, std::vector<uint8_t>{'t', 'e', 's', 'T'}, sig), Error);

  // Shares lie on the line secret + coefficient·identifier.
  const Scalar coefficient = Scalar::decode(unhex(in.at("share_polynomial_coefficients").at(0)));
  // Kept by identifier because the round-one outputs name their signer that way. SigningKey has no
  // default constructor, so entries go in with emplace and come out with at, not with the
  // subscript operator.
  std::map<uint64_t, SigningKey> shares;
  for (const auto& s : in.at("participant_shares")) {
    const uint64_t id = s.at("identifier");
    shares.emplace(id, SigningKey::decode(unhex(s.at("participant_share"))));
    // With secret s and coefficient a, the share of identifier 2 must be s + 2a. Identifier 0
    // would be the secret itself.
    EXPECT_EQ(shares.at(id).scalar(), group_secret.scalar() + coefficient * Scalar::from_u64(id)) << id;
  }

  // Starts as the identity and gathers hiding + binding_factor·binding over the signers, which is
  // the group commitment R.
  Point R;
  for (const auto& o : v.at("round_one_outputs").at("outputs")) {
    const uint64_t id = o.at("identifier");
    SCOPED_TRACE(id);
    const SigningKey& share = shares.at(id);
    // Both nonces come from the same H3 construction over the signer's share and differ only in
    // their randomness, so one loop body checks them both.
    for (const char* which : {"hiding", "binding"}) {
      const std::string name = which;
      auto randomness = unhex(o.at(name + "_nonce_randomness"));
      Scalar k = nonce(share, std::span<const uint8_t, 32>(randomness.data(), 32));
      EXPECT_EQ(k, Scalar::decode(unhex(o.at(name + "_nonce"))));
      EXPECT_EQ(Point::base_mul(k), Point::decode(unhex(o.at(name + "_nonce_commitment"))));
    }
    R = R + Point::decode(unhex(o.at("hiding_nonce_commitment"))) +
        Scalar::decode(unhex(o.at("binding_factor"))) * Point::decode(unhex(o.at("binding_nonce_commitment")));
  }
  // The shares are added as they stand: the published values already carry whatever weights the
  // signers applied.
  Scalar z;
  for (const auto& o : v.at("round_two_outputs").at("outputs")) z = z + Scalar::decode(unhex(o.at("sig_share")));
  // The extra parentheses keep the macro from splitting the braced initialiser at its comma.
  EXPECT_EQ(sig, (Signature{R, z}));
}

// Each case must be refused at the stage that the case's defect belongs to.
TEST(Frost, VerificationMatchesIndependentImplementation) {
  // No value means the signature is accepted. Defects in an encoding must stop at decoding, with a
  // Malformed kind, while well-formed but wrong values must reach the equation. Zero is a
  // canonical scalar, so "z zero" belongs to the second group, whereas an identity R is refused
  // while decoding.
  const std::map<std::string, std::optional<Error::Kind>> stage = {
      {"valid", std::nullopt},
      {"message changed", Error::Kind::InvalidSignature},
      {"message extended", Error::Kind::InvalidSignature},
      {"z plus one", Error::Kind::InvalidSignature},
      {"z not canonical (z + L)", Error::Kind::MalformedSignature},
      {"z zero", Error::Kind::InvalidSignature},
      {"R another point", Error::Kind::InvalidSignature},
      {"R identity", Error::Kind::MalformedSignature},
      {"R not a point", Error::Kind::MalformedSignature},
      {"key of another signer", Error::Kind::InvalidSignature},
      {"key identity", Error::Kind::MalformedVerifyingKey},
      {"key not a point", Error::Kind::MalformedVerifyingKey},
      {"key with top bit set", Error::Kind::MalformedVerifyingKey},
      {"R with top bit set", Error::Kind::MalformedSignature},
  };
  const auto& cases = vectors().at("verification");
  // A case with an unknown reason makes stage.at throw; the equal sizes catch cases added to or
  // dropped from the vectors.
  ASSERT_EQ(cases.size(), stage.size());
  for (const auto& c : cases) {
    std::string reason = c.at("reason");
    SCOPED_TRACE(reason);
    std::optional<Error::Kind> expected = stage.at(reason);
    // Checks the table above against the vectors' own verdict before the library is asked.
    EXPECT_EQ(c.at("valid").get<bool>(), !expected.has_value());
    std::optional<Error::Kind> got;
    try {
      // The language leaves open which argument is decoded first, so the expected kind is definite
      // only while a case has a single defect.
      verify(VerifyingKey::decode(unhex(c.at("verifying_key"))), unhex(c.at("message")),
             Signature::decode(unhex(c.at("signature"))));
    } catch (const Error& e) {
      got = e.kind();
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(Frost, KeysAndSignaturesRefuseBadEncodings) {
  // L itself, little-endian: the smallest value that is no longer a canonical scalar.
  auto l = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Each entry is refused for a different reason: zero is canonical but no valid key, L is out of
  // range, and the last is one byte short.
  for (const auto& bytes : {std::vector<uint8_t>(32, 0), l, std::vector<uint8_t>(31, 1)}) {
    try {
      SigningKey::decode(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::MalformedSigningKey);
    }
  }
  SigningKey sk = SigningKey::generate();
  auto sig = sign(sk, std::vector<uint8_t>{1, 2, 3}).bytes();
  try {
    // One byte short, so the length check refuses it before either half is read.
    Signature::decode(codec::ByteView(sig).first(63));
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Malformed signature encoding.");
  }
}

TEST(Frost, FreshKeysSignAndVerify) {
  SigningKey sk = SigningKey::generate();
  VerifyingKey vk = sk.verifying_key();
  std::vector<uint8_t> msg(300, 0x42);
  Signature a = sign(sk, msg), b = sign(sk, msg);
  EXPECT_NE(a.R, b.R);  // fresh nonce each time
  EXPECT_NO_THROW(verify(vk, msg, a));
  EXPECT_NO_THROW(verify(vk, msg, b));
  // Flips the lowest bit of the last byte, 0x42 to 0x43, so a one-bit change at the end of a long
  // message must be noticed.
  msg.back() ^= 1;
  try {
    verify(vk, msg, a);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid signature.");
  }
}

// Holds n valid items, each under its own key, with a random coefficient for each. Message i is i
// + 1 bytes of value i, so no two messages are equal and swapping parts between items matters.
struct BatchFixture {
  std::vector<BatchItem> items;
  std::vector<std::vector<uint8_t>> messages;
  std::vector<Scalar> coefficients;

  explicit BatchFixture(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      SigningKey sk = SigningKey::generate();
      messages.push_back(std::vector<uint8_t>(i + 1, static_cast<uint8_t>(i)));
      Signature sig = sign(sk, messages.back());
      items.push_back({sk.verifying_key(), sig, challenge(sig.R, sk.verifying_key(), messages.back())});
      std::array<uint8_t, 64> wide;
      os_random(wide);
      coefficients.push_back(Scalar::from_wide(wide));
    }
  }
};

TEST(Frost, BatchAcceptsValidSignaturesAndRefusesAnyBadOne) {
  BatchFixture f(5);
  EXPECT_NO_THROW(verify_batch(f.items, f.coefficients));

  struct Case {
    const char* name;
    std::function<void(std::vector<BatchItem>&)> spoil;
  };
  // Every change leaves well-formed points and scalars, so only the combined equation can refuse
  // it. Adding 1 to the z of item 4, for instance, moves the residual from the identity to −a_4·B.
  std::vector<Case> cases = {
      {"challenge over another message",
       [&](auto& it) { it[2].challenge = challenge(it[2].signature.R, it[2].key, f.messages[1]); }},
      {"z changed", [](auto& it) { it[4].signature.z = it[4].signature.z + Scalar::from_u64(1); }},
      {"signatures of two items exchanged",
       [](auto& it) { std::swap(it[0].signature, it[1].signature); }},
      {"key of another item", [](auto& it) { it[3].key = it[0].key; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils a fresh copy, so defects do not pile up from one case to the next.
    auto items = f.items;
    c.spoil(items);
    try {
      verify_batch(items, f.coefficients);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::InvalidSignature);
    }
  }
}

// Two bad signatures whose errors cancel in the plain sum are caught by the coefficients.
TEST(Frost, BatchCoefficientsStopCancellingErrors) {
  BatchFixture f(2);
  // The errors contribute −99·a_0·B and +99·a_1·B to the residual. With both coefficients 1 they
  // cancel; with random ones 99·(a_1 − a_0)·B remains, which is the identity only if the two
  // coefficients are equal.
  Scalar delta = Scalar::from_u64(99);
  f.items[0].signature.z = f.items[0].signature.z + delta;
  f.items[1].signature.z = f.items[1].signature.z - delta;
  std::vector<Scalar> ones(2, Scalar::from_u64(1));
  EXPECT_NO_THROW(verify_batch(f.items, ones));  // the weakness that random coefficients remove
  EXPECT_THROW(verify_batch(f.items, f.coefficients), Error);
}

// Residuals of the parts of a batch add up to the whole batch's, so a batch may be split.
TEST(Frost, BatchResidualsOfPartsAddUp) {
  BatchFixture f(6);
  // One defect falls in each half of the split at 3. Both partial residuals therefore differ from
  // the identity, and the sum below is more than identity plus identity: the whole should be
  // a_4·key_4 − 5·a_1·B.
  f.items[1].signature.z = f.items[1].signature.z + Scalar::from_u64(5);
  f.items[4].challenge = f.items[4].challenge + Scalar::from_u64(1);
  std::span<const BatchItem> items(f.items);
  std::span<const Scalar> a(f.coefficients);
  Point whole = batch_residual(items, a);
  EXPECT_FALSE(whole.is_identity());
  EXPECT_EQ(batch_residual(items.first(3), a.first(3)) + batch_residual(items.subspan(3), a.subspan(3)),
            whole);
  // The residual is the combined equation's: Σ a_i·R_i + Σ (a_i·c_i)·key_i − (Σ a_i·z_i)·B.
  Point rhs;
  // Rebuilds the residual with the plain Point operations, a separate path from the multi-scalar
  // multiplication under test.
  Scalar z_sum;
  for (size_t i = 0; i < items.size(); ++i) {
    rhs = rhs + a[i] * items[i].signature.R + (a[i] * items[i].challenge) * items[i].key.point();
    z_sum = z_sum + a[i] * items[i].signature.z;
  }
  EXPECT_EQ(whole, rhs - Point::base_mul(z_sum));
}

TEST(Frost, EmptyBatchFails) {
  try {
    // Both spans are empty, so their sizes agree and the refusal comes from the rule on empty
    // batches, not from the coefficient count.
    verify_batch({}, {});
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid signature.");
  }
}

}  // namespace
}  // namespace platform::frost
