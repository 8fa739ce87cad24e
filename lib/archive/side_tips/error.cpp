#include "lib/archive/side_tips/error.hpp"

#include <fmt/format.h>

namespace halvern::archive::side_tips::error {

namespace {

std::string missing_parent_text(const BlockHash& parent) {
  return fmt::format("missing sidechain parent ({})", parent.to_string());
}

std::string invalid_parent_text(const MainBlockHash& expected) {
  return fmt::format("invalid mainchain parent, expected ({})", expected.to_string());
}

}  // namespace

MissingSidechainParent::MissingSidechainParent(const BlockHash& parent)
    : platform::Error(missing_parent_text(parent)), block_hash_(parent) {}

MissingSidechainTip::MissingSidechainTip(const BlockHash& block)
    : platform::Error(fmt::format("missing sidechain tip ({})", block.to_string())),
      block_hash_(block) {}

Create Create::storage(Kind kind, const platform::Error& inner) {
  return Create(kind, inner.text());
}

ConnectSidechainTip ConnectSidechainTip::storage(Kind kind, const platform::Error& inner) {
  return ConnectSidechainTip(kind, inner.text());
}

ConnectSidechainTip ConnectSidechainTip::missing_sidechain_parent(const BlockHash& parent) {
  ConnectSidechainTip e(Kind::MissingSidechainParent, missing_parent_text(parent));
  e.block_hash_ = parent;
  return e;
}

ConnectMainchainTip ConnectMainchainTip::storage(Kind kind, const platform::Error& inner) {
  return ConnectMainchainTip(kind, Transparent{}, inner.text());
}

ConnectMainchainTip ConnectMainchainTip::invalid_mainchain_parent(const MainBlockHash& expected) {
  ConnectMainchainTip e(Kind::InvalidMainchainParent, invalid_parent_text(expected));
  e.expected_parent_ = expected;
  return e;
}

ConnectMainchainTip ConnectMainchainTip::invalid_tip_height(uint32_t expected) {
  ConnectMainchainTip e(Kind::InvalidTipHeight,
                        fmt::format("invalid mainchain tip height, expected ({})", expected));
  e.expected_height_ = expected;
  return e;
}

ConnectMainchainTip ConnectMainchainTip::missing_sidechain_parent(const BlockHash& parent) {
  ConnectMainchainTip e(Kind::MissingSidechainParent, Transparent{}, missing_parent_text(parent));
  e.block_hash_ = parent;
  return e;
}

DisconnectMainchainTip DisconnectMainchainTip::storage(Kind kind, const platform::Error& inner) {
  return DisconnectMainchainTip(kind, Transparent{}, inner.text());
}

DisconnectMainchainTip DisconnectMainchainTip::invalid_mainchain_parent(
    const MainBlockHash& expected) {
  DisconnectMainchainTip e(Kind::InvalidMainchainParent, invalid_parent_text(expected));
  e.expected_parent_ = expected;
  return e;
}

DisconnectMainchainTip DisconnectMainchainTip::invalid_mainchain_parent_height(
    uint32_t tip_height) {
  DisconnectMainchainTip e(
      Kind::InvalidMainchainParentHeight,
      fmt::format("invalid mainchain parent height, expected ({} - 1)", tip_height));
  e.tip_height_ = tip_height;
  return e;
}

DisconnectMainchainTip DisconnectMainchainTip::missing_sidechain_tip(const BlockHash& block) {
  DisconnectMainchainTip e(Kind::MissingSidechainTip, Transparent{},
                           MissingSidechainTip(block).text());
  e.block_hash_ = block;
  return e;
}

DisconnectMainchainTip DisconnectMainchainTip::no_mainchain_tip() {
  return DisconnectMainchainTip(Kind::NoMainchainTip, "no mainchain tip to disconnect");
}

DisconnectSidechainTip DisconnectSidechainTip::storage(Kind kind, const platform::Error& inner) {
  return DisconnectSidechainTip(kind, inner.text());
}

Error Error::connect_mainchain_tip(const MainBlockHash& tip) {
  Error e(Kind::ConnectMainchainTip,
          fmt::format("failed to connect mainchain tip ({})", tip.to_string()));
  e.tip_ = tip;
  return e;
}

Error Error::connect_sidechain_tip() {
  return Error(Kind::ConnectSidechainTip, "failed to connect sidechain tip");
}

Error Error::create() { return Error(Kind::Create, "failed to create dbs"); }

Error Error::disconnect_mainchain_tip() {
  return Error(Kind::DisconnectMainchainTip, "failed to disconnect mainchain tip");
}

Error Error::disconnect_sidechain_tip() {
  return Error(Kind::DisconnectSidechainTip, "failed to disconnect sidechain tip");
}

Error Error::db(const platform::Error& inner) {
  return Error(Kind::Db, Transparent{}, inner.text());
}

}  // namespace halvern::archive::side_tips::error
