/*
 * Converts outpoints to and from their key, storage and JSON forms, and renders their text and
 * schema. A key is built by running the canonical encoder into a fixed 37-byte array, and both
 * ways of reading a key go through decode_canonical. The std::hash specialization works on the key
 * bytes, so equal outpoints hash alike.
 */
#include "types/transaction/outpoint.hpp"

#include "types/schema.hpp"
#include "platform/record/json.hpp"
#include "types/util/mainchain_hash.hpp"

namespace halvern_types::transaction::outpoint {

// Reads in the order encode_storage writes: the length-prefixed txid, then vout. If the second
// read throws, out already holds the new txid.
void decode_storage(platform::codec::Reader& r, Deposit& out) {
  out.outpoint.txid = platform::bitcoin::Txid(halvern_types::util::detail::decode_mainchain_hash(r));
  out.outpoint.vout = r.le<uint32_t>();
}

void encode_json(platform::record::Json& out, const Deposit& d) { out = d.outpoint.to_string(); }

void decode_json(platform::json::Reader& r, Deposit& out) {
  std::string text = r.read_string("a mainchain outpoint");
  try {
    out.outpoint = platform::bitcoin::OutPoint::parse(text);
  } catch (const platform::Error& e) {
    // Rethrows the parse failure as the JSON reader's own error with its chain of causes as text,
    // such as "invalid outpoint txid: failed to parse hex".
    throw r.error(platform::render_chain(e));
  }
}

std::string OutPoint::to_string() const {
  switch (index()) {
    case 0: {
      const Regular& o = std::get<0>(*this);
      return "regular " + o.txid.to_string() + " " + std::to_string(o.vout);
    }
    case 1: {
      const Coinbase& o = std::get<1>(*this);
      return "coinbase " + o.txid.to_string() + " " + std::to_string(o.vout);
    }
    // Stands for index 2. A fourth variant would also land here, and std::get<2> would throw for
    // it.
    default: {
      const Deposit& o = std::get<2>(*this);
      return "deposit " + o.outpoint.txid.to_string() + " " + std::to_string(o.outpoint.vout);
    }
  }
}

std::string OutPoint::debug_string() const {
  switch (index()) {
    case 0: {
      const Regular& o = std::get<0>(*this);
      return "Regular { txid: " + o.txid.to_string() + ", vout: " + std::to_string(o.vout) + " }";
    }
    case 1: {
      const Coinbase& o = std::get<1>(*this);
      return "Coinbase { txid: " + o.txid.to_string() + ", vout: " + std::to_string(o.vout) + " }";
    }
    default:
      // The mainchain outpoint's own text joins txid and vout with a colon, whereas to_string
      // above uses a space.
      return "Deposit(" + std::get<2>(*this).outpoint.to_string() + ")";
  }
}

namespace {

// Lets the canonical writer fill a key's array in place. It keeps a reference, so the array must
// outlive it.
class FixedSink {
 public:
  explicit FixedSink(OutPointKey::Bytes& out) : out_(out) {}
  void write(platform::codec::ByteView bytes) {
    // used_ stays at or below the array size, so the subtraction cannot wrap. After 33 bytes, a
    // 4-byte vout just fits; one more byte would be fatal.
    if (bytes.size() > out_.size() - used_)
      platform::fatal("serializing OutPoint into key buffer should never fail");
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<ptrdiff_t>(used_));
    used_ += bytes.size();
  }

 private:
  OutPointKey::Bytes& out_;
  size_t used_ = 0;
};

}  // namespace

// The tag, txid and vout take 1 + 32 + 4 = 37 bytes and fill the array exactly. A new variant must
// encode to the same length.
OutPointKey::OutPointKey(const OutPoint& outpoint) {
  FixedSink sink(bytes_);
  platform::record::write_canonical(sink, outpoint);
}

OutPointKey OutPointKey::decode(platform::codec::ByteView bytes) {
  // Needed in addition to the check in decode_canonical, which accepts longer input and ignores
  // the extra bytes.
  if (bytes.size() != kSize)
    throw platform::codec::DecodeError::custom("OutPointKey must be exactly 37 bytes");
  // Called for its tag check and the result is dropped: a bad tag fails here as a DecodeError, not
  // later as a fatal error in to_outpoint.
  decode_canonical(bytes);
  OutPointKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

OutPoint OutPointKey::to_outpoint() const {
  try {
    return decode_canonical(bytes_);
  } catch (const platform::codec::DecodeError&) {
    platform::fatal("deserializing OutPointKey should never fail");
  }
}

OutPoint decode_canonical(platform::codec::ByteView bytes) {
  using platform::codec::DecodeError;
  if (bytes.empty()) throw DecodeError::custom("Unexpected length of input");
  uint8_t tag = bytes[0];
  // The tag is checked before the full length, so a single byte 3 is reported as a bad tag, not as
  // short input.
  if (tag > 2) throw DecodeError::custom("Unexpected variant tag: " + std::to_string(tag));
  if (bytes.size() < OutPointKey::kSize) throw DecodeError::custom("Unexpected length of input");
  platform::codec::Reader r(bytes.subspan(1));
  hashes::Hash txid = r.array<32>();
  uint32_t vout = r.le<uint32_t>();
  switch (tag) {
    case 0:
      return Regular{hashes::Txid(txid), vout};
    case 1:
      return Coinbase{hashes::CoinbaseTxid(txid), vout};
    // Tag 2; larger tags were refused above.
    default:
      return Deposit{{platform::bitcoin::Txid(txid), vout}};
  }
}

schema::Component describe(std::type_identity<OutPoint>) {
  auto variant = [](std::string name, schema::Schema content) {
    return schema::object().property(std::move(name), std::move(content));
  };
  auto txid_vout = [](schema::Schema txid) {
    return schema::object()
        .property("txid", std::move(txid))
        .property("vout", schema::integer<uint32_t>());
  };
  // Deposit refers to a schema of its own because its JSON is one text value, not an object with
  // txid and vout.
  return {"OutPoint",
          schema::one_of({variant("Regular", txid_vout(schema::ref<hashes::Txid>())),
                          variant("Coinbase", txid_vout(schema::ref<hashes::CoinbaseTxid>())),
                          variant("Deposit", schema::ref<schema::BitcoinOutPoint>())}),
          schema::nested_of<hashes::Txid, hashes::CoinbaseTxid, schema::BitcoinOutPoint>()};
}

}  // namespace halvern_types::transaction::outpoint

size_t std::hash<halvern_types::transaction::outpoint::OutPoint>::operator()(
    const halvern_types::transaction::outpoint::OutPoint& o) const noexcept {
  const halvern_types::transaction::outpoint::OutPointKey key(o);
  // The explicit length matters because key bytes may be zero, which would end a C string early.
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size()));
}
