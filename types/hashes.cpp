#include "types/hashes.hpp"

#include "platform/bitcoin/hashes.hpp"
#include "platform/record/json.hpp"
#include "types/util/mainchain_hash.hpp"

namespace halvern_types::hashes {
namespace {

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

// An M6id is a mainchain txid: its text, storage and JSON forms are a mainchain hash's.
std::string M6id::to_string() const { return platform::bitcoin::Txid(bytes).to_string(); }

std::string M6id::debug_string() const { return "M6id(" + to_string() + ")"; }

M6id M6id::parse(std::string_view text) { return M6id{platform::bitcoin::Txid::parse(text).bytes()}; }

void decode_storage(platform::codec::Reader& r, M6id& out) {
  out.bytes = halvern_types::util::detail::decode_mainchain_hash(r);
}

void encode_json(platform::record::Json& out, const M6id& value) {
  halvern_types::util::detail::encode_mainchain_hash_json(out, value.bytes);
}

void decode_json(platform::json::Reader& r, M6id& out) {
  out.bytes = halvern_types::util::detail::decode_mainchain_hash_json(r);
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
