/*
 * Pins the exact debug text of the messages exchanged between the net task and a connection task.
 * Shared ids, hashes and their expected renderings are built first, then a table pairs each
 * message's actual text with the expected one. The strings are compared whole, so a renamed or
 * reordered field in a nested type fails here too.
 */
#include "lib/net/peer/info.hpp"

#include <gtest/gtest.h>

#include "platform/record/debug.hpp"
#include "types/test_fixtures.hpp"

namespace halvern::net::peer {
namespace {

using halvern_types::net::peer::Ipv4;
using halvern_types::net::peer::SocketAddr;
using halvern_types::testing::filled32;
using halvern_types::testing::repeat;
using platform::record::debug_string;

// "outer" caused by "inner".
std::exception_ptr outer_caused_by_inner() {
  try {
    try {
      throw platform::Error("inner");
    } catch (...) {
      // Captures the exception being handled as the nested cause, so this must run inside the
      // handler for "inner".
      std::throw_with_nested(platform::Error("outer"));
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// One sample of every message the net task sends a connection and every report coming back.
TEST(InfoDebug, EveryVariantNamesItselfAndShowsItsPayload) {
  const PeerStateId id(filled32(0x5E));
  // An id shows as 64 hex digits in quotes, a block hash as its digits without them.
  const std::string id_text = "\"" + repeat("5e", 32) + "\"";
  const BlockHash hash(filled32(0x11));
  // The requests in the table set only block_hash, so the other four fields show None.
  const std::string get_block = "GetBlock(GetBlockRequest { block_hash: " + repeat("11", 32) +
                                ", descendant_tip: None, ancestor: None, peer_state_id: None, height: None })";
  std::array<uint8_t, 32> main{};
  main[0] = 0x01;  // shown last: mainchain hashes display reversed
  const halvern_types::Tip tip{hash, platform::bitcoin::BlockHash(main)};
  // The first byte of main comes out last: 31 zero bytes, then 01. The repeated 0x11 reads the
  // same in either direction, so it says nothing about order.
  const std::string tip_text =
      "Tip { block_hash: " + repeat("11", 32) + ", main_block_hash: " + repeat("00", 31) + "01 }";
  struct Case {
    std::string got;
    std::string expected;
  };
  // One row stands for each of the five alternatives of InternalMessage and of Info; a new
  // alternative needs a row of its own. MainchainAncestorsError shows its cause chain without the
  // id, and NewTransaction omits its slot.
  const Case cases[] = {
      {debug_string(InternalMessage(internal_message::ForwardRequest{GetBlockRequest{.block_hash = hash}})),
       "ForwardRequest(" + get_block + ")"},
      {debug_string(InternalMessage(internal_message::MainchainAncestors{id})), "MainchainAncestors(" + id_text + ")"},
      {debug_string(InternalMessage(internal_message::MainchainAncestorsError{outer_caused_by_inner(), id})),
       "MainchainAncestorsError(outer: inner)"},
      {debug_string(InternalMessage(internal_message::Headers{id})), "Headers(" + id_text + ")"},
      {debug_string(InternalMessage(internal_message::BodiesAvailable{id})), "BodiesAvailable(" + id_text + ")"},

      {debug_string(Info(info::Error{error::Error::send_info(), SocketAddr{Ipv4{127, 0, 0, 1}, 4088}})),
       "Error { err: SendInfo, resolved_peer_addr: Static(127.0.0.1:4088) }"},
      {debug_string(Info(info::NeedMainchainAncestors{tip.main_block_hash, id})),
       "NeedMainchainAncestors { main_hash: " + repeat("00", 31) + "01, peer_state_id: " + id_text + " }"},
      {debug_string(Info(info::NewTipReady{tip})), "NewTipReady(" + tip_text + ")"},
      {debug_string(Info(info::NewTransaction{})),
       "NewTransaction(Authorized { transaction: Transaction { inputs: Inputs([]), proof: Proof { targets: [], "
       "hashes: [] }, outputs: Outputs([]) }, authorizations: [] })"},
      {debug_string(Info(info::Response{NoBlock{hash}, GetBlockRequest{.block_hash = hash}})),
       "Response((NoBlock { block_hash: " + repeat("11", 32) + " }, " + get_block + "))"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace halvern::net::peer
