#include "lib/types/proto/decode.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <limits>
#include <utility>
#include <vector>

#include "lib/types/proto/debug_text.hpp"
#include "lib/types/proto/error.hpp"
#include "platform/codec/codec.hpp"

namespace halvern::types::proto {
namespace {

namespace pb = google::protobuf;

enum class WireType { Varint = 0, SixtyFourBit = 1, LengthDelimited = 2, StartGroup = 3, EndGroup = 4, ThirtyTwoBit = 5 };

const char* wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  return "";
}

// A decode failure on its way out: the description, then the enclosing fields, innermost first.
struct Failure {
  std::string description;
  std::vector<std::pair<std::string, std::string>> stack;
};

// Nested messages and groups allowed below the top-level message.
constexpr int kRecursionLimit = 100;

WireType wire_type_of(const pb::FieldDescriptor& field) {
  using F = pb::FieldDescriptor;
  switch (field.type()) {
    case F::TYPE_FIXED64:
    case F::TYPE_SFIXED64:
    case F::TYPE_DOUBLE:
      return WireType::SixtyFourBit;
    case F::TYPE_FIXED32:
    case F::TYPE_SFIXED32:
    case F::TYPE_FLOAT:
      return WireType::ThirtyTwoBit;
    case F::TYPE_STRING:
    case F::TYPE_BYTES:
    case F::TYPE_MESSAGE:
      return WireType::LengthDelimited;
    case F::TYPE_GROUP:
      return WireType::StartGroup;
    default:
      return WireType::Varint;
  }
}

// Walks the wire form against the message's descriptor, checking what the generated parser
// would let pass or silently keep as unknown data.
class Checker {
 public:
  explicit Checker(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  void top_level(const pb::Descriptor& type) {
    while (pos_ < bytes_.size()) {
      auto [number, wire] = key();
      field(type, number, wire, kRecursionLimit);
    }
  }

 private:
  [[noreturn]] static void fail(std::string description) { throw Failure{std::move(description), {}}; }

  std::size_t remaining() const { return bytes_.size() - pos_; }

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= bytes_.size()) fail("invalid varint");
      std::uint8_t byte = bytes_[pos_++];
      if (i == 9 && byte > 1) fail("invalid varint");
      value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    fail("invalid varint");
  }

  std::pair<std::uint32_t, WireType> key() {
    // Protobuf's parser reads a field key as at most five bytes and refuses a longer one even
    // when the extra bytes add nothing, so this reader does too.
    const std::size_t start = pos_;
    std::uint64_t key = varint();
    if (pos_ - start > 5) fail("invalid key: longer than five bytes");
    if (key > std::numeric_limits<std::uint32_t>::max()) {
      fail("invalid key value: " + std::to_string(key));
    }
    std::uint64_t wire = key & 7;
    if (wire > 5) fail("invalid wire type value: " + std::to_string(wire));
    auto number = static_cast<std::uint32_t>(key >> 3);
    if (number == 0) fail("invalid tag value: 0");
    return {number, static_cast<WireType>(wire)};
  }

  // The length of a length-delimited value, checked against the input.
  std::size_t length() {
    std::uint64_t length = varint();
    if (length > remaining()) fail("buffer underflow");
    return static_cast<std::size_t>(length);
  }

  void advance(std::uint64_t count) {
    if (count > remaining()) fail("buffer underflow");
    pos_ += static_cast<std::size_t>(count);
  }

  // Reads a length-delimited region, calling `each` until its end; a value that runs past the
  // end fails.
  template <class Each>
  void delimited(Each each) {
    const std::size_t size = length();
    const std::size_t end = pos_ + size;
    while (pos_ < end) each();
    if (pos_ != end) fail("delimited length exceeded");
  }

  // Steps over a varint or fixed-size value; false for the other wire types.
  bool plain(WireType wire) {
    switch (wire) {
      case WireType::Varint:
        varint();
        return true;
      case WireType::SixtyFourBit:
        advance(8);
        return true;
      case WireType::ThirtyTwoBit:
        advance(4);
        return true;
      default:
        return false;
    }
  }

  static void expect(WireType found, WireType wanted) {
    if (found != wanted) {
      fail(std::string("invalid wire type: ") + wire_type_name(found) + " (expected " +
           wire_type_name(wanted) + ")");
    }
  }

