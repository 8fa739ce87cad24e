/*
 * Checks the texts, kinds and debug forms of the application errors, and how lower errors are
 * converted. The first test calls the factories directly and compares the results with a table.
 * The second throws lower errors, lets rethrow_as_app_error convert them inside a catch block and
 * looks at the kind or the rendered chain, which shows whether the cause is still attached.
 */
#include "app/app/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "lib/node/error.hpp"
#include "lib/wallet/error.hpp"
#include "platform/async/time.hpp"
#include "platform/error/error.hpp"

namespace quorvel_node::app {
namespace {

// Throws `outer` nested over `inner`, catches it and renders the chain.
template <class Inner>
std::string chain(const Error& outer, const Inner& inner) {
  // std::throw_with_nested picks up the exception being handled, so `inner` has to be thrown and
  // caught first. The outer try then catches the combined exception.
  try {
    try {
      throw inner;
    } catch (...) {
      std::throw_with_nested(outer);
    }
  } catch (const std::exception& e) {
    return platform::render_chain(e);
  }
}

TEST(AppError, TextsOfTheVariants) {
  const std::runtime_error cause("disk full");
  struct Case {
    Error error;
    Error::Kind kind;
    std::string text;
  };
  platform::bitcoin::BlockHash hash;
  {
    // Only the two end bytes are set, and to different values, so a wrong byte order shows. The
    // last byte 0x01 is printed first, then 30 zero bytes as 60 digits, then 0xab from the front.
    std::array<std::uint8_t, 32> bytes{};
    bytes[0] = 0xab;
    bytes[31] = 0x01;
    hash = platform::bitcoin::BlockHash(bytes);
  }
  const Case cases[] = {
      {Error::vesk_mainchain(cause), Error::Kind::VeskMainchain, "VESK mainchain proto error"},
      {Error::io(cause), Error::Kind::Io, "io error"},
      {Error::miner(cause), Error::Kind::Miner, "miner error"},
      {Error::node(cause), Error::Kind::Node, "node error"},
      {Error::wallet(cause), Error::Kind::Wallet, "wallet error"},
      {Error::game("the game is off"), Error::Kind::Game, "the game is off"},
      {Error::no_vesk_mainchain_wallet_client(), Error::Kind::NoVeskMainchainWalletClient,
       "No VESK mainchain wallet client"},
      // The hash as the mainchain shows it: its last byte first.
      {Error::request_mainchain_ancestor_infos(hash), Error::Kind::RequestMainchainAncestorInfos,
       "Failed to request mainchain ancestor info for 01" + std::string(60, '0') + "ab"},
      {Error::utreexo(std::runtime_error("utreexo error (x)")), Error::Kind::Utreexo, "utreexo error (x)"},
      {Error::compute_merkle_root(std::runtime_error("bad root")), Error::Kind::ComputeMerkleRoot, "bad root"},
      {Error::no_block_produced("the enforcer ended the event stream {x}"), Error::Kind::NoBlockProduced,
       "no block was produced: the enforcer ended the event stream {x}"},
  };
  for (const auto& c : cases) {
    // The streamed text names the row when a check in this loop fails.
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.what(), c.text);
  }
  EXPECT_EQ(Error::request_mainchain_ancestor_infos(hash).debug_string(),
            "RequestMainchainAncestorInfos { block_hash: 01" + std::string(60, '0') + "ab }");
  EXPECT_EQ(Error::game("no").debug_string(), "Game(\"no\")");
}

TEST(AppError, LowerErrorsBecomeTheirVariantWithTheirChain) {
  // The `auto` parameter keeps the concrete type of the error. A std::exception parameter would
  // slice it, and the conversion, which goes by type, would no longer recognise it.
  auto convert = [](auto thrown) -> std::pair<Error::Kind, std::string> {
    try {
      try {
        throw thrown;
      } catch (...) {
        rethrow_as_app_error();
      }
    } catch (const Error& e) {
      return {e.kind(), platform::render_chain(e)};
    }
    // Not reached, since rethrow_as_app_error does not return; it only ends the lambda with a
    // value.
    return {};
  };
  EXPECT_EQ(convert(halvern::wallet::Error::no_seed()).first, Error::Kind::Wallet);
  EXPECT_EQ(convert(halvern::wallet::Error::no_seed()).second,
            std::string("wallet error: ") + halvern::wallet::Error::no_seed().what());
  EXPECT_EQ(convert(halvern::node::error::Error::send_mainchain_task_request()).first, Error::Kind::Node);
  // The part before the colon is the fixed text of the kind, the part after it comes from the
  // nested TimedOut.
  EXPECT_EQ(convert(platform::async::TimedOut()).second, "VESK mainchain proto error: deadline has elapsed");
  // An application error passes unchanged.
  EXPECT_EQ(convert(Error::no_vesk_mainchain_wallet_client()).second, "No VESK mainchain wallet client");
  // The error is given twice for two purposes: the factory uses the first for the debug string,
  // and the second is the one thrown and nested, which puts "x" into the chain.
  EXPECT_EQ(chain(Error::node(std::runtime_error("x")), std::runtime_error("x")), "node error: x");
}

}  // namespace
}  // namespace quorvel_node::app
