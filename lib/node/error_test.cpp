/*
 * Checks how failures of the lower layers turn into the node's Error: its kind, its text and the
 * chain rendered from its nested causes. Most tests throw a lower error, capture the result with
 * `thrown`, read the kind through `head` and compare the output of `platform::render_chain`.
 * Expected chains are mostly put together from the lower errors' own texts, so what is pinned down
 * is the layering: which prefix is added, which layers stay invisible and that no cause is lost or
 * repeated.
 */
#include "lib/node/error.hpp"

#include <gtest/gtest.h>

#include "lib/archive/error.hpp"
#include "lib/game/progression.hpp"
#include "lib/mempool/error.hpp"
#include "lib/net/error.hpp"
#include "lib/node/error/mainchain_task.hpp"
#include "lib/node/error/net_task.hpp"
#include "lib/state/error.hpp"
#include "lib/util/db/error.hpp"
#include "platform/error/nest.hpp"
#include "lib/util/db/temp_env.hpp"
#include "types/error.hpp"

namespace halvern::node::error {
namespace {

using halvern_types::hashes::Hash;
using Kind = Error::Kind;

// Runs `f` and returns what it threw.
template <class F>
std::exception_ptr thrown(F f) {
  // A null result means that `f` threw nothing. `head` must not be given one, since it rethrows
  // the pointer at once.
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The node error at the head of `e`.
const Error& head(const std::exception_ptr& e, std::optional<Error>& keep) {
  // The caught error is copied into `keep`, so the returned reference does not depend on the
  // exception object but on `keep`, which the caller must hold on to. A second call with the same
  // `keep` replaces the earlier error. An exception of another type escapes from here and fails
  // the test.
  try {
    std::rethrow_exception(e);
  } catch (const Error& error) {
    keep.emplace(error);
  }
  return *keep;
}

// A typed-database failure with an LMDB failure below it, as a store reports it.
std::exception_ptr db_failure(const util::db::testing::TempEnv& temp) {
  // The write transaction is there to obtain a database handle for the error to describe; it is
  // never committed here.
  auto txn = temp.env().begin_write();
  const platform::lmdb::Database db = txn.create_db("probe");
  const uint8_t key[] = {0xaa};
  return thrown([&] {
    try {
      // The LMDB error is thrown by hand rather than provoked, and wrapped while it is being
      // handled, so that it becomes the cause of the typed read error.
      throw platform::lmdb::Error(-30796);  // a page-level failure
    } catch (...) {
      util::db::throw_wrapped(util::db::Error::read(db, key));
    }
  });
}

// A lower layer's failure and the node error it must become: its kind and its rendered chain.
struct Conversion {
  const char* name;
  std::function<void()> lower;
  Kind kind;
  std::string chain;
};

// Converts `c.lower`'s failure, checks the kind and chain of the result, and returns it.
std::exception_ptr check_conversion(const Conversion& c) {
  // `converted` runs the lower call and lets the node error out in place of what the call threw.
  // Both checks below are EXPECT, so a wrong kind does not hide a wrong chain.
  const std::exception_ptr e = thrown([&] { converted(c.lower); });
  std::optional<Error> keep;
  EXPECT_EQ(head(e, keep).kind(), c.kind);
  EXPECT_EQ(platform::render_chain(e), c.chain);
  return e;
}

TEST(NodeErrorTest, FixedTexts) {
  const BlockHash block{Hash{0xab, 0x01}};
  const struct {
    Error error;
    std::string text;
  } cases[] = {
      {Error::not_in_current_chain(block), "block " + block.to_string() + " is not in the current chain"},
      {Error::utreexo(""), "Utreexo error: "},
      {Error::utreexo("leaf missing"), "Utreexo error: leaf missing"},
      {Error::peer_info_rx_closed(), "peer info stream closed"},
      {Error::receive_mainchain_task_response(), "Receive mainchain task response cancelled"},
      {Error::send_mainchain_task_request(), "Send mainchain task request failed"},
      {Error::over(Kind::DbEnv), "Database env error"},
      {Error::over(Kind::DbWrite), "Database write error"},
      {Error::over(Kind::Io), "I/O error"},
      {Error::over(Kind::MainchainAncestors), "error requesting mainchain ancestors"},
      {Error::over(Kind::Net), "net error"},
      {Error::over(Kind::NetTask), "net task error"},
      {Error::over(Kind::VeskMainchain), "VESK mainchain proto error"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
  EXPECT_EQ(block.to_string().size(), 64u);
  EXPECT_EQ(Error::not_in_current_chain(block).block_hash(), block);
  // Three shapes of debug text are covered here: named fields for a kind with a block hash, the
  // bare name for a kind without data, and the name with its text in parentheses.
  EXPECT_EQ(Error::not_in_current_chain(block).debug_string(),
            "NotInCurrentChain { block_hash: " + block.to_string() + " }");
  EXPECT_EQ(Error::peer_info_rx_closed().debug_string(), "PeerInfoRxClosed");
  EXPECT_EQ(Error::utreexo("x").debug_string(), "Utreexo(x)");
}

TEST(NodeErrorTest, KindsBuiltTheWrongWayAreInvariantFailures) {
  // Each of these kinds is asked for through the wrong factory: `over` has no way to receive an
  // inner text or a block hash, and State puts its own prefix before the cause instead of being
  // transparent.
  EXPECT_THROW(Error::over(Kind::Db), platform::Fatal);
  EXPECT_THROW(Error::over(Kind::NotInCurrentChain), platform::Fatal);
  EXPECT_THROW(Error::transparent(Kind::State, std::runtime_error("x")), platform::Fatal);
}

TEST(NodeErrorTest, LowerErrorsConvertWithTheirWholeChain) {
  util::db::testing::TempEnv temp;
  const std::exception_ptr db = db_failure(temp);
  const std::string db_chain = platform::render_chain(db);
  // Without a cause in this chain, the transparent case below could pass even if the conversion
  // dropped causes, so the test stops here.
  ASSERT_NE(db_chain.find(": "), std::string::npos) << "the database error has a cause";

  // The expected chains start with the node's own prefix, except the last: Db is transparent, so
  // its chain must equal the database error's chain with nothing in front.
  const Conversion cases[] = {
      {"archive", [] { throw archive::Error::no_body(BlockHash{Hash{7}}); }, Kind::Archive,
       "archive error: " + archive::Error::no_body(BlockHash{Hash{7}}).text()},
      {"state", [] { throw state::Error(state::Error::Kind::NoTip); }, Kind::State, "state error: no tip"},
      {"mempool", [] { throw mempool::Error(mempool::Error::Kind::UtxoDoubleSpent); }, Kind::MemPool,
       "mempool error: " + mempool::Error(mempool::Error::Kind::UtxoDoubleSpent).text()},
      {"peer network", [] { throw net::error::Error::configure_client(); }, Kind::Net,
       "net error: " + net::error::Error::configure_client().text()},
      {"net task", [] { throw net_task::Error(net_task::Error::Kind::SendNewTipReady); }, Kind::NetTask,
       "net task error: Send new tip ready failed"},
      {"typed database (transparent)", [&] { std::rethrow_exception(db); }, Kind::Db, db_chain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check_conversion(c);
  }
  // A node error passes unchanged.
  const std::exception_ptr same = thrown([] { converted([] { throw Error::peer_info_rx_closed(); }); });
  EXPECT_EQ(platform::render_chain(same), "peer info stream closed");
}

TEST(NodeErrorTest, GameProgressionErrorLeavesNoLayerOfItsOwn) {
  util::db::testing::TempEnv temp;
  const std::exception_ptr db = db_failure(temp);
  // The progression wraps the store's error the way its own code does.
  const auto advance_over = [](auto lower) {
    // Captures `lower` by value, because the returned function is stored in a case and runs long
    // after the argument is gone.
    return [lower] {
      try {
        lower();
      } catch (const archive::Error& e) {
        platform::rethrow_transparent(game::AdvanceError(e));
      } catch (const state::Error& e) {
        platform::rethrow_transparent(game::AdvanceError(e));
      }
    };
  };
  // A state error that is itself transparent over the database failure. With the progression's
  // layer on top, two layers must vanish from the text while the database error's cause stays.
  const auto state_db = [&] {
    try {
      std::rethrow_exception(db);
    } catch (const std::exception& e) {
      platform::rethrow_transparent(state::Error::transparent(state::Error::Kind::Db, e));
    }
  };
  // None of the expected chains mentions the progression. In the second case "state error: " is
  // followed directly by the database chain, which must appear once.
  const Conversion cases[] = {
      {"state", advance_over([] { throw state::Error(state::Error::Kind::GameHashMismatch); }), Kind::State,
       "state error: " + state::Error(state::Error::Kind::GameHashMismatch).text()},
      {"transparent state error over a cause", advance_over(state_db), Kind::State,
       "state error: " + platform::render_chain(db)},
      {"archive", advance_over([] { throw archive::Error::no_body(BlockHash{Hash{9}}); }), Kind::Archive,
       "archive error: " + archive::Error::no_body(BlockHash{Hash{9}}).text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::exception_ptr e = check_conversion(c);
    // The next link is the store's own error, catchable as such.
    std::exception_ptr below;
    try {
      std::rethrow_exception(e);
    } catch (const std::nested_exception& n) {
      below = n.nested_ptr();
    }
    // Has to stop the test, since rethrowing a null pointer below is undefined.
    ASSERT_TRUE(below);
    // The rendered text alone cannot show which type lies below, as a transparent layer prints the
    // same. Catching by type does, and the kind check ties the type found to the case at hand.
    try {
      std::rethrow_exception(below);
    } catch (const game::AdvanceError&) {
      ADD_FAILURE() << "the progression's layer stayed";
    } catch (const archive::Error&) {
      EXPECT_EQ(c.kind, Kind::Archive);
    } catch (const state::Error&) {
      EXPECT_EQ(c.kind, Kind::State);
    }
  }
}

TEST(NodeErrorTest, AFailedAncestryFetchShowsTheFetchErrorOnceWithItsCauses) {
  // The fetch error as the mainchain task keeps it: nested over the enforcer's failure.
  const std::exception_ptr fetch = thrown([] {
    try {
      throw std::runtime_error("enforcer unreachable");
    } catch (...) {
      // Called while the runtime_error is being handled, which makes it the cause of the fetch
      // error.
      std::throw_with_nested(mainchain_task::RequestAncestorInfos::mainchain());
    }
  });
  const mainchain_task::Response response(fetch);
  const std::exception_ptr e = thrown([&] { throw_mainchain_ancestors(response); });
  std::optional<Error> keep;
  EXPECT_EQ(head(e, keep).kind(), Kind::MainchainAncestors);
  // Equality with the whole fetch chain after one prefix rules out a repeated fetch text. The
  // search below is still needed: had `fetch` lost its own cause, both sides here would lack it
  // alike.
  EXPECT_EQ(platform::render_chain(e), "error requesting mainchain ancestors: " + platform::render_chain(fetch));
  EXPECT_NE(platform::render_chain(e).find("enforcer unreachable"), std::string::npos);
}

TEST(NodeErrorTest, AFailedBlockEventShowsItsErrorOnceWithItsCause) {
  // As the mainchain task converts a failed block event: its transparent run error over it.
  const std::exception_ptr e = thrown([] {
    try {
      platform::throw_nested_over(mainchain_task::HandleBlockEvent::send_event(), mainchain_task::EventQueueClosed());
    } catch (...) {
      // Converts inside the handler, so the event queue's closure is still reachable as the cause
      // of the new error.
      platform::rethrow_converted<mainchain_task::HandleBlockEvent>(mainchain_task::Error::handle_block_event);
    }
  });
  try {
    std::rethrow_exception(e);
  } catch (const mainchain_task::Error& error) {
    EXPECT_EQ(error.kind(), mainchain_task::Error::Kind::HandleBlockEvent);
  }
  // Two links only: the run error adds no text of its own, though the handler above proves that
  // its type is the one thrown.
  EXPECT_EQ(platform::render_chain(e),
            mainchain_task::HandleBlockEvent::send_event().text() + ": " + mainchain_task::EventQueueClosed().text());
}

TEST(NodeErrorTest, CallSitesNameTheirVariant) {
  // An LMDB failure does not by itself say which node variant it belongs to, so the call site
  // passes a factory that picks DbEnv.
  const std::exception_ptr e = thrown([] {
    platform::converted<platform::lmdb::Error>([] { throw platform::lmdb::Error(-30791); },
                                               [] { return Error::over(Kind::DbEnv); });
  });
  std::optional<Error> keep;
  EXPECT_EQ(head(e, keep).kind(), Kind::DbEnv);
  EXPECT_EQ(platform::render_chain(e), "Database env error: " + platform::lmdb::Error(-30791).text());
  // An amount error converts transparently.
  const std::exception_ptr amount = thrown([] {
    try {
      throw halvern_types::error::AmountOverflow();
    } catch (const std::exception& inner) {
      platform::rethrow_transparent(Error::transparent(Kind::AmountOverflow, inner));
    }
  });
  EXPECT_EQ(platform::render_chain(amount), "Bitcoin amount overflow");
  // Reuses `keep`, which replaces the DbEnv error read earlier. The debug text names the variant,
  // which the transparent chain above does not show.
  EXPECT_EQ(head(amount, keep).debug_string(), "AmountOverflow(Bitcoin amount overflow)");
}

}  // namespace
}  // namespace halvern::node::error
