// Base64 text of bytes (the standard alphabet with "=" padding), as HTTP Basic credentials use it.
#pragma once

#include <string>
#include <string_view>

namespace platform::codec {

// `bytes` in standard Base64 with padding: four characters for every three bytes or part of them.
std::string base64(std::string_view bytes);

}  // namespace platform::codec
