// The miner's error.
#pragma once

#include <string>

#include "platform/error/error.hpp"

namespace halvern::miner {

class Error : public platform::Error {
 public:
  enum class Kind {
    VeskMainchain,                // "VESK mainchain proto error", over the enforcer client's error
    InvalidJson,                  // "invalid json: {}"
    NoVeskMainchainMiningClient,  // "No VESK mainchain mining client"
    EventStreamEnded,             // "event stream ended"
  };
  // To be thrown nested over the enforcer client's error (or a time-out waiting for it).
  static Error vesk_mainchain() { return {Kind::VeskMainchain, "VESK mainchain proto error"}; }
  // `json` is the value's JSON text.
  static Error invalid_json(const std::string& json) { return {Kind::InvalidJson, "invalid json: " + json}; }
  static Error no_vesk_mainchain_mining_client() {
    return {Kind::NoVeskMainchainMiningClient, "No VESK mainchain mining client"};
  }
  // The enforcer ended the event stream before the L1 block that decides the attempt.
  static Error event_stream_ended() { return {Kind::EventStreamEnded, "event stream ended"}; }
  Kind kind() const noexcept { return kind_; }

 private:
  Error(Kind kind, std::string text) : platform::Error(std::move(text)), kind_(kind) {}
  Kind kind_;
};

}  // namespace halvern::miner
