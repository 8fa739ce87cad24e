/*
 * Checks the outpoint's text form, its 36-byte consensus form and the error kind reported for
 * malformed text.
 */
#include "platform/bitcoin/outpoint.hpp"

#include <gtest/gtest.h>

#include "platform/bitcoin/consensus.hpp"

namespace platform::bitcoin {
namespace {

// In display order; the consensus form holds these bytes reversed.
const std::string kTxid = "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b";

TEST(OutPoint, TextAndConsensusForms) {
  OutPoint op = OutPoint::parse(kTxid + ":7");
  EXPECT_EQ(op.txid.to_string(), kTxid);
  EXPECT_EQ(op.vout, 7u);
  EXPECT_EQ(op.to_string(), kTxid + ":7");
  // The largest index is valid text, although null() uses it too: only together with a zero txid
  // does it make a null outpoint.
  EXPECT_EQ(OutPoint::parse(kTxid + ":4294967295").vout, 0xffffffffu);
  // Internal txid bytes, then the index little-endian.
  EXPECT_EQ(to_consensus_hex(op),
            "3ba3edfd7a7b12b27ac72c3e67768f617fc81bc3888a51323a9fb8aa4b1e5e4a07000000");
  EXPECT_EQ(from_consensus_hex<OutPoint>(to_consensus_hex(op)), op);
  EXPECT_TRUE(OutPoint::null().is_null());
  EXPECT_FALSE(op.is_null());
}

TEST(OutPoint, RefusesMalformedText) {
  using K = ParseOutPointError::Kind;
  struct Case {
    std::string text;
    K kind;
  };
  // The second txid has 62 digits; the third has 64 characters, two of them no digits. 4294967296
  // has ten digits and fails the range check, while the eleven digits of 99999999999 already fail
  // the length check.
  const Case cases[] = {
      {kTxid, K::MissingColon},
      {kTxid.substr(2) + ":0", K::Txid},
      {"zz" + kTxid.substr(2) + ":0", K::Txid},
      {kTxid + ":", K::Vout},
      {kTxid + ":-1", K::Vout},
      {kTxid + ":+1", K::Vout},
      {kTxid + ":01", K::Vout},
      {kTxid + ":4294967296", K::Vout},
      {kTxid + ":99999999999", K::Vout},
      {kTxid + ":1:2", K::Vout},
  };
  for (const Case& c : cases) {
    try {
      OutPoint::parse(c.text);
      // Without this, text that parse wrongly accepts would pass unnoticed, as the kind is
      // compared only in the handler.
      ADD_FAILURE() << c.text;
    } catch (const ParseOutPointError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
    }
  }
}

}  // namespace
}  // namespace platform::bitcoin
