// The miner's error; the texts are in error.cpp's table.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace halvern::miner {

class Error : public platform::Error {
 public:
  enum class Kind {
    VeskMainchain,  // over the enforcer client's error
    InvalidJson,
    NoVeskMainchainMiningClient,
  };
  // To be thrown nested over the enforcer client's error (or a time-out waiting for it).
  static Error vesk_mainchain();
  // `json` is the value's JSON text.
  static Error invalid_json(const std::string& json);
  static Error no_vesk_mainchain_mining_client();
  Kind kind() const noexcept { return kind_; }

 private:
  Error(Kind kind, std::initializer_list<std::string_view> values = {});
  Kind kind_;
};

}  // namespace halvern::miner
