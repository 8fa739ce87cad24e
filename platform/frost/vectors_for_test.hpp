// For tests only: the vectors that vectors/generate.mjs made with an independent implementation,
// and the published ristretto255 and FROST vectors in the shared test data.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::frost::test {

inline const nlohmann::json& vectors() {
  static const nlohmann::json v = [] {
    std::ifstream in(FROST_VECTORS_FILE);
    if (!in) throw std::runtime_error("missing vectors: " FROST_VECTORS_FILE);
    return nlohmann::json::parse(in);
  }();
  return v;
}

// A published vector file from the shared test data, by file name; a missing file throws.
inline nlohmann::json published(const std::string& name) {
  const std::string path = std::string(QUORVEL_TESTDATA_DIR) + "/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing test data: " + path);
  return nlohmann::json::parse(in);
}

inline std::vector<uint8_t> unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace platform::frost::test
