/*
 * Exercises the edits on generated validator messages built in memory. The first test applies a
 * chain of edits to one message, so each step depends on the state left by the one before. The
 * second covers undefined enumeration numbers and the switch of a oneof. The third runs a table of
 * bad edits through both check_edit and apply_edit, to pin down which of the two notices each
 * mistake.
 */
#include "tests/support/proto_edit.hpp"

#include <gtest/gtest.h>

#include "vesk/mainchain/v1/validator.pb.h"

namespace quorvel_sim {
namespace {

namespace mc = vesk::mainchain::v1;

// The heights differ (5, then 4) so that a test can tell which element is left after a removal.
mc::GetBlockInfoResponse two_infos() {
  mc::GetBlockInfoResponse r;
  for (uint32_t h : {5u, 4u}) {
    auto& info = *r.add_infos();
    info.mutable_header_info()->set_height(h);
    info.mutable_header_info()->mutable_block_hash()->mutable_hex()->set_value("aa");
  }
  return r;
}

// The value is JSON text, so a string needs its own quotes inside the C++ literal: "\"zz\"" sets
// zz, while a bare zz would not parse.
Edit set(std::string path, std::string value) { return Edit{Edit::Op::Set, std::move(path), std::move(value)}; }
Edit remove(std::string path) { return Edit{Edit::Op::Remove, std::move(path), ""}; }

TEST(ProtoEdit, SetsClearsAndRemoves) {
  mc::GetBlockInfoResponse r = two_infos();
  apply_edit(r, set("infos[1].header_info.block_hash.hex", "\"zz\""));
  EXPECT_EQ(r.infos(1).header_info().block_hash().hex().value(), "zz");
  // The neighbouring element must be untouched, which shows that the index was honoured.
  EXPECT_EQ(r.infos(0).header_info().block_hash().hex().value(), "aa");

  // Messages on the way are created: the work wrapper did not exist.
  apply_edit(r, set("infos[0].header_info.work.hex", "\"01\""));
  EXPECT_TRUE(r.infos(0).header_info().has_work());

  apply_edit(r, remove("infos[0].header_info.block_hash"));
  EXPECT_FALSE(r.infos(0).header_info().has_block_hash());

  apply_edit(r, remove("infos[0]"));
  ASSERT_EQ(r.infos_size(), 1);
  // Height 4 was at index 1 and has moved down to 0.
  EXPECT_EQ(r.infos(0).header_info().height(), 4u);

  // A message field takes a JSON object in protobuf's JSON mapping; index == size appends.
  apply_edit(r, set("infos[1]", R"({"headerInfo": {"height": 9, "prevBlockHash": {"hex": "bb"}}})"));
  ASSERT_EQ(r.infos_size(), 2);
  EXPECT_EQ(r.infos(1).header_info().height(), 9u);
  EXPECT_EQ(r.infos(1).header_info().prev_block_hash().hex().value(), "bb");

  // Without an index, Remove empties the whole list.
  apply_edit(r, remove("infos"));
  EXPECT_EQ(r.infos_size(), 0);
}

TEST(ProtoEdit, EnumsTakeAnyNumberAndOneofsSwitch) {
  mc::GetChainInfoResponse info;
  apply_edit(info, set("network", "7"));
  // Compared as an int because the enumeration may have no name for 7.
  EXPECT_EQ(static_cast<int>(info.network()), 7);
  apply_edit(info, set("network", "-1"));
  EXPECT_EQ(static_cast<int>(info.network()), -1);

  mc::SubscribeEventsResponse event;
  event.mutable_event()->mutable_connect_block()->mutable_header_info()->set_height(3);
  // Only a path into disconnect_block is given. Walking through it creates that member of the
  // oneof, which drops connect_block.
  apply_edit(event, set("event.disconnect_block.block_hash.hex", "\"00\""));
  EXPECT_TRUE(event.event().has_disconnect_block());
  EXPECT_FALSE(event.event().has_connect_block());
}

TEST(ProtoEdit, RefusesWhatDoesNotFit) {
  struct Case {
    Edit edit;
    // True if the types and the JSON syntax alone show the mistake; false if it takes a message or
    // the field's range to see it.
    bool caught_by_check;
  };
  // Two entries sit right at a limit: 4294967296 is one more than a uint32 holds, and infos[2]
  // equals the list's size, which Set would take as an append but Remove refuses.
  const Case cases[] = {
      {set("infos[0].header_info.no_such_field", "1"), true},
      {set("infos.header_info.height", "1"), true},        // a repeated field needs an index
      {set("infos[0].header_info.height[0]", "1"), true},  // not repeated
      {set("infos[0].header_info.height.x", "1"), true},   // not a message
      {set("infos[0].header_info.height", "nonsense"), true},
      {set("infos[7].header_info.height", "1"), false},  // past the end
      {set("infos[0].header_info.height", "\"text\""), false},
      {set("infos[0].header_info.height", "-1"), false},  // out of the field's range
      {set("infos[0].header_info.height", "4294967296"), false},
      {remove("infos[2]"), false},
      {set("infos[0]", "3"), false},  // a message needs an object
  };
  for (const Case& c : cases) {
    // A fresh message for each case, so a refused edit cannot influence the next one.
    mc::GetBlockInfoResponse r = two_infos();
    if (c.caught_by_check) {
      EXPECT_THROW(check_edit(*mc::GetBlockInfoResponse::descriptor(), c.edit), EditError) << c.edit.path;
    } else {
      EXPECT_NO_THROW(check_edit(*mc::GetBlockInfoResponse::descriptor(), c.edit)) << c.edit.path;
    }
    // apply_edit must refuse every case, including those that check_edit lets through.
    EXPECT_THROW(apply_edit(r, c.edit), EditError) << c.edit.path;
  }
}

}  // namespace
}  // namespace quorvel_sim
