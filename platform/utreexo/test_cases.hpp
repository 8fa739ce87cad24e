// For tests only: the published accumulator cases and the leaves they are built from.
#pragma once

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/utreexo/hash.hpp"

namespace platform::utreexo::test {

// The whole published case file; a missing file throws, failing the test.
inline const nlohmann::json& published_cases() {
  static const nlohmann::json cases = [] {
    std::string path = std::string(QUORVEL_TESTDATA_DIR) + "/utreexo-test-cases.json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing test data: " + path);
    return nlohmann::json::parse(in);
  }();
  return cases;
}

// The leaf of preimage `v`: SHA-256 of the single byte v.
inline Hash leaf(uint8_t v) {
  Hash out{};
  unsigned int len = 0;
  EVP_Digest(&v, 1, out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

inline Hash from_hex(const std::string& hex) {
  if (hex.size() != 64) throw std::runtime_error("bad hash text: " + hex);
  Hash out{};
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// A root as the case files write it: all zero bytes stand for an empty root.
inline TaggedHash root_from_hex(const std::string& hex) {
  Hash h = from_hex(hex);
  return h == Hash{} ? TaggedHash{} : TaggedHash::some(h);
}

}  // namespace platform::utreexo::test
