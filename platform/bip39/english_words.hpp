// The BIP39 English word list, in its published (alphabetical) order; generated at build time.
#pragma once

#include <array>
#include <string_view>

namespace platform::bip39 {

extern const std::array<std::string_view, 2048> kEnglishWords;

}  // namespace platform::bip39
