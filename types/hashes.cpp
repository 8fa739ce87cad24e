#include "types/hashes.hpp"

#include <algorithm>

#include "types/util/json.hpp"

namespace halvern_types::hashes {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The per-thread hasher. `state` is trivially destructible, so it can still be read after the
// thread's other storage (the hasher itself) has been destroyed.
enum class ScratchState : uint8_t { Idle, Busy, TornDown };
thread_local ScratchState state = ScratchState::Idle;

struct ScratchHolder {
  platform::blake3::Hasher hasher;
  ~ScratchHolder() { state = ScratchState::TornDown; }
};
thread_local ScratchHolder HASHER;

}  // namespace

MainchainHexError::MainchainHexError(Kind kind)
    : Error(kind == Kind::InvalidLength ? "failed to parse hex" : "failed to parse hex digit"),
      kind_(kind) {}

std::string M6id::to_string() const {
  Hash reversed = bytes;
  std::reverse(reversed.begin(), reversed.end());
  return util::to_hex(reversed);
}

std::string M6id::debug_string() const { return "M6id(" + to_string() + ")"; }

M6id M6id::parse(std::string_view text) {
  if (text.size() != 64) throw MainchainHexError(MainchainHexError::Kind::InvalidLength);
  M6id out;
  for (size_t i = 0; i < 32; ++i) {
    int hi = digit_value(text[2 * i]);
    int lo = digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw MainchainHexError(MainchainHexError::Kind::InvalidDigit);
    out.bytes[31 - i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

void decode_storage(platform::codec::Reader& r, M6id& out) {
  uint64_t length = r.le<uint64_t>();
  auto bytes = r.bytes(length);
  if (length != 32) throw platform::codec::DecodeError::invalid_length(length, "32 bytes");
  std::copy(bytes.begin(), bytes.end(), out.bytes.begin());
}

void encode_json(util::Json& out, const M6id& value) { out = value.to_string(); }

void decode_json(platform::json::Reader& r, M6id& out) {
  std::string text = r.read_string("an ASCII hex string");
  try {
    out = M6id::parse(text);
  } catch (const MainchainHexError& e) {
    throw r.error(e.text());
  }
}

namespace detail {

size_t hash_bytes(const Hash& bytes) noexcept {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ScratchHasher::ScratchHasher() {
  if (state == ScratchState::TornDown)
    platform::fatal("hash_with_scratch_buffer: the thread's hasher was already destroyed");
  if (state == ScratchState::Busy)
    platform::fatal("hash_with_scratch_buffer: the thread's hasher is already in use");
  state = ScratchState::Busy;
  hasher_ = &HASHER.hasher;
  hasher_->reset();
}

ScratchHasher::~ScratchHasher() {
  if (state == ScratchState::Busy) state = ScratchState::Idle;
}

}  // namespace detail
}  // namespace halvern_types::hashes
