// The side tips' errors. Each operation has its own error; its variants whose names begin with
// Db hold a storage failure of that kind of operation and are transparent (thrown with
// `rethrow_transparent` inside the handler of the storage error). `Error` gathers them for the
// archive, whose `SideTips` variant passes it on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/archive/encoding.hpp"
#include "lib/archive/error.hpp"
#include "platform/error/error.hpp"
#include "types/hashes.hpp"

namespace halvern::archive::side_tips::error {

using halvern_types::hashes::BlockHash;

// The parent of a sidechain block is not a candidate tip.
class MissingSidechainParent : public platform::Error {
 public:
  explicit MissingSidechainParent(const BlockHash& parent);
  const BlockHash& block_hash() const noexcept { return block_hash_; }

 private:
  BlockHash block_hash_;
};

// A committed block is not a candidate tip.
class MissingSidechainTip : public platform::Error {
 public:
  explicit MissingSidechainTip(const BlockHash& block);
  const BlockHash& block_hash() const noexcept { return block_hash_; }

 private:
  BlockHash block_hash_;
};

// Of `SideTips::create`.
class Create : public platform::Error {
 public:
  enum class Kind { CreateDb, DbPut, DbTryGet };
  // Transparent over the environment's or the storage layer's error `inner`.
  static Create storage(Kind kind, const platform::Error& inner);
  Kind kind() const noexcept { return kind_; }

 private:
  Create(Kind kind, std::string text)
      : platform::Error(Transparent{}, std::move(text)), kind_(kind) {}
  Kind kind_;
};

// Of `connect_sidechain_tip`.
class ConnectSidechainTip : public platform::Error {
 public:
  enum class Kind { DbPut, DbTryGet, MissingSidechainParent };
  static ConnectSidechainTip storage(Kind kind, const platform::Error& inner);
  // Shows MissingSidechainParent's text.
  static ConnectSidechainTip missing_sidechain_parent(const BlockHash& parent);
  Kind kind() const noexcept { return kind_; }
  // MissingSidechainParent: the parent; all zero otherwise.
  const BlockHash& block_hash() const noexcept { return block_hash_; }

 private:
  ConnectSidechainTip(Kind kind, std::string text)
      : platform::Error(Transparent{}, std::move(text)), kind_(kind) {}
  Kind kind_;
  BlockHash block_hash_;
};

// Of `connect_mainchain_tip`.
class ConnectMainchainTip : public platform::Error {
 public:
  enum class Kind {
    DbGet,
    DbPut,
    DbTryGet,
    InvalidMainchainParent,
    InvalidTipHeight,
    MissingSidechainParent
  };
  static ConnectMainchainTip storage(Kind kind, const platform::Error& inner);
  static ConnectMainchainTip invalid_mainchain_parent(const MainBlockHash& expected);
  static ConnectMainchainTip invalid_tip_height(uint32_t expected);
  static ConnectMainchainTip missing_sidechain_parent(const BlockHash& parent);
  Kind kind() const noexcept { return kind_; }
  const MainBlockHash& expected_parent() const noexcept { return expected_parent_; }
  uint32_t expected_height() const noexcept { return expected_height_; }
  const BlockHash& block_hash() const noexcept { return block_hash_; }

 private:
  ConnectMainchainTip(Kind kind, std::initializer_list<std::string_view> values);
  ConnectMainchainTip(Kind kind, Transparent, std::string text)
      : platform::Error(Transparent{}, std::move(text)), kind_(kind) {}
  Kind kind_;
  MainBlockHash expected_parent_;
  uint32_t expected_height_ = 0;
  BlockHash block_hash_;
};

// Of `disconnect_mainchain_tip`.
class DisconnectMainchainTip : public platform::Error {
 public:
  enum class Kind {
    DbDelete,
    DbGet,
    DbPut,
    DbTryGet,
    InvalidMainchainParent,
    InvalidMainchainParentHeight,
    MissingSidechainTip,
    NoMainchainTip,
  };
  static DisconnectMainchainTip storage(Kind kind, const platform::Error& inner);
  static DisconnectMainchainTip invalid_mainchain_parent(const MainBlockHash& expected);
  // Names the tip's height.
  static DisconnectMainchainTip invalid_mainchain_parent_height(uint32_t tip_height);
  // Shows MissingSidechainTip's text.
  static DisconnectMainchainTip missing_sidechain_tip(const BlockHash& block);
  static DisconnectMainchainTip no_mainchain_tip();
  Kind kind() const noexcept { return kind_; }
  const MainBlockHash& expected_parent() const noexcept { return expected_parent_; }
  uint32_t tip_height() const noexcept { return tip_height_; }
  const BlockHash& block_hash() const noexcept { return block_hash_; }

 private:
  DisconnectMainchainTip(Kind kind, std::initializer_list<std::string_view> values);
  DisconnectMainchainTip(Kind kind, Transparent, std::string text)
      : platform::Error(Transparent{}, std::move(text)), kind_(kind) {}
  Kind kind_;
  MainBlockHash expected_parent_;
  uint32_t tip_height_ = 0;
  BlockHash block_hash_;
};

// Of `disconnect_sidechain_tip`.
class DisconnectSidechainTip : public platform::Error {
 public:
  enum class Kind { DbDelete, DbTryGet };
  static DisconnectSidechainTip storage(Kind kind, const platform::Error& inner);
  Kind kind() const noexcept { return kind_; }

 private:
  DisconnectSidechainTip(Kind kind, std::string text)
      : platform::Error(Transparent{}, std::move(text)), kind_(kind) {}
  Kind kind_;
};

// The side tips' error, thrown nested over the operation's error it names (`Db`: transparent
// over a storage failure).
class Error : public platform::Error {
 public:
  enum class Kind {
    ConnectMainchainTip,  // names the block it tried to connect
    ConnectSidechainTip,
    Create,
    DisconnectMainchainTip,
    DisconnectSidechainTip,
    Db,
  };
  // Built by the caller of `connect_mainchain_tip` with the block it tried to connect.
  static Error connect_mainchain_tip(const MainBlockHash& tip);
  static Error connect_sidechain_tip();
  static Error create();
  static Error disconnect_mainchain_tip();
  static Error disconnect_sidechain_tip();
  static Error db(const platform::Error& inner);
  Kind kind() const noexcept { return kind_; }
  // ConnectMainchainTip: the block; all zero otherwise.
  const MainBlockHash& tip() const noexcept { return tip_; }

 private:
  Error(Kind kind, std::initializer_list<std::string_view> values);
  Error(Kind kind, Transparent, std::string text)
      : platform::Error(Transparent{}, std::move(text)), kind_(kind) {}
  Kind kind_;
  MainBlockHash tip_;
};

}  // namespace halvern::archive::side_tips::error
