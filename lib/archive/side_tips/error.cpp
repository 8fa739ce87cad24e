/*
 * Builds the errors of the side tips' operations, turning a failure kind and its values into a
 * message and keeping the values for the accessors. Variants with a message of their own are
 * formatted from a text table by kind. Transparent variants skip the table and take over the text
 * of the error below. The factories are the way in, since apart from the two missing-block errors
 * the constructors are private; those that carry a hash or height set it after construction, so
 * accessors for other kinds keep their defaults.
 */
#include "lib/archive/side_tips/error.hpp"

#include "platform/error/texts.hpp"

namespace halvern::archive::side_tips::error {

namespace {

// Kept apart from the tables because MissingSidechainParent formats it directly, and the two
// connect errors then borrow the finished text from that class.
constexpr std::string_view kMissingSidechainParent = "missing sidechain parent ({})";
constexpr std::string_view kMissingSidechainTip = "missing sidechain tip ({})";
// Shared by the connect and disconnect tables. On connect the value is the current tip's hash; on
// disconnect it is the parent hash stored in the tip.
constexpr std::string_view kInvalidMainchainParent = "invalid mainchain parent, expected ({})";

// Storage variants and those that show a lower error's text are transparent: their rows are
// empty.
constexpr platform::TextTable<ConnectMainchainTip::Kind, 6> kConnectMainchainTexts({
    {ConnectMainchainTip::Kind::DbGet, ""},
    {ConnectMainchainTip::Kind::DbPut, ""},
    {ConnectMainchainTip::Kind::DbTryGet, ""},
    {ConnectMainchainTip::Kind::InvalidMainchainParent, kInvalidMainchainParent},
    {ConnectMainchainTip::Kind::InvalidTipHeight, "invalid mainchain tip height, expected ({})"},
    {ConnectMainchainTip::Kind::MissingSidechainParent, ""},
});

// One row for each of the eight kinds, in the enum's order. A new kind needs a row and a larger
// count, and a row left empty belongs to a kind whose factory passes `Transparent`.
constexpr platform::TextTable<DisconnectMainchainTip::Kind, 8> kDisconnectMainchainTexts({
    {DisconnectMainchainTip::Kind::DbDelete, ""},
    {DisconnectMainchainTip::Kind::DbGet, ""},
    {DisconnectMainchainTip::Kind::DbPut, ""},
    {DisconnectMainchainTip::Kind::DbTryGet, ""},
    {DisconnectMainchainTip::Kind::InvalidMainchainParent, kInvalidMainchainParent},
    {DisconnectMainchainTip::Kind::InvalidMainchainParentHeight,
     "invalid mainchain parent height, expected ({} - 1)"},
    {DisconnectMainchainTip::Kind::MissingSidechainTip, ""},
    {DisconnectMainchainTip::Kind::NoMainchainTip, "no mainchain tip to disconnect"},
});

// Only the ConnectMainchainTip row has a placeholder, so its factory is the only one here that
// passes a value to be formatted. The Db row is empty because that variant shows the inner text.
constexpr platform::TextTable<Error::Kind, 6> kErrorTexts({
    {Error::Kind::ConnectMainchainTip, "failed to connect mainchain tip ({})"},
    {Error::Kind::ConnectSidechainTip, "failed to connect sidechain tip"},
    {Error::Kind::Create, "failed to create dbs"},
    {Error::Kind::DisconnectMainchainTip, "failed to disconnect mainchain tip"},
    {Error::Kind::DisconnectSidechainTip, "failed to disconnect sidechain tip"},
    {Error::Kind::Db, ""},
});

}  // namespace

// The hash is used twice: as text in the message and as a value for callers that want to look the
// block up.
MissingSidechainParent::MissingSidechainParent(const BlockHash& parent)
    : platform::Error(platform::fill(kMissingSidechainParent, {parent.to_string()})),
      block_hash_(parent) {}

MissingSidechainTip::MissingSidechainTip(const BlockHash& block)
    : platform::Error(platform::fill(kMissingSidechainTip, {block.to_string()})),
      block_hash_(block) {}

// Copies only the text of `inner`. Its type and details stay reachable through nesting, as callers
// throw the result while still handling the storage error.
Create Create::storage(Kind kind, const platform::Error& inner) {
  return Create(kind, inner.text());
}

ConnectSidechainTip ConnectSidechainTip::storage(Kind kind, const platform::Error& inner) {
  return ConnectSidechainTip(kind, inner.text());
}

// A temporary MissingSidechainParent is built just for its text, so the wording is the same
// whichever operation hits the missing parent. Nothing is thrown here; the caller throws the
// returned value.
ConnectSidechainTip ConnectSidechainTip::missing_sidechain_parent(const BlockHash& parent) {
  ConnectSidechainTip e(Kind::MissingSidechainParent, MissingSidechainParent(parent).text());
  e.block_hash_ = parent;
  return e;
}

// The message is formatted while the base class is being constructed, before `kind_` is set, so
// the parameter `kind` is used. Only kinds with a text in the table should come this way.
ConnectMainchainTip::ConnectMainchainTip(Kind kind, std::initializer_list<std::string_view> values)
    : platform::Error(kConnectMainchainTexts.format(kind, values)), kind_(kind) {}

ConnectMainchainTip ConnectMainchainTip::storage(Kind kind, const platform::Error& inner) {
  return ConnectMainchainTip(kind, Transparent{}, inner.text());
}

// For a first block `expected` is the default hash, so `kind()` and not the hash tells whether
// this variant applies.
ConnectMainchainTip ConnectMainchainTip::invalid_mainchain_parent(const MainBlockHash& expected) {
  ConnectMainchainTip e(Kind::InvalidMainchainParent, {expected.to_string()});
  e.expected_parent_ = expected;
  return e;
}

ConnectMainchainTip ConnectMainchainTip::invalid_tip_height(uint32_t expected) {
  // The temporary string lives until the end of this statement, long enough for the constructor to
  // format the view made from it. The view must not be kept beyond that.
  ConnectMainchainTip e(Kind::InvalidTipHeight, {std::to_string(expected)});
  e.expected_height_ = expected;
  return e;
}

// The explicit `Transparent{}` selects the constructor that takes finished text; without it the
// call would go to the table, whose row for this kind is empty.
ConnectMainchainTip ConnectMainchainTip::missing_sidechain_parent(const BlockHash& parent) {
  ConnectMainchainTip e(Kind::MissingSidechainParent, Transparent{},
                        MissingSidechainParent(parent).text());
  e.block_hash_ = parent;
  return e;
}

DisconnectMainchainTip::DisconnectMainchainTip(Kind kind,
                                               std::initializer_list<std::string_view> values)
    : platform::Error(kDisconnectMainchainTexts.format(kind, values)), kind_(kind) {}

DisconnectMainchainTip DisconnectMainchainTip::storage(Kind kind, const platform::Error& inner) {
  return DisconnectMainchainTip(kind, Transparent{}, inner.text());
}

DisconnectMainchainTip DisconnectMainchainTip::invalid_mainchain_parent(
    const MainBlockHash& expected) {
  DisconnectMainchainTip e(Kind::InvalidMainchainParent, {expected.to_string()});
  e.expected_parent_ = expected;
  return e;
}

// Takes the tip's height and leaves the subtraction in the text: a tip at 101 reads "expected (101
// - 1)". No unsigned subtraction is done, so a tip at height 0 can't wrap.
DisconnectMainchainTip DisconnectMainchainTip::invalid_mainchain_parent_height(
    uint32_t tip_height) {
  DisconnectMainchainTip e(Kind::InvalidMainchainParentHeight, {std::to_string(tip_height)});
  e.tip_height_ = tip_height;
  return e;
}

// Borrows the text of MissingSidechainTip the same way, and keeps the hash for `block_hash()`.
DisconnectMainchainTip DisconnectMainchainTip::missing_sidechain_tip(const BlockHash& block) {
  DisconnectMainchainTip e(Kind::MissingSidechainTip, Transparent{},
                           MissingSidechainTip(block).text());
  e.block_hash_ = block;
  return e;
}

// The text has no placeholder, so the value list is empty and the hash and height accessors stay
// at their defaults.
DisconnectMainchainTip DisconnectMainchainTip::no_mainchain_tip() {
  return DisconnectMainchainTip(Kind::NoMainchainTip, {});
}

DisconnectSidechainTip DisconnectSidechainTip::storage(Kind kind, const platform::Error& inner) {
  return DisconnectSidechainTip(kind, inner.text());
}

Error::Error(Kind kind, std::initializer_list<std::string_view> values)
    : platform::Error(kErrorTexts.format(kind, values)), kind_(kind) {}

// The block's hash has to come from the caller, because ConnectMainchainTip carries the expected
// parent or height but not the block being connected.
Error Error::connect_mainchain_tip(const MainBlockHash& tip) {
  Error e(Kind::ConnectMainchainTip, {tip.to_string()});
  e.tip_ = tip;
  return e;
}

// This and the next three factories add only the name of the failed operation; the cause is found
// in the nested error.
Error Error::connect_sidechain_tip() { return Error(Kind::ConnectSidechainTip, {}); }

Error Error::create() { return Error(Kind::Create, {}); }

Error Error::disconnect_mainchain_tip() { return Error(Kind::DisconnectMainchainTip, {}); }

Error Error::disconnect_sidechain_tip() { return Error(Kind::DisconnectSidechainTip, {}); }

// Adds no wording of its own, unlike the operation variants, so a storage failure reads the same
// at this level as below.
Error Error::db(const platform::Error& inner) {
  return Error(Kind::Db, Transparent{}, inner.text());
}

}  // namespace halvern::archive::side_tips::error
