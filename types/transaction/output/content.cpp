/*
 * Gives output contents their debug text, value and schema, and game account keys their JSON form.
 * The functions that take a Content switch on the variant index and leave index 2 to the default
 * branch, so the order of the alternatives in the header must stay in step with the switches here.
 */
#include "types/transaction/output/content.hpp"

#include <limits>

#include "platform/codec/hex_digit.hpp"
#include "types/schema.hpp"
#include "types/util/hexstr.hpp"
#include "platform/record/json.hpp"

namespace halvern_types::transaction::output::content {

void AccountCodec::encode_json(platform::record::Json& out, const AccountKey& account) {
  out = util::to_hex(account);
}

// The length is checked before the loop, which keeps the indices (at most 63) inside the text.
// Digits 2i and 2i + 1 make byte i: "ab" gives 10 << 4 | 11 = 0xAB. A bad digit throws midway,
// with the bytes before it already written to `out`.
void AccountCodec::decode_json(platform::json::Reader& r, AccountKey& out) {
  std::string text = r.read_string("a string");
  constexpr std::string_view kMessage = "a game account is 64 hex digits";
  if (text.size() != 64) throw r.error(std::string(kMessage));
  for (size_t i = 0; i < 32; ++i) {
    int hi = platform::codec::hex_digit_value(text[2 * i]);
    int lo = platform::codec::hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw r.error(std::string(kMessage));
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
}

namespace {

std::string sats(Amount a) { return std::to_string(a) + " SAT"; }

}  // namespace

std::string Content::debug_string() const {
  switch (index()) {
    case 0:
      return "Value(" + sats(std::get<0>(*this)) + ")";
    case 1: {
      const Withdrawal& w = std::get<1>(*this);
      return "Withdrawal { value: " + sats(w.value) + ", main_fee: " + sats(w.main_fee) +
             ", main_address: " + w.main_address.to_string() + " }";
    }
    default: {
      const GameDeposit& d = std::get<2>(*this);
      std::string account;
      // Bytes print in decimal. `account` is empty only before the first byte, so separators fall
      // between bytes and not in front.
      for (uint8_t b : d.account) account += (account.empty() ? "" : ", ") + std::to_string(b);
      return "GameDeposit { value: " + sats(d.value) + ", account: [" + account + "] }";
    }
  }
}

Amount get_value(const Content& content) noexcept {
  switch (content.index()) {
    case 0:
      return std::get<0>(content);
    case 1: {
      const Withdrawal& w = std::get<1>(content);
      Amount total;
      // A plain sum would wrap: 2^64 - 1 plus a fee of 1 would give 0. The cap keeps the function
      // noexcept and the result no smaller than either part.
      if (__builtin_add_overflow(w.value, w.main_fee, &total))
        return std::numeric_limits<Amount>::max();
      return total;
    }
    default:
      return std::get<2>(content).value;
  }
}

schema::Component describe(std::type_identity<Content>) {
  // Each alternative is an object with a single property named after the variant, the way the JSON
  // form tags it.
  auto variant = [](std::string name, schema::Schema content) {
    return schema::object().property(std::move(name), std::move(content));
  };
  schema::Schema account = schema::string();
  account.describe("The game account key, 64 hex digits");
  return {
      "OutputContent",
      schema::one_of(
          {variant("Value", schema::integer<Amount>()),
           variant("Withdrawal", schema::object()
                                     .property("value_sats", schema::integer<Amount>())
                                     .property("main_fee_sats", schema::integer<Amount>())
                                     .property("main_address", schema::ref<schema::BitcoinAddr>())),
           variant("GameDeposit", schema::object()
                                      .property("value_sats", schema::integer<Amount>())
                                      .property("account", std::move(account)))}),
      schema::nested_of<schema::BitcoinAddr>()};
}

}  // namespace halvern_types::transaction::output::content
