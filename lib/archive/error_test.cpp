/*
 * Pins the exact texts of the archive's and the side tips' errors and the way transparent wrappers
 * render in a cause chain. The first two tests compare tables of errors with literal messages. The
 * last one raises a storage error in a scratch database, records its chain as the reference, and
 * then wraps the same failure in more and more layers, expecting a transparent layer to add no
 * text.
 */
#include "lib/archive/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/archive/side_tips/error.hpp"
#include "lib/archive/test_support.hpp"
#include "lib/util/db/error.hpp"

namespace halvern::archive {
namespace {

using testing::chain_of;
using testing::main_hash;
using testing::side_hash;
namespace st = side_tips::error;

// Covers each archive kind except `Db` and `SideTips`, which have no text of their own and are
// checked through their chains in `TransparentChains`. A new kind needs a row here.
TEST(ArchiveError, DisplayTexts) {
  const BlockHash s = side_hash(0xab);
  const std::string s_hex = s.to_string();
  const MainBlockHash m = main_hash(1);
  // Mainchain hashes show reversed: the last stored byte (0xee) first.
  const std::string m_hex = m.to_string();
  // The expected texts below come from the same `to_string` as the errors, so they would match in
  // either byte order; only this check pins the reversal.
  ASSERT_EQ(m_hex.substr(0, 2), "ee");
  const struct {
    Error error;
    std::string text;
  } cases[] = {
      {Error::db_env(), "Database env error"},
      {Error::db_write(), "Database write error"},
      {Error::incompatible_version({0, 17, 2}, "/data/data.mdb"),
       "Incompatible DB version (0.17.2). Please clear the DB (`/data/data.mdb`) and re-sync"},
      {Error::invalid_merkle_root(), "invalid merkle root"},
      {Error::invalid_prev_side_hash(), "invalid previous side hash"},
      {Error::no_accumulator(s), "no accumulator for block " + s_hex},
      {Error::no_ancestor(s, 7), "no ancestor with depth 7 for block " + s_hex},
      {Error::no_main_ancestor(m, 9), "no mainchain ancestor with depth 9 for block " + m_hex},
      {Error::no_block_hash(s), "unknown block hash: " + s_hex},
      {Error::no_bmm_result(s), "no BMM result with block " + s_hex},
      {Error::no_body(s), "no block body with hash " + s_hex},
      {Error::no_deposits_info(m), "no deposits info for block " + m_hex},
      {Error::no_header(s), "no header with hash " + s_hex},
      {Error::no_height(s), "no height info for block hash " + s_hex},
      {Error::no_main_block_hash(m), "unknown mainchain block hash: " + m_hex},
      {Error::no_main_game_data(m), "no L1 game data for block hash " + m_hex},
      {Error::fetch_main_game_data(m), "cannot read L1 block " + m_hex + " for the game"},
      {Error::no_main_block_info(m), "no mainchain block info for block hash " + m_hex},
      {Error::no_main_header_info(m), "no mainchain header info for block hash " + m_hex},
      {Error::no_main_height(m), "no height info for mainchain block hash " + m_hex},
      {Error::conflicting_body(s), "a different body is already stored for block " + s_hex},
  };
  // Compares `text()`, the error's own message, without any cause.
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// The side tips' errors are of several unrelated-looking types, so a row holds the finished text
// instead of the error itself.
TEST(SideTipsError, DisplayTexts) {
  const BlockHash s = side_hash(0x01);
  const MainBlockHash m = main_hash(2);
  const struct {
    std::string actual;
    std::string expected;
  } cases[] = {
      {st::Error::connect_mainchain_tip(m).text(),
       "failed to connect mainchain tip (" + m.to_string() + ")"},
      {st::Error::connect_sidechain_tip().text(), "failed to connect sidechain tip"},
      {st::Error::create().text(), "failed to create dbs"},
      {st::Error::disconnect_mainchain_tip().text(), "failed to disconnect mainchain tip"},
      {st::Error::disconnect_sidechain_tip().text(), "failed to disconnect sidechain tip"},
      {st::ConnectMainchainTip::invalid_mainchain_parent(m).text(),
       "invalid mainchain parent, expected (" + m.to_string() + ")"},
      // The expected height is the tip's height plus one.
      {st::ConnectMainchainTip::invalid_tip_height(11).text(),
       "invalid mainchain tip height, expected (11)"},
      {st::ConnectMainchainTip::missing_sidechain_parent(s).text(),
       "missing sidechain parent (" + s.to_string() + ")"},
      {st::ConnectSidechainTip::missing_sidechain_parent(s).text(),
       "missing sidechain parent (" + s.to_string() + ")"},
      {st::DisconnectMainchainTip::invalid_mainchain_parent(m).text(),
       "invalid mainchain parent, expected (" + m.to_string() + ")"},
      // Shows the tip's height followed by " - 1", not the parent's height.
      {st::DisconnectMainchainTip::invalid_mainchain_parent_height(10).text(),
       "invalid mainchain parent height, expected (10 - 1)"},
      {st::DisconnectMainchainTip::missing_sidechain_tip(s).text(),
       "missing sidechain tip (" + s.to_string() + ")"},
      {st::DisconnectMainchainTip::no_mainchain_tip().text(), "no mainchain tip to disconnect"},
      {st::MissingSidechainParent(s).text(), "missing sidechain parent (" + s.to_string() + ")"},
      {st::MissingSidechainTip(s).text(), "missing sidechain tip (" + s.to_string() + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Supplies the database environment in which the storage error is raised; the write transaction
// below comes from it.
class TransparentChains : public testing::ArchiveTest {};

// Transparent wrappers show the held error's text once, then its cause: whether they wrap a
// storage error directly or another transparent wrapper of one.
TEST_F(TransparentChains, ShowTheHeldErrorOnce) {
  auto txn = write();
  auto db = txn.create_db("scratch");
  // Serves as both key and value of the failed write; nothing is actually stored, since the
  // failure is thrown by hand.
  const std::vector<uint8_t> key{1};
  const auto storage = [&] {
    try {
      throw platform::lmdb::Error(platform::lmdb::Error::kMapFull);
    } catch (...) {
      // Called inside the handler, while the LMDB error is the current exception, so that it can
      // become the storage error's cause.
      util::db::throw_wrapped(util::db::Error::write(db, key, key));
    }
  };
  const std::string storage_chain = chain_of(storage);
  // The reference must hold at least two texts joined by ": ". With a single one, the comparisons
  // below would pass even if a wrapper lost the cause.
  ASSERT_NE(storage_chain.find(": "), std::string::npos);

  // Archive Db over the storage error.
  EXPECT_EQ(chain_of([&] {
              try {
                storage();
              } catch (const util::db::Error& e) {
                // Must run inside the handler, where the storage error is still current. If the
                // wrapper counted as a level of its own, the storage text would appear twice.
                error::rethrow_transparent(Error::db(e));
              }
            }),
            storage_chain);

  // Archive SideTips over the side tips' Db over the storage error.
  auto side_tips_db = [&] {
    try {
      try {
        storage();
      } catch (const util::db::Error& e) {
        // This leaves the inner `try` as a side tips error, which the outer handler catches and
        // wraps again. Two transparent layers now sit over the storage error, and the chain must
        // still equal the reference.
        error::rethrow_transparent(st::Error::db(e));
      }
    } catch (const st::Error& e) {
      error::rethrow_transparent(Error::side_tips(e));
    }
  };
  EXPECT_EQ(chain_of(side_tips_db), storage_chain);
  // Runs the lambda a second time to get at the error itself. The chain cannot show which archive
  // kind was thrown, because `Db` and `SideTips` over the same failure read alike.
  auto caught = testing::error_of(side_tips_db);
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->kind(), Error::Kind::SideTips);

  // "failed to connect sidechain tip", then the storage error's text, then LMDB's own text.
  EXPECT_EQ(chain_of([&] {
              try {
                try {
                  try {
                    storage();
                  } catch (const util::db::Error& e) {
                    // Transparent as well, so this layer adds no text although it records `DbPut`
                    // as its kind.
                    error::rethrow_transparent(
                        st::ConnectSidechainTip::storage(st::ConnectSidechainTip::Kind::DbPut, e));
                  }
                } catch (const st::ConnectSidechainTip&) {
                  // The one layer here with its own text, hence the single prefix in the expected
                  // chain. `std::throw_with_nested` captures the exception being handled, so it
                  // has to stay in this handler. What it throws derives from the side tips' error,
                  // which lets the next handler catch it by reference.
                  std::throw_with_nested(st::Error::connect_sidechain_tip());
                }
              } catch (const st::Error& e) {
                // Shows the text of the error it holds, "failed to connect sidechain tip", and the
                // chain goes on with that error's cause, not with the error again.
                error::rethrow_transparent(Error::side_tips(e));
              }
            }),
            "failed to connect sidechain tip: " + storage_chain);
}

}  // namespace
}  // namespace halvern::archive
