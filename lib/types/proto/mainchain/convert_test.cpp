/*
 * Checks the mainchain conversions by parsing protobuf text into a message, converting it, and
 * comparing the record, the thrown error or the captured log lines. The constants hold fragments
 * that convert without a fault; tests join them, cut them short or edit the parsed message to
 * bring about a chosen fault. A table drives the faults, while the other tests check converted
 * values, byte order and logging. The fixture installs a recording log sink before each test and
 * removes it afterwards, so a test sees only the lines logged since its own sink was set.
 */
#include "lib/types/proto/mainchain/convert.hpp"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "types/address.hpp"
#include "types/util/hexstr.hpp"

namespace halvern::types::proto::mainchain {
namespace {

namespace g = generated;
using halvern_types::WithdrawalBundleEventStatus;
using Kind = Error::Kind;

// A fixture that does not parse marks the test as failed but still returns whatever was read.
// ADD_FAILURE is used because the fatal gtest macros cannot be used in a function that returns a
// value.
template <class M>
M parse(const std::string& text) {
  M out;
  if (!google::protobuf::TextFormat::ParseFromString(text, &out)) ADD_FAILURE() << "bad fixture: " << text;
  return out;
}

// The hex wrappers share this shape, so one helper serves plain, consensus and reversed hex alike.
// The trailing space lets fragments be joined directly: "txid" and "xy" give txid { hex { value:
// "xy" } } and a space. The text is not escaped.
std::string hex_field(const std::string& name, const std::string& text) {
  return name + " { hex { value: \"" + text + "\" } } ";
}

// 62 zeros and two digits make the 64 digits of a 32-byte hash. These strings are built at
// start-up from top to bottom, so the fragments further down must stay below the ones they use.
const std::string kA = std::string(62, '0') + "0a";  // byte-reversed: first byte 0x0a
const std::string kB = std::string(62, '0') + "0b";
const std::string kOne = "01" + std::string(62, '0');  // consensus order: first byte 1
// The two hashes differ so that swapping them would show. The timestamp is there although the
// conversion does not read it.
const std::string kHeader = hex_field("block_hash", kA) + hex_field("prev_block_hash", kB) + "height: 7 " +
                            hex_field("work", kOne) + "timestamp: 99";
// "hello" is neither a sidechain address nor a game deposit address, so converting this output
// succeeds but logs one warning.
const std::string kOutput = hex_field("address", "68656c6c6f") + "value_sats { value: 1000 }";  // "hello"
// Sequence number 4, vout 2 and value 1000 all differ, so a number landing in the wrong field is
// noticed.
const std::string kDeposit = "sequence_number { value: 4 } outpoint { " + hex_field("txid", kA) +
                             "vout { value: 2 } } output { " + kOutput + " }";
// The m6id reuses kA, but it is read without reversal, so its 0x0a ends up in byte 31 and not in
// byte 0.
const std::string kBundle = hex_field("m6id", kA) + "event { succeeded { } }";

// Log events, captured while a test runs.
class Capture : public platform::log::Sink {
 public:
  // Holds its own copies of the strings, so a line stays valid after the logged event is gone.
  struct Line {
    std::string target, message, fields;
  };
  // Accepts every level, so a test that expects no lines also catches a stray line at another
  // level.
  bool enabled(platform::log::Level, std::string_view) const override { return true; }
  void write(const platform::log::Event& event) override {
    std::string fields;
    // Each field is written as key=value followed by a space, which is why expected strings end in
    // one: "address_utf8=hello ". An empty value gives "address_utf8= ".
    for (const auto& f : event.fields) fields += f.key + "=" + f.value + " ";
    std::lock_guard lock(mutex_);
    lines_.push_back({std::string(event.target), std::string(event.message), fields});
  }
  // Returns a copy made under the lock, so the caller can read it while further lines are written.
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Mutable because lines() is const and still has to lock it.
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

class Convert : public ::testing::Test {
 protected:
  void SetUp() override { platform::log::set_sink(capture_); }
  // Runs even after a failed assertion, so the capture does not stay installed for the next test.
  void TearDown() override { platform::log::set_sink(nullptr); }
  // Tests read the lines through this pointer. A test that replaces it must also install the new
  // sink, or the lines go on to the old one.
  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
};

// Packs parsing, an optional edit and conversion into one call that runs later, inside the try
// block of the fault loop. M has to be spelled out, as it also picks the overload under test. The
// edit breaks one field of an otherwise valid message, and the converted result is dropped because
// only the exception matters.
template <class M>
std::function<void()> from(std::string text, std::function<void(M&)> change = {}) {
  return [text = std::move(text), change] {
    M message = parse<M>(text);
    if (change) change(message);
    (void)try_from(message);
  };
}

// One row of the fault table: a conversion that has to throw, and what the error must report.
struct Fault {
  std::string name;
  std::function<void()> convert;
  Kind kind;
  std::string field;
  std::string message;  // without "vesk.mainchain.v1." unless it is a common wrapper or bare
  // Rows for missing fields leave this out, so the loop also checks that their errors carry no
  // value.
  std::string value = "";
};

TEST_F(Convert, EveryFaultNamesItsFieldMessageAndValue) {
  using Bmm = g::GetBmmHStarCommitmentResponse;
  // The package of the mainchain messages. Rows whose fault lies in a shared hex wrapper spell out
  // the vesk.common.v1 name in full.
  const std::string p = "vesk.mainchain.v1.";
  // Several rows hold two faults to pin which is reported first: a block_hash of "zz" comes before
  // the missing work, and a connect event with an empty header is blamed for its missing
  // block_info. Lengths are tried on both sides of 64 digits, with 63 and 66. The "0x" rows swap
  // two digits for the prefix, so the text keeps 64 characters and only the prefix can be at
  // fault.
  const std::vector<Fault> faults = {
      // Header info: each field decoded before the next one is looked at.
      {"no block hash", from<g::BlockHeaderInfo>("height: 1"), Kind::MissingField, "block_hash", p + "BlockHeaderInfo"},
      {"bad block hash before a missing work", from<g::BlockHeaderInfo>(hex_field("block_hash", "zz")),
       Kind::InvalidFieldValue, "block_hash", p + "BlockHeaderInfo", "zz"},
      {"63 digits", from<g::BlockHeaderInfo>(hex_field("block_hash", kA.substr(1)) + hex_field("prev_block_hash", kB)),
       Kind::InvalidFieldValue, "block_hash", p + "BlockHeaderInfo", kA.substr(1)},
      {"66 digits", from<g::BlockHeaderInfo>(hex_field("block_hash", kA + "00")), Kind::InvalidFieldValue, "block_hash",
       p + "BlockHeaderInfo", kA + "00"},
      {"no parent", from<g::BlockHeaderInfo>(hex_field("block_hash", kA)), Kind::MissingField, "prev_block_hash",
       p + "BlockHeaderInfo"},
      {"no work", from<g::BlockHeaderInfo>(hex_field("block_hash", kA) + hex_field("prev_block_hash", kB)),
       Kind::MissingField, "work", p + "BlockHeaderInfo"},
      {"work wrapper without text",
       from<g::BlockHeaderInfo>(hex_field("block_hash", kA) + hex_field("prev_block_hash", kB) + "work { }"),
       Kind::MissingField, "hex", "vesk.common.v1.ConsensusHex"},
      {"work with a prefix", from<g::BlockHeaderInfo>(kHeader, [](auto& m) { m.mutable_work()->mutable_hex()->set_value("0x" + kOne.substr(2)); }),
       Kind::InvalidFieldValue, "work", p + "BlockHeaderInfo", "0x" + kOne.substr(2)},
      // Block info and its events.
      {"short commitment", from<g::BlockInfo>(hex_field("bmm_commitment", kOne.substr(2))), Kind::InvalidFieldValue,
       "bmm_commitment", p + "BlockInfo", kOne.substr(2)},
      {"second event without its choice",
       from<g::BlockInfo>("events { deposit { " + kDeposit + " } } events { } events { withdrawal_bundle { " + kBundle + " } }"),
       Kind::MissingField, "event", p + "BlockInfo.Event"},
      {"deposit lacking outpoint and output", from<g::Deposit>("sequence_number { value: 1 }"), Kind::MissingField,
       "outpoint", p + "Deposit"},
      {"deposit lacking its sequence number", from<g::Deposit>(kDeposit, [](auto& m) { m.clear_sequence_number(); }),
       Kind::MissingField, "sequence_number", p + "Deposit"},
      {"deposit lacking its output", from<g::Deposit>(kDeposit, [](auto& m) { m.clear_output(); }), Kind::MissingField,
       "output", p + "Deposit"},
      {"outpoint without txid", from<g::OutPoint>("vout { value: 1 }"), Kind::MissingField, "txid", p + "OutPoint"},
      {"txid wrapper without text", from<g::OutPoint>("txid { } vout { value: 1 }"), Kind::MissingField, "hex",
       "vesk.common.v1.ReverseHex"},
      {"bad txid", from<g::OutPoint>(hex_field("txid", "xy")), Kind::InvalidFieldValue, "txid", p + "OutPoint", "xy"},
      {"outpoint without vout", from<g::OutPoint>(hex_field("txid", kA)), Kind::MissingField, "vout", p + "OutPoint"},
      {"deposit output without address", from<g::Deposit::Output>("value_sats { value: 1 }"), Kind::MissingField,
       "address", p + "Deposit.Output"},
      {"address that is not hex", from<g::Deposit::Output>(hex_field("address", "zz")), Kind::InvalidFieldValue, "address",
       p + "Deposit.Output", "zz"},
      {"address without text", from<g::Deposit::Output>("address { }"), Kind::MissingField, "hex", "vesk.common.v1.Hex"},
      {"deposit output without value", from<g::Deposit::Output>(hex_field("address", "")), Kind::MissingField,
       "value_sats", p + "Deposit.Output"},
      {"bad output inside a deposit", from<g::Deposit>(kDeposit, [](auto& m) { m.mutable_output()->clear_value_sats(); }),
       Kind::MissingField, "value_sats", p + "Deposit.Output"},
      // Withdrawal bundle events.
      {"bundle without m6id", from<g::WithdrawalBundleEvent>("event { failed { } }"), Kind::MissingField, "m6id",
       p + "WithdrawalBundleEvent"},
      {"bad m6id", from<g::WithdrawalBundleEvent>(hex_field("m6id", "0x" + kA.substr(2))), Kind::InvalidFieldValue,
       "m6id", p + "WithdrawalBundleEvent", "0x" + kA.substr(2)},
      {"bundle without event", from<g::WithdrawalBundleEvent>(hex_field("m6id", kA)), Kind::MissingField, "event",
       p + "WithdrawalBundleEvent"},
      {"bundle event without its choice", from<g::WithdrawalBundleEvent>(hex_field("m6id", kA) + "event { }"),
       Kind::MissingField, "event", p + "WithdrawalBundleEvent.Event"},
      // Event stream items.
      {"item without event", from<g::SubscribeEventsResponse>(""), Kind::MissingField, "event", p + "SubscribeEventsResponse"},
      {"event without its choice", from<g::SubscribeEventsResponse>("event { }"), Kind::MissingField, "event",
       p + "SubscribeEventsResponse.Event"},
      {"connect lacking block info, tested before the bad header",
       from<g::SubscribeEventsResponse>("event { connect_block { header_info { } } }"), Kind::MissingField, "block_info",
       p + "SubscribeEventsResponse.Event.ConnectBlock"},
      {"connect lacking header info", from<g::SubscribeEventsResponse>("event { connect_block { block_info { } } }"),
       Kind::MissingField, "header_info", p + "SubscribeEventsResponse.Event.ConnectBlock"},
      {"disconnect without hash", from<g::SubscribeEventsResponse>("event { disconnect_block { } }"), Kind::MissingField,
       "disconnect_block", p + "SubscribeEventsResponse.Event.DisconnectBlock"},
      {"disconnect with a bad hash",
       from<g::SubscribeEventsResponse::Event>("disconnect_block { " + hex_field("block_hash", "0X12") + "}"),
       Kind::InvalidFieldValue,
       "disconnect_block", p + "SubscribeEventsResponse.Event.DisconnectBlock", "0X12"},
      // Block-info entries: the header is converted before the block info is looked at.
      {"entry with a bad header and no block info", from<g::GetBlockInfoResponse::Info>("header_info { }"),
       Kind::MissingField, "block_hash", p + "BlockHeaderInfo"},
      {"entry without header", from<g::GetBlockInfoResponse::Info>("block_info { }"), Kind::MissingField, "header_info",
       p + "GetBlockInfoResponse.Info"},
      {"entry without block info", from<g::GetBlockInfoResponse::Info>("header_info { " + kHeader + " }"),
       Kind::MissingField, "block_info", p + "GetBlockInfoResponse.Info"},
      {"peg item without block info", from<g::GetTwoWayPegDataResponse>("blocks { block_header_info { " + kHeader + " } }"),
       Kind::MissingField, "block_info", p + "GetTwoWayPegDataResponse.ResponseItem"},
      // BMM commitment answers.
      {"answer without result", from<Bmm>(""), Kind::MissingField, "result", p + "GetBmmHStarCommitmentResponse"},
      {"not-found without hash", from<Bmm>("block_not_found { }"), Kind::MissingField, "block_hash",
       p + "GetBmmHStarCommitmentResponse.BlockNotFoundError"},
      {"bad commitment", from<Bmm>("commitment { " + hex_field("commitment", "00") + " }"), Kind::InvalidFieldValue,
       "commitment", p + "GetBmmHStarCommitmentResponse.Commitment", "00"},
      {"bad ancestor commitment",
       from<Bmm>("commitment { ancestor_commitments { } ancestor_commitments { " + hex_field("commitment", "g0") + " } }"),
       Kind::InvalidFieldValue, "commitment", p + "GetBmmHStarCommitmentResponse.OptionalCommitment", "g0"},
  };
  for (const Fault& f : faults) {
    // Adds the row's name to any failure below, as the rows share the same assertions.
    SCOPED_TRACE(f.name);
    try {
      f.convert();
      // Reached only when the conversion did not throw.
      ADD_FAILURE() << "converted";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), f.kind);
      EXPECT_EQ(e.field_name(), f.field);
      EXPECT_EQ(e.message_name(), f.message);
      EXPECT_EQ(e.value(), f.value);
    }
  }
}

TEST_F(Convert, HeaderInfoAndBlockInfo) {
  BlockHeaderInfo header = try_from(parse<g::BlockHeaderInfo>(kHeader));
  // kA ends in "0a"; reversal makes that last pair the first byte.
  EXPECT_EQ(header.block_hash.bytes()[0], 0x0a);
  EXPECT_EQ(header.prev_block_hash.bytes()[0], 0x0b);
  EXPECT_EQ(header.height, 7u);
  // Byte 0 is 1 and the rest are zero, which is 1 only when read as little-endian.
  EXPECT_EQ(header.work, Work(1));

  BlockInfo none = try_from(g::BlockInfo());
  // An empty message is valid: no commitment and no events.
  EXPECT_EQ(none, BlockInfo{});
  BlockInfo info = try_from(parse<g::BlockInfo>(hex_field("bmm_commitment", kOne) + "events { deposit { " + kDeposit +
                                                " } } events { withdrawal_bundle { " + kBundle + " } }"));
  ASSERT_TRUE(info.bmm_commitment);
  std::array<std::uint8_t, 32> one{};
  // The same text as the work above, here kept as bytes in the order written.
  one[0] = 1;
  EXPECT_EQ(info.bmm_commitment->as_bytes(), one);
  ASSERT_EQ(info.events.size(), 2u);
  // Fatal on failure, because the following lines dereference the pointer.
  ASSERT_NE(info.events[0].deposit(), nullptr);
  // Comes from the sequence_number of 4 in kDeposit.
  EXPECT_EQ(info.events[0].deposit()->tx_index, 4u);
  EXPECT_EQ(info.events[0].deposit()->outpoint.vout, 2u);
  ASSERT_NE(info.events[1].withdrawal_bundle(), nullptr);
  // The m6id keeps the consensus bytes as they stand.
  EXPECT_EQ(info.events[1].withdrawal_bundle()->m6id.bytes[31], 0x0a);
  EXPECT_EQ(info.events[1].withdrawal_bundle()->status, WithdrawalBundleEventStatus::Confirmed);
}

TEST_F(Convert, BundleEventKinds) {
  // The "succeeded" text carries a transaction of "zz", which is not hex. It must still convert,
  // which shows that the payload is not decoded.
  for (auto [choice, status] : {std::pair{"failed", WithdrawalBundleEventStatus::Failed},
                                std::pair{"succeeded { sequence_number { value: 3 } transaction { hex { value: \"zz\" } } }",
                                          WithdrawalBundleEventStatus::Confirmed},
                                std::pair{"submitted", WithdrawalBundleEventStatus::Submitted}}) {
    // A bare choice gets an empty body, so "failed" becomes "failed { }"; a choice that already
    // has braces is used as it is.
    std::string text = std::string(choice).find('{') == std::string::npos ? std::string(choice) + " { }" : choice;
    EXPECT_EQ(try_from(parse<g::WithdrawalBundleEvent::Event>(text)), status) << choice;
  }
}

TEST_F(Convert, DepositDestinations) {
  // Bytes 1, 2, 3 and then 17 zeros: an address that differs from the default one.
  const halvern_types::address::Address ordinary(std::array<std::uint8_t, 20>{1, 2, 3});
  const std::string player = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  struct Case {
    std::string name;
    std::string address_hex;
    halvern_types::address::Address address;
    // Whether the deposit must name a game account.
    bool game;
    std::string logged;  // the WARN line's field, or empty for none
  };
  // The address field carries the hex of the destination text, so "hello" is sent as 68656c6c6f.
  auto hex_of = [](const std::string& text) {
    return halvern_types::util::to_hex(std::vector<std::uint8_t>(text.begin(), text.end()));
  };
  // An address of {} is the default one. Game deposits and unusable texts both end there; the
  // account and the log line tell them apart. The prefixed row shows that plain hex accepts "0X",
  // which the consensus hex of work refuses.
  const std::vector<Case> cases = {
      {"sidechain address", hex_of(ordinary.as_base58()), ordinary, false, ""},
      {"game deposit address", hex_of("qrvl:" + player), {}, true, ""},
      {"prefixed hex", "0X" + hex_of("qrvl:" + player), {}, true, ""},
      {"other text", hex_of("hello"), {}, false, "address_utf8=hello "},
      {"not UTF-8", "fffe", {}, false, "address_bytes=fffe "},
      {"empty", "", {}, false, "address_utf8= "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case. With a shared one the lines would add up, and the "not UTF-8"
    // case would find two instead of one.
    capture_ = std::make_shared<Capture>();
    platform::log::set_sink(capture_);
    auto message = parse<g::Deposit>(kDeposit);
    // Only the address changes, so outpoint and value stay valid and a failure points to the
    // destination.
    message.mutable_output()->mutable_address()->mutable_hex()->set_value(c.address_hex);
    Deposit deposit = try_from(message);
    EXPECT_EQ(deposit.output.address, c.address);
    // The value must survive even when the address is unusable.
    EXPECT_EQ(deposit.output.content, halvern_types::transaction::output::Content(std::uint64_t{1000}));
    EXPECT_EQ(deposit.game_account.has_value(), c.game);
    if (c.game) {
      EXPECT_EQ(halvern_types::util::to_hex(*deposit.game_account), player);
    }
    auto lines = capture_->lines();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      // Exactly one line, although converting a deposit decodes the address twice: the search for
      // a game account does not log.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].target, "halvern::types::proto::mainchain");
      EXPECT_EQ(lines[0].message, "Ignoring invalid deposit address");
      EXPECT_EQ(lines[0].fields, c.logged);
    }
  }
}

TEST_F(Convert, UnusableAddressIsLoggedBeforeAMissingValueFails) {
  // The output has an address but no value_sats. The address is handled first, so its warning is
  // written before the exception leaves.
  EXPECT_THROW(try_from(parse<g::Deposit::Output>(hex_field("address", "68656c6c6f"))), Error);
  ASSERT_EQ(capture_->lines().size(), 1u);
  EXPECT_EQ(capture_->lines()[0].fields, "address_utf8=hello ");
}

TEST_F(Convert, Events) {
  // An empty block_info is enough, since only its presence is required.
  Event connect = try_from(parse<g::SubscribeEventsResponse>("event { connect_block { header_info { " + kHeader +
                                                             " } block_info { } } }"));
  // Fatal on failure, as std::get on the wrong alternative would throw.
  ASSERT_TRUE(std::holds_alternative<ConnectBlock>(connect));
  EXPECT_EQ(std::get<ConnectBlock>(connect).header_info.height, 7u);
  Event disconnect = try_from(parse<g::SubscribeEventsResponse>("event { disconnect_block { " + hex_field("block_hash", kA) + "} }"));
  ASSERT_TRUE(std::holds_alternative<DisconnectBlock>(disconnect));
  EXPECT_EQ(std::get<DisconnectBlock>(disconnect).block_hash.bytes()[0], 0x0a);
}

TEST_F(Convert, ChainInfoNetworks) {
  using platform::bitcoin::Network;
  // Raw numbers and not enumerators, so the test pins the values used on the wire.
  const std::vector<std::pair<int, Network>> good = {
      {2, Network::Mainnet}, {3, Network::Regtest}, {4, Network::Signet}, {5, Network::Testnet}};
  for (auto [raw, network] : good) {
    g::GetChainInfoResponse message;
    message.set_network(static_cast<g::Network>(raw));
    EXPECT_EQ(try_from(message).network, network) << raw;
  }
  struct Bad {
    int raw;
    std::string text;
  };
  // Whole error texts are compared. The two known but unusable tags give their name and the full
  // message name; unknown numbers give the number and the bare message name.
  const std::vector<Bad> bad = {
      {0, "Invalid enum variant in field `network` of message `vesk.mainchain.v1.GetChainInfoResponse`: `NETWORK_UNSPECIFIED`"},
      {1, "Invalid enum variant in field `network` of message `vesk.mainchain.v1.GetChainInfoResponse`: `NETWORK_UNKNOWN`"},
      {6, "Unknown enum tag in field `network` of message `GetChainInfoResponse`: `6`"},
      {-1, "Unknown enum tag in field `network` of message `GetChainInfoResponse`: `-1`"},
  };
  for (const Bad& b : bad) {
    g::GetChainInfoResponse message;
    // The cast lets the message hold numbers without an enumerator, such as 6 and -1.
    message.set_network(static_cast<g::Network>(b.raw));
    try {
      (void)try_from(message);
      ADD_FAILURE() << b.raw;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), b.text);
    }
  }
}

