/*
 * Decodes mainchain transactions from storage bytes and converts them to and from JSON. Storage is
 * read field by field straight into the result. JSON goes through mirror records whose fields()
 * lists name the members and choose a text form for each one that needs it. Small adapters supply
 * those forms: hex for scripts and witness items, and "txid:vout" for outpoints.
 */
#include "types/util/bitcoin_transaction.hpp"

#include "platform/bitcoin/hex.hpp"
#include "platform/record/json.hpp"
#include "types/util/mainchain_hash.hpp"

namespace halvern_types::util {

using platform::record::Json;
using platform::record::read_json;
using platform::record::write_json;

namespace {

using platform::codec::Bytes;

// Byte strings as lower-case hex text.
struct HexBytes {
  // Empty bytes become an empty string, so an input without a script still has its member.
  static void encode_json(Json& out, const Bytes& bytes) {
    out = platform::bitcoin::hex_encode(bytes);
  }
  static void decode_json(platform::json::Reader& r, Bytes& out) {
    std::string text = r.read_string("a hex string");
    try {
      out = platform::bitcoin::hex_decode(text);
    } catch (const platform::bitcoin::HexError& e) {
      // The parser's error is rethrown through the reader, so bad hex surfaces as a JSON error
      // like other malformed input.
      throw r.error(e.text());
    }
  }
};

// A witness is a list of byte strings, so each element is passed to HexBytes.
struct WitnessHex {
  static void encode_json(Json& out, const platform::bitcoin::Witness& witness) {
    out = Json::array();
    for (const Bytes& item : witness) HexBytes::encode_json(out.emplace_back(), item);
  }
  static void decode_json(platform::json::Reader& r, platform::bitcoin::Witness& out) {
    using platform::json::Token;
    if (r.peek() != Token::BeginArray) r.fail_invalid_type("a sequence");
    r.next();
    // Items are appended below, so leftovers from an earlier value would otherwise stay in front.
    // An empty array gives an empty witness.
    out.clear();
    while (r.peek() != Token::EndArray) HexBytes::decode_json(r, out.emplace_back());
    r.next();
  }
};

// The mainchain outpoint as "<txid>:<vout>".
struct OutPointText {
  static void encode_json(Json& out, const platform::bitcoin::OutPoint& outpoint) {
    out = outpoint.to_string();
  }
  static void decode_json(platform::json::Reader& r, platform::bitcoin::OutPoint& out) {
    std::string text = r.read_string();
    try {
      out = platform::bitcoin::OutPoint::parse(text);
    } catch (const platform::bitcoin::ParseOutPointError& e) {
      throw r.error(e.text());
    }
  }
};

// Mirrors of the mainchain records that describe their JSON members.
struct TxInJson {
  platform::bitcoin::OutPoint previous_output;
  Bytes script_sig;
  uint32_t sequence = 0;
  platform::bitcoin::Witness witness;

  static constexpr std::string_view kName = "TxIn";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    // The third argument picks the adapter that reads and writes the member; sequence has none and
    // uses the plain number form.
    v("previous_output", self.previous_output, OutPointText{});
    v("script_sig", self.script_sig, HexBytes{});
    v("sequence", self.sequence);
    v("witness", self.witness, WitnessHex{});
  }
};

struct TxOutJson {
  uint64_t value = 0;
  Bytes script_pubkey;

  static constexpr std::string_view kName = "TxOut";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("value", self.value);
    v("script_pubkey", self.script_pubkey, HexBytes{});
  }
};

// Version and lock time must stay the first two members, because encode_json initializes them by
// position.
struct TransactionJson {
  int32_t version = 0;
  uint32_t lock_time = 0;
  std::vector<TxInJson> input;
  std::vector<TxOutJson> output;

  static constexpr std::string_view kName = "Transaction";
  template <class Self, class V>
  static void fields(Self& self, V&& v) {
    v("version", self.version);
    v("lock_time", self.lock_time);
    v("input", self.input);
    v("output", self.output);
  }
};

// Reads a 64-bit length and copies that many bytes, so the result does not depend on the reader's
// buffer. A length of 0 gives an empty string and uses 8 bytes of input.
Bytes read_bytes(platform::codec::Reader& r) {
  auto b = r.bytes(r.le<uint64_t>());
  return Bytes(b.begin(), b.end());
}

}  // namespace

// Reads the fields in the exact order encode_storage writes them. One input and one output, both
// with empty scripts and no witness, take 24 + 64 + 16 = 104 bytes. When the reader throws midway,
// out holds the part read so far.
void BitcoinTransaction::decode_storage(platform::codec::Reader& r, Transaction& out) {
  // Inputs and outputs are appended, so whatever out held before must go first.
  out = Transaction{};
  out.version = r.le<int32_t>();
  out.lock_time = r.le<uint32_t>();
  uint64_t inputs = r.le<uint64_t>();
  // An input takes at least 40 (txid) + 4 + 8 + 4 + 8 bytes.
  out.input.reserve(r.reservation(inputs, 64));
  for (uint64_t i = 0; i < inputs; ++i) {
    platform::bitcoin::TxIn in;
    // The txid is stored with its own 64-bit length, which is why it takes 40 bytes and not 32.
    in.previous_output.txid = platform::bitcoin::Txid(detail::decode_mainchain_hash(r));
    in.previous_output.vout = r.le<uint32_t>();
    in.script_sig = platform::bitcoin::Script(read_bytes(r));
    in.sequence = r.le<uint32_t>();
    uint64_t items = r.le<uint64_t>();
    // An empty witness item still takes its 8-byte length.
    in.witness.reserve(r.reservation(items, 8));
    for (uint64_t j = 0; j < items; ++j) in.witness.push_back(read_bytes(r));
    out.input.push_back(std::move(in));
  }
  uint64_t outputs = r.le<uint64_t>();
  // An output takes at least 8 bytes of value and 8 of script length.
  out.output.reserve(r.reservation(outputs, 16));
  for (uint64_t i = 0; i < outputs; ++i) {
    platform::bitcoin::TxOut o;
    o.value = r.le<uint64_t>();
    o.script_pubkey = platform::bitcoin::Script(read_bytes(r));
    out.output.push_back(std::move(o));
  }
}

void BitcoinTransaction::encode_json(Json& out, const Transaction& tx) {
  // The lists start empty and are filled below with copies, so tx is left unchanged.
  TransactionJson mirror{tx.version, tx.lock_time, {}, {}};
  for (const auto& in : tx.input)
    mirror.input.push_back({in.previous_output, in.script_sig.bytes(), in.sequence, in.witness});
  for (const auto& o : tx.output) mirror.output.push_back({o.value, o.script_pubkey.bytes()});
  write_json(out, mirror);
}

void BitcoinTransaction::decode_json(platform::json::Reader& r, Transaction& out) {
  TransactionJson mirror;
  // The whole record is read before out is touched, so malformed JSON leaves out as it was, unlike
  // decode_storage.
  read_json(r, mirror);
  out = Transaction{};
  out.version = mirror.version;
  out.lock_time = mirror.lock_time;
  // The loop variable is a non-const reference so that scripts and witnesses are moved out of the
  // mirror, which is not used afterwards.
  for (auto& in : mirror.input)
    out.input.push_back({in.previous_output, platform::bitcoin::Script(std::move(in.script_sig)),
                         in.sequence, std::move(in.witness)});
  for (auto& o : mirror.output)
    out.output.push_back({o.value, platform::bitcoin::Script(std::move(o.script_pubkey))});
}

}  // namespace halvern_types::util
