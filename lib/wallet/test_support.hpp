// Test support for the wallet: a wallet in a fresh temporary directory, fixed seeds, and
// outputs to fill it with.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/wallet/wallet.hpp"
#include "platform/error/error.hpp"

namespace halvern::wallet::testing {

inline std::array<uint8_t, 64> seed_of(uint8_t b) {
  std::array<uint8_t, 64> seed;
  seed.fill(b);
  return seed;
}

inline Address filled_address(uint8_t b) {
  Address::Bytes bytes;
  bytes.fill(b);
  return Address(bytes);
}

inline OutPoint outpoint(uint8_t b, uint32_t vout = 0) {
  halvern_types::hashes::Txid txid;
  std::array<uint8_t, 32> bytes;
  bytes.fill(b);
  txid = halvern_types::hashes::Txid(bytes);
  return OutPoint(halvern_types::transaction::outpoint::Regular{txid, vout});
}

inline Output value_output(const Address& address, Amount value) {
  return Output{address, halvern_types::transaction::output::content::Content(value)};
}

inline Output withdrawal_output(const Address& address, Amount value, Amount main_fee) {
  namespace content = halvern_types::transaction::output::content;
  return Output{address, content::Content(content::Withdrawal{value, main_fee, content::Withdrawal{}.main_address})};
}

// The error kind `f` throws; fails the test when it throws something else or nothing.
template <class F>
std::optional<Error::Kind> error_kind(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no wallet error";
  return std::nullopt;
}

// A fresh temporary directory; the wallet lives in its "wallet.mdb".
class WalletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-wallet-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    wallet_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path path() const { return root_ / "wallet.mdb"; }
  // Opens (or reopens) the wallet.
  Wallet& open() {
    wallet_.reset();
    wallet_.emplace(Wallet::open(path()));
    return *wallet_;
  }
  // A wallet with the seed of byte `b`.
  Wallet& open_with_seed(uint8_t b = 7) {
    Wallet& w = open();
    auto seed = seed_of(b);
    w.set_seed(seed);
    return w;
  }

  std::filesystem::path root_;
  std::optional<Wallet> wallet_;
};

}  // namespace halvern::wallet::testing