  // A field of a message whose own fields see `budget` more levels of nesting.
  void field(const pb::Descriptor& type, std::uint32_t number, WireType wire, int budget) {
    const pb::FieldDescriptor* known =
        number <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())
            ? type.FindFieldByNumber(static_cast<int>(number))
            : nullptr;
    if (known == nullptr) {
      skip(number, wire, budget);
      return;
    }
    try {
      value(*known, wire, budget);
    } catch (Failure& failure) {
      // Wrappers stand for scalars and name no field of their own.
      if (!is_wrapper(type)) {
        const pb::OneofDescriptor* oneof = known->real_containing_oneof();
        failure.stack.emplace_back(record_name(type), oneof ? oneof->name() : known->name());
      }
      throw;
    }
  }

  void value(const pb::FieldDescriptor& field, WireType wire, int budget) {
    const WireType own = wire_type_of(field);
    if (field.is_map()) {
      expect(wire, WireType::LengthDelimited);
      map_entry(*field.message_type(), budget);
      return;
    }
    if (field.type() == pb::FieldDescriptor::TYPE_MESSAGE) {
      expect(wire, WireType::LengthDelimited);
      nested(*field.message_type(), budget);
      return;
    }
    if (field.is_packable() && wire == WireType::LengthDelimited) {
      delimited([&] { scalar(field, own); });
      return;
    }
    expect(wire, own);
    scalar(field, own);
  }

  void scalar(const pb::FieldDescriptor& field, WireType wire) {
    if (plain(wire)) return;
    std::size_t size = length();
    auto text = bytes_.subspan(pos_, size);
    pos_ += size;
    if (field.type() == pb::FieldDescriptor::TYPE_STRING && platform::codec::validate_utf8(text)) {
      fail("invalid string value: data is not UTF-8 encoded");
    }
  }

  void nested(const pb::Descriptor& type, int budget) {
    if (budget == 0) fail("recursion limit reached");
    delimited([&] {
      auto [number, wire] = key();
      field(type, number, wire, budget - 1);
    });
  }

  // A map entry: key 1 and value 2, no names of its own in failures.
  void map_entry(const pb::Descriptor& entry, int budget) {
    if (budget == 0) fail("recursion limit reached");
    delimited([&] {
      auto [number, wire] = key();
      if (number == 1 || number == 2) {
        value(*entry.FindFieldByNumber(static_cast<int>(number)), wire, budget - 1);
      } else {
        skip(number, wire, budget - 1);
      }
    });
  }

  void skip(std::uint32_t number, WireType wire, int budget) {
    if (budget == 0) fail("recursion limit reached");
    switch (wire) {
      case WireType::LengthDelimited:
        advance(varint());
        return;
      case WireType::StartGroup:
        for (;;) {
          auto [inner, inner_wire] = key();
          if (inner_wire == WireType::EndGroup) {
            if (inner != number) fail("unexpected end group tag");
            return;
          }
          skip(inner, inner_wire, budget - 1);
        }
      case WireType::EndGroup:
        fail("unexpected end group tag");
      default:
        plain(wire);
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> decode_failure(std::span<const std::uint8_t> bytes,
                                          const pb::Descriptor& type) {
  try {
    Checker(bytes).top_level(type);
    return std::nullopt;
  } catch (const Failure& failure) {
    std::string text = "failed to decode Protobuf message: ";
    for (const auto& [message, field] : failure.stack) text += message + "." + field + ": ";
    return text + failure.description;
  }
}

void decode_message(std::span<const std::uint8_t> bytes, pb::Message& out) {
  out.Clear();
  std::optional<std::string> failure = decode_failure(bytes, *out.GetDescriptor());
  // The checker accepts only what the generated parser reads; the second test guards the
  // parser's own limits all the same.
  if (!failure && (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
                   !out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))) {
    failure = "failed to decode Protobuf message: invalid message";
  }
  if (failure) {
    out.Clear();
    throw Error(Status{Status::Code::Internal, std::move(*failure), {}, {}, {}});
  }
  out.DiscardUnknownFields();
}

}  // namespace halvern::types::proto
