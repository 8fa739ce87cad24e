// The libFuzzer entry: runs the target named by QUORVEL_FUZZ_TARGET (scripts/fuzz sets it).
#include <cstdio>
#include <cstdlib>

#include "fuzz/target.hpp"
#include "platform/log/log.hpp"

namespace {
const quorvel_fuzz::Target* chosen = nullptr;

// Decoders log what they drop; at thousands of inputs a second that is only noise and time.
class Silent : public platform::log::Sink {
 public:
  bool enabled(platform::log::Level, std::string_view) const override { return false; }
  void write(const platform::log::Event&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* name = std::getenv("QUORVEL_FUZZ_TARGET");
  chosen = name ? quorvel_fuzz::find_target(name) : nullptr;
  if (!chosen) {
    std::fprintf(stderr, "set QUORVEL_FUZZ_TARGET to one of:\n");
    for (const quorvel_fuzz::Target& t : quorvel_fuzz::targets())
      std::fprintf(stderr, "  %.*s\n", static_cast<int>(t.name.size()), t.name.data());
    std::exit(2);
  }
  platform::log::set_sink(std::make_shared<Silent>());
  return 0;
}

// A Finding escapes as an uncaught exception, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  chosen->run(platform::codec::ByteView(data, size));
  return 0;
}
