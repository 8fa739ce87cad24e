// The "Set Seed" window's form: a BIP39 phrase typed or generated, a passphrase field, and
// "set", which stores the wallet's seed from the phrase on the blocking pool. The phrase and the
// passphrase live in fixed buffers that are wiped once the seed is set and when the form goes.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/async/promise.hpp"

namespace quorvel_node::app {
class App;
}

namespace quorvel_node::gui::seed {

inline constexpr const char* kLogTarget = "quorvel_node::gui::seed";
// Shown while the passphrase field holds text: "set" stays disabled.
inline constexpr const char* kPassphraseNotice =
    "Only the empty passphrase is supported: the seed comes from the phrase alone, as with the RPC method "
    "and the mnemonic file.";

class SetSeed {
 public:
  static constexpr std::size_t kBufferSize = 512;

  SetSeed() = default;
  ~SetSeed();
  SetSeed(const SetSeed&) = delete;
  SetSeed& operator=(const SetSeed&) = delete;

  // Draws the form into the current window.
  void show(const app::App& app);

 private:
  void poll();
  void wipe();
  std::array<char, kBufferSize> phrase_{};
  std::array<char, kBufferSize> passphrase_{};
  std::optional<platform::async::Promise<void>> setting_;
  std::optional<std::string> error_;
};

}  // namespace quorvel_node::gui::seed
