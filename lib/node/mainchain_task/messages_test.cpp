// The progress writer's table, request equality, and the error answer's text and cause.
#include <gtest/gtest.h>

#include <unordered_set>

#include "lib/node/mainchain_task/messages.hpp"

namespace halvern::node::mainchain_task {
namespace {

using error::mainchain_task::RequestAncestorInfos;

// Runs one writer through the phases in turn, so each check also shows that nothing leaks from the
// phase before.
TEST(SyncProgressTest, EachOperationWritesItsRow) {
  auto shared = std::make_shared<SharedProgress>();
  SyncProgress progress(shared);
  EXPECT_EQ(shared->get(), MainchainSyncProgress{});
  progress.fetched_headers(100, std::nullopt);
  EXPECT_EQ(shared->get(), (MainchainSyncProgress{MainchainSyncPhase::Headers, 100, 100, 100}));
  progress.fetched_headers(100, 40);
  EXPECT_EQ(shared->get(), (MainchainSyncProgress{MainchainSyncPhase::Headers, 60, 100, 100}));
  progress.start_writing(100, 5);
  // Three single steps give 3 of 5; phase, total and tip height stay as start_writing set them.
  for (int i = 0; i < 3; ++i) progress.wrote_headers(1);
  EXPECT_EQ(shared->get(), (MainchainSyncProgress{MainchainSyncPhase::Writing, 3, 5, 100}));
  // Starting the phase resets done from 3 to 0, so adding 8 gives 8 and not 11.
  progress.start_state(7, 8);
  progress.wrote_headers(8);
  EXPECT_EQ(shared->get(), (MainchainSyncProgress{MainchainSyncPhase::State, 8, 8, 7}));
  progress.set_idle();
  EXPECT_EQ(shared->get(), MainchainSyncProgress{});
}

// Merging needs both the hash and operator== to agree: a twice and b once leave two entries.
TEST(RequestTest, EqualRequestsMerge) {
  MainBlockHash a(std::array<uint8_t, 32>{1}), b(std::array<uint8_t, 32>{2});
  std::unordered_set<Request> set{Request(AncestorInfosRequest{a}), Request(AncestorInfosRequest{a}),
                                  Request(AncestorInfosRequest{b})};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ResponseErrorTest, ShowsTheFetchErrorAndKeepsItsCause) {
  std::exception_ptr fetch;
  try {
    try {
      throw platform::Error("MDB_MAP_FULL");
    } catch (const platform::Error&) {
      // Has to run inside the handler, because std::throw_with_nested attaches the exception being
      // handled as the cause.
      std::throw_with_nested(RequestAncestorInfos::db_write());
    }
  } catch (const RequestAncestorInfos&) {
    // The exception_ptr keeps the error and its nested cause alive after the handler ends.
    fetch = std::current_exception();
  }
  error::mainchain_task::Response response(fetch);
  EXPECT_EQ(response.text(), "Database write error");
  EXPECT_EQ(response.kind(), RequestAncestorInfos::Kind::DbWrite);
  // text() gives the outer message alone, while the rendered chain appends the nested cause after
  // a colon.
  EXPECT_EQ(platform::render_chain(response.cause()), "Database write error: MDB_MAP_FULL");
  EXPECT_EQ(response.debug_string(), "Response(DbWrite(\"MDB_MAP_FULL\"))");
  EXPECT_EQ(Event(Response(AncestorInfosResponse{MainBlockHash(), true})).debug_string(),
            "Response(AncestorInfos(" + MainBlockHash().to_string() + ", true))");
}

}  // namespace
}  // namespace halvern::node::mainchain_task
