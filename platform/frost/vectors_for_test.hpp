// For tests only: the vectors that vectors/generate.mjs made with an independent implementation.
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

inline std::vector<uint8_t> unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace platform::frost::test
