/*
 * Checks how a seed gets into a wallet, what is derived from it and that it stays out of logs and
 * error texts. The wallet tests mostly store a seed through the fixture, then compare the wallet's
 * answers with values worked out beside it: a separate KeyChain for addresses, step-by-step BIP32
 * derivation for signing keys and plain BLAKE3 for the game key. The fixture holds one wallet at a
 * time over one directory, so a second open() closes the first and reads back what it stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lib/util/db/database.hpp"
#include "lib/wallet/bip32.hpp"
#include "lib/wallet/game_key.hpp"
#include "lib/wallet/state.hpp"
#include "lib/wallet/test_support.hpp"
#include "platform/bip39/bip39.hpp"
#include "platform/log/log.hpp"
#include "types/authorization.hpp"
#include "types/test_fixtures.hpp"

namespace halvern::wallet {
namespace {

using testing::error_kind;
using testing::seed_of;
using testing::WalletTest;

// The signing key of `index` derived step by step from the seed, without the wallet.
platform::frost::Scalar expected_scalar(std::span<const uint8_t> seed, std::initializer_list<uint32_t> path) {
  // Each child becomes the parent of the next step, so the order of `path` matters and an empty
  // path gives the master key.
  bip32::ExtendedPrivKey key = bip32::new_master_xpriv(seed);
  for (uint32_t step : path) key = bip32::derive_child(key, step);
  return key.scalar;
}

// OR-ed into a path step to make it hardened: 43 | H is the step usually written 43'.
constexpr uint32_t H = bip32::kHardened;

// The address book a wallet should hold right after taking `seed`: indices 0 to 499. It goes
// through KeyChain, so it checks which addresses are stored; the derivation itself is checked in
// SigningKeysFollowTheAccountPath.
std::set<Address> recovered_addresses(std::span<const uint8_t> seed) {
  KeyChain keys(seed);
  std::set<Address> out;
  for (uint32_t i = 0; i < kRecoveredAddresses; ++i) out.insert(keys.address(i));
  return out;
}

// The wallet returns an unordered set, which cannot be compared directly with the ordered one
// above.
std::set<Address> sorted(const std::unordered_set<Address>& addresses) { return {addresses.begin(), addresses.end()}; }

TEST_F(WalletTest, WithoutSeed) {
  Wallet& w = open();
  EXPECT_FALSE(w.has_seed());
  EXPECT_EQ(error_kind([&] { w.game_account_key(); }), Error::Kind::NoSeed);
  EXPECT_EQ(error_kind([&] { w.get_new_address(); }), Error::Kind::NoSeed);
  try {
    w.game_keypair();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "wallet does not have a seed (set with RPC `set-seed-from-mnemonic`)");
  }
}

TEST_F(WalletTest, SetSeedOnceThenOnlyTheSameSeed) {
  Wallet& w = open();
  const auto seed = seed_of(1), other = seed_of(2);
  w.set_seed(seed);
  EXPECT_TRUE(w.has_seed());
  EXPECT_EQ(sorted(w.get_addresses()), recovered_addresses(seed));
  // Setting the same seed again is accepted without effect, while a different one is refused and
  // leaves the address book as it was.
  EXPECT_NO_THROW(w.set_seed(seed));
  EXPECT_EQ(error_kind([&] { w.set_seed(other); }), Error::Kind::SeedAlreadyExists);
  EXPECT_EQ(sorted(w.get_addresses()), recovered_addresses(seed));
  EXPECT_EQ(w.get_num_addresses(), 500u);
}

TEST_F(WalletTest, ConcurrentFirstSeedsCannotBothWin) {
  for (int round = 0; round < 3; ++round) {
    // Each round needs a directory of its own, because a seed stored by the round before would
    // make both threads fail.
    Wallet w = Wallet::open(root_ / std::to_string(round));
    const std::array<std::array<uint8_t, 64>, 2> seeds = {seed_of(10), seed_of(11)};
    std::atomic<int> ready{0};
    std::array<std::optional<Error::Kind>, 2> failures;
    std::array<bool, 2> ok{};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t) {
      // `t` is captured by value since the loop variable changes while the threads run. Each
      // thread writes only its own slot of `ok` and `failures`, so these need no lock before the
      // join.
      threads.emplace_back([&, t] {
        // Both threads wait until the count reaches 2, so that the two set_seed calls start as
        // close together as possible.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        try {
          w.set_seed(seeds[t]);
          ok[t] = true;
        } catch (const Error& e) {
          failures[t] = e.kind();
        }
      });
    }
    for (auto& t : threads) t.join();
    // Equal flags would mean two winners or none. The assertion ends the test there, since the
    // choice of winner below needs exactly one flag set.
    ASSERT_NE(ok[0], ok[1]) << "exactly one first seed wins";
    const size_t winner = ok[0] ? 0 : 1;
    EXPECT_EQ(failures[1 - winner], Error::Kind::SeedAlreadyExists);
    EXPECT_EQ(sorted(w.get_addresses()), recovered_addresses(seeds[winner]));
  }
}

TEST_F(WalletTest, SeedFromMnemonic) {
  const std::string phrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  Wallet& w = open();
  try {
    // Only the last word differs from `phrase`, and it is itself a valid list word, so the
    // checksum is what rejects it.
    w.set_seed_from_mnemonic("legal winner thank year wave sausage worth useful legal winner thank thank");
    ADD_FAILURE() << "set";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::ParseMnemonic);
    EXPECT_EQ(platform::render_chain(e), "failed to parse mnemonic seed phrase: invalid checksum");
  }
  EXPECT_FALSE(w.has_seed());
  // The trailing newline must not matter: the expected seed below comes from the phrase without
  // it.
  w.set_seed_from_mnemonic(phrase + "\n");
  const auto seed = platform::bip39::Mnemonic::parse(phrase).to_seed();
  EXPECT_EQ(sorted(w.get_addresses()), recovered_addresses(seed.bytes()));
}

TEST_F(WalletTest, OverwriteSeedResetsBookAndOutputs) {
  Wallet& w = open_with_seed(1);
  // Brings the book to 501 addresses, so the count of 500 after the overwrite shows that the old
  // entries went.
  w.get_new_address();
  w.put_utxos({{testing::outpoint(1), testing::value_output(Address(), 5)},
               {testing::outpoint(2), testing::value_output(Address(), 6)}});
  // Spending output 1 moves it to `stxos` and leaves output 2 in `utxos`, so both databases have
  // something to clear.
  const std::pair<OutPoint, InPoint> spent[] = {{testing::outpoint(1), InPoint(halvern_types::transaction::InPointRegular{})}};
  w.spend_utxos(spent);

  const auto other = seed_of(2);
  w.overwrite_seed(other);
  EXPECT_TRUE(w.get_utxos().empty());
  {
    // Opening a typed database takes a write transaction, though this one only counts entries. The
    // block ends it before get_new_address below, because LMDB allows one writer at a time.
    auto txn = w.env().begin_write();
    EXPECT_EQ(txn.entries(StxosDb::create(txn, "stxos").raw()), 0u);
  }
  EXPECT_EQ(w.get_num_addresses(), 500u);
  EXPECT_EQ(sorted(w.get_addresses()), recovered_addresses(other));
  KeyChain keys(other);
  // Numbering restarts behind the recovered range: 0 to 499 are taken, so the next new addresses
  // are 500 and 501.
  EXPECT_EQ(w.get_new_address(), keys.address(500));
  EXPECT_EQ(w.get_new_address(), keys.address(501));
}

TEST_F(WalletTest, SigningKeysFollowTheAccountPath) {
  const auto seed = seed_of(7);
  Wallet& w = open_with_seed(7);
  {
    auto txn = w.env().begin_read();
    EXPECT_EQ(w.get_signing_key(txn, 0).scalar(), expected_scalar(seed, {43 | H, 1899 | H, 0 | H, 88 | H, 0 | H, 0}));
    // Bit 31 set: a hardened last step for index 5.
    const auto hardened = w.get_signing_key(txn, H + 5).scalar();
    EXPECT_EQ(hardened, expected_scalar(seed, {43 | H, 1899 | H, 0 | H, 88 | H, 0 | H, 5 | H}));
    // Indices 5 and H + 5 must give different keys; losing the top bit on the way would make them
    // equal.
    EXPECT_NE(hardened, w.get_signing_key(txn, 5).scalar());
  }
  // The verifying key of each index gives the address stored for it, across reopenings.
  const auto index_address = [&](Wallet& wallet, uint32_t i) {
    auto txn = wallet.env().begin_write();
    return *IndexToAddress::create(txn, "index_to_address").try_get(txn, i);
  };
  // Copied out before the reopening below, which destroys the wallet that `w` refers to.
  const Address a0 = index_address(w, 0);
  for (uint32_t i : {0u, 1u, 499u}) {
    auto txn = w.env().begin_read();
    EXPECT_EQ(halvern_types::authorization::get_address(w.get_signing_key(txn, i).verifying_key()), index_address(w, i));
  }
  Wallet& reopened = open();
  auto txn = reopened.env().begin_read();
  EXPECT_EQ(halvern_types::authorization::get_address(reopened.get_signing_key(txn, 0).verifying_key()), a0);
}

TEST_F(WalletTest, GameKeyIsStablePerSeed) {
  Wallet& w = open_with_seed(4);
  const AccountKey key = w.game_account_key();
  EXPECT_EQ(w.game_account_key(), key);
  EXPECT_EQ(w.game_keypair().xonly(), key);
  // Reopening shows that the key depends on the stored seed and not on state held in memory. `w`
  // must not be used after this.
  EXPECT_EQ(open().game_account_key(), key);
  const auto seed = seed_of(4);
  EXPECT_EQ(derive_game_keypair(seed).xonly(), key);
  // The first output of BLAKE3 derive-key over the seed is the secret.
  auto first = platform::blake3::Hasher::derive_key(kGameKeyContext);
  first.update(seed);
  EXPECT_EQ(quorvel_core::entry::KeyPair::from_secret(first.finalize())->xonly(), key);
}

TEST(GameKeyTest, InvalidSecretsAreRetriedWithZeroBytesAppended) {
  const auto seed = seed_of(4);
  std::vector<std::array<uint8_t, 32>> tried;
  auto pair = derive_game_keypair(seed, [&](const std::array<uint8_t, 32>& secret) {
    tried.push_back(secret);
    // The secret is recorded before the check, so the size is 1 and 2 for the refused attempts and
    // 3 for the accepted one.
    return tried.size() < 3 ? std::nullopt : quorvel_core::entry::KeyPair::from_secret(secret);
  });
  ASSERT_EQ(tried.size(), 3u);
  // Attempt n must hash the seed followed by n zero bytes: the seed alone, then one zero byte,
  // then two. Changing this rule would change the key of any seed whose first secret is invalid.
  for (size_t zeros = 0; zeros < 3; ++zeros) {
    auto h = platform::blake3::Hasher::derive_key(kGameKeyContext);
    h.update(seed);
    std::vector<uint8_t> padding(zeros, 0);
    h.update(padding);
    EXPECT_EQ(tried[zeros], h.finalize()) << zeros;
  }
  EXPECT_EQ(pair.xonly(), quorvel_core::entry::KeyPair::from_secret(tried[2])->xonly());
}

// Every event's message and fields, as text.
class CapturingSink : public platform::log::Sink {
 public:
  // Accepts all levels, so that a secret in a low-level debug event is caught too.
  bool enabled(platform::log::Level, std::string_view) const override { return true; }
  void write(const platform::log::Event& event) override {
    // Events may come from several threads; the lock keeps each event's line whole.
    std::lock_guard lock(mutex_);
    text_ += std::string(event.target) + " " + std::string(event.message);
    for (const auto& f : event.fields) text_ += " " + f.key + "=" + f.value;
    text_ += "\n";
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

TEST_F(WalletTest, NoSecretInLogsOrErrors) {
  const std::string phrase =
      "void come effort suffer camp survey warrior heavy shoot primary clutch crush open amazing screen "
      "patrol group space point ten exist slush involve unfold";
  auto sink = std::make_shared<CapturingSink>();
  // Installed before the wallet opens, so that events from opening and from setting the seed are
  // captured as well.
  platform::log::set_sink(sink);
  std::string seen;
  // Runs a step that may fail and keeps both texts of a wallet error, the rendered chain and the
  // debug string. Other exceptions pass through and fail the test.
  auto record = [&](auto&& f) {
    try {
      f();
    } catch (const Error& e) {
      seen += platform::render_chain(e) + "\n" + e.debug_string() + "\n";
    }
  };
  Wallet& w = open();
  w.set_seed_from_mnemonic(phrase);
  // These attempts hand over the phrase with a 25th word, its first 12 words and then another
  // seed, to a wallet that already has one. Error texts are most likely to quote their input here.
  record([&] { w.set_seed_from_mnemonic(phrase + " abandon"); });
  record([&] { w.set_seed_from_mnemonic("void come effort suffer camp survey warrior heavy shoot primary clutch crush"); });
  record([&] { w.set_seed(seed_of(1)); });
  const Address mine = w.get_new_address();
  w.put_utxos({{testing::outpoint(1), testing::value_output(mine, 1000)}});
  // The accumulator receives the hash of the same outpoint and output that the wallet was given,
  // so both agree on what can be spent.
  halvern_types::AccumulatorDiff diff;
  diff.insert(halvern_types::transaction::output::node_hash(
      halvern_types::transaction::output::Pointed<Output>{testing::outpoint(1), testing::value_output(mine, 1000)}));
  Accumulator accumulator;
  accumulator.apply_diff(std::move(diff));
  auto tx = w.create_withdrawal(accumulator, halvern_types::util::BitcoinAddress::placeholder(), 100, 10, 10);
  record([&] { w.authorize(platform::frost::os_random, tx); });
  // Asks for 1,000,000 when the wallet was only ever given 1000, to record the text of a failed
  // spend.
  record([&] { w.create_transaction(accumulator, mine, 1'000'000, 0); });
  platform::log::set_sink(nullptr);
  seen += sink->text();

  ASSERT_NE(sink->text().find("Creating withdrawal"), std::string::npos);  // the sink saw the wallet's events
  const auto seed = platform::bip39::Mnemonic::parse(phrase).to_seed();
  const std::string seed_hex = halvern_types::testing::hex(seed.bytes());
  // Sixteen hex digits are the first 8 bytes of the seed, so a shortened dump is found as well as
  // a full one.
  EXPECT_EQ(seen.find(seed_hex.substr(0, 16)), std::string::npos);
  size_t start = 0;
  while (start < phrase.size()) {
    size_t end = phrase.find(' ', start);
    // The last word has no space after it; ending it at the phrase's size makes `start` pass the
    // end and stops the loop.
    if (end == std::string::npos) end = phrase.size();
    const std::string word = phrase.substr(start, end - start);
    // Short words could occur in any text; the distinctive ones must not.
    if (word.size() >= 5) {
      EXPECT_EQ(seen.find(word), std::string::npos) << word << "\n" << seen;
    }
    start = end + 1;
  }
}

}  // namespace
}  // namespace halvern::wallet
