// Element adapters: an adapter applied to the elements, keys or values of a container, in all
// three encodings, with the container's own layout unchanged.
#include <gtest/gtest.h>

#include "platform/record/canonical.hpp"
#include "platform/record/json.hpp"
#include "platform/record/storage.hpp"
#include "platform/record/test_records.hpp"

namespace platform::record {
namespace {

using namespace testing;

Adapted sample_adapted() {
  Adapted a;
  a.list = {1, 0x0A0B0C0D};
  a.set = {2};
  a.fixed = {3, 4};
  a.map = {{filled(0xEE).bytes, 5}};
  a.nested = {{6}, {}};
  return a;
}

TEST(ElementAdapters, ApplyToEveryElementInTheBinaryEncodings) {
  const Adapted a = sample_adapted();
  const std::string list = std::string("00000001") + "0a0b0c0d";
  const std::string set = "00000002";
  const std::string fixed = std::string("00000003") + "00000004";  // no count
  const std::string map = repeat("ee", 32) + "00000005";
  const std::string u64_1 = "0100000000000000", u64_2 = "0200000000000000";
  EXPECT_EQ(to_hex(to_bytes(a)), u64_2 + list + u64_1 + set + fixed + u64_1 + map + u64_2 +
                                     u64_1 + "00000006" + repeat("00", 8));
  EXPECT_EQ(from_bytes<Adapted>(to_bytes(a)), a);
  EXPECT_EQ(storage_size(a), to_bytes(a).size());
  EXPECT_EQ(storage_min_size<Adapted>(), 8u + 8 + 8 + 8 + 8);

  const std::string u32_1 = "01000000", u32_2 = "02000000";
  EXPECT_EQ(to_hex(canonical_bytes(a)), u32_2 + list + u32_1 + set + fixed + u32_1 + map + u32_2 +
                                            u32_1 + "00000006" + repeat("00", 4));

  // A database codec of a bare container uses the same adapters.
  const std::vector<uint32_t> values = {1, 2};
  const auto bytes = to_bytes_as<Each<BigEndian32>>(values);
  EXPECT_EQ(to_hex(bytes), u64_2 + "00000001" + "00000002");
  EXPECT_EQ((from_bytes_as<Each<BigEndian32>, std::vector<uint32_t>>(bytes)), values);
}

TEST(ElementAdapters, JsonFallsBackPerElementAndAppliesToMapKeys) {
  const Adapted a = sample_adapted();
  const std::string text = R"({"list":[1,168496141],"set":[2],"fixed":[3,4],"map":{")" +
                           repeat("ee", 32) + R"(":5},"nested":[[6],[]]})";
  EXPECT_EQ(to_json(a).dump(), text);
  EXPECT_EQ(from_json<Adapted>(text), a);
}

TEST(ElementAdapters, ReadingRefusesShortInput) {
  // The element count is checked against the input before anything is reserved.
  const auto huge_count = unhex(std::string("ffffffffffffff0f") + "00000001");
  EXPECT_THROW((from_bytes_as<Each<BigEndian32>, std::vector<uint32_t>>(huge_count)),
               platform::codec::DecodeError);
  EXPECT_THROW(from_json<Adapted>(R"({"list":[],"set":[],"fixed":[1],"map":{},"nested":[]})"),
               platform::json::Error);
}

}  // namespace
}  // namespace platform::record