TEST_F(Convert, TwoWayPegDataKeepsTheLaterListingOfABlock) {
  // A second block with the two hashes swapped, so its own hash is kB.
  const std::string other = hex_field("block_hash", kB) + hex_field("prev_block_hash", kA) + hex_field("work", kOne);
  // The blocks are listed as A, B, A, and only the last listing of A has a commitment.
  TwoWayPegData data = try_from(parse<g::GetTwoWayPegDataResponse>(
      "blocks { block_header_info { " + kHeader + " } block_info { } } "
      "blocks { block_header_info { " + other + " } block_info { } } "
      "blocks { block_header_info { " + kHeader + " } block_info { " + hex_field("bmm_commitment", kOne) + " } }"));
  // Three items but two hashes. A moves behind B, so the order is B, A.
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data.entries().front().first.bytes()[0], 0x0b);
  EXPECT_EQ(data.entries().back().first.bytes()[0], 0x0a);
  // Shows that the later info replaced the earlier one, which had no commitment.
  EXPECT_TRUE(data.entries().back().second.bmm_commitment.has_value());
}

TEST_F(Convert, BmmCommitmentAnswers) {
  using Bmm = g::GetBmmHStarCommitmentResponse;
  // The block's own commitment is absent, the first ancestor has one and the second is empty, so
  // the list must read none, some, none.
  auto list = try_from(parse<Bmm>("commitment { ancestor_commitments { " + hex_field("commitment", kOne) +
                                  " } ancestor_commitments { } }"));
  ASSERT_TRUE(std::holds_alternative<BmmCommitments>(list));
  const BmmCommitments& commitments = std::get<BmmCommitments>(list);
  // Two ancestors plus the head. Fatal on failure, because the lines below index into the list.
  ASSERT_EQ(commitments.size(), 3u);
  EXPECT_FALSE(commitments[0].has_value());
  EXPECT_TRUE(commitments[1].has_value());
  EXPECT_FALSE(commitments[2].has_value());

  auto missing = try_from(parse<Bmm>("block_not_found { " + hex_field("block_hash", kA) + " }"));
  ASSERT_TRUE(std::holds_alternative<BlockNotFoundError>(missing));
  // The hash prints in the same reversed form it arrived in, so the text ends with kA unchanged.
  EXPECT_EQ(std::get<BlockNotFoundError>(missing).to_string(), "Block not found: " + kA);
}

}  // namespace
}  // namespace halvern::types::proto::mainchain
