// Random version-4 UUIDs from the operating system's random source (fetched in batches).
#pragma once

#include <string>

namespace platform::jsonrpc {

// A fresh version-4 UUID as 32 lower-case hexadecimal digits without hyphens.
std::string random_uuid_simple();
// Appends one such UUID to `out`.
void append_random_uuid_simple(std::string& out);

}  // namespace platform::jsonrpc
