/*
 * Reads transactions in either serialization and derives their ids and sizes. Decoding follows the
 * wire order: version, inputs, outputs, witness stacks if the marker was seen, lock time. Ids and
 * sizes are not stored; each call runs the header's encoders into a hasher or a counting sink, so
 * a change to the encoding changes them too.
 */
#include "platform/bitcoin/transaction.hpp"

namespace platform::bitcoin {

namespace {

// Smallest encodings, to bound what an untrusted count may reserve.
constexpr size_t kMinTxInSize = 32 + 4 + 1 + 4;
// The value, and one length byte for an empty script.
constexpr size_t kMinTxOutSize = 8 + 1;

// The caller passes `count` because it had to read it to look for the marker. The witnesses stay
// empty here, as they come after the outputs.
std::vector<TxIn> decode_inputs(codec::Reader& r, uint64_t count) {
  std::vector<TxIn> inputs;
  // Only the reservation is bounded: the loop still aims for `count`, and a false count fails when
  // the bytes run out.
  inputs.reserve(r.reservation(count, kMinTxInSize));
  for (uint64_t i = 0; i < count; ++i) {
    TxIn in;
    in.previous_output = OutPoint::decode(r);
    in.script_sig = Script::decode(r);
    in.sequence = r.le<uint32_t>();
    inputs.push_back(std::move(in));
  }
  return inputs;
}

std::vector<TxOut> decode_outputs(codec::Reader& r) {
  uint64_t count = read_compact_size(r);
  std::vector<TxOut> outputs;
  outputs.reserve(r.reservation(count, kMinTxOutSize));
  for (uint64_t i = 0; i < count; ++i) outputs.push_back(TxOut::decode(r));
  return outputs;
}

Witness decode_witness(codec::Reader& r) {
  uint64_t count = read_compact_size(r);
  Witness witness;
  // Even an empty item takes one length byte.
  witness.reserve(r.reservation(count, 1));
  for (uint64_t i = 0; i < count; ++i) witness.push_back(read_var_bytes(r));
  return witness;
}

template <class Encode>
uint64_t count_bytes(Encode&& encode) {
  codec::CountingSink sink;
  codec::Writer w(sink);
  encode(w);
  return sink.count();
}

}  // namespace

TxOut TxOut::decode(codec::Reader& r) {
  TxOut out;
  out.value = r.le<uint64_t>();
  out.script_pubkey = Script::decode(r);
  return out;
}

bool Transaction::has_witness() const noexcept {
  for (const TxIn& in : input)
    if (!in.witness.empty()) return true;
  return false;
}

Transaction Transaction::decode(codec::Reader& r) {
  Transaction tx;
  tx.version = r.le<int32_t>();
  uint64_t count = read_compact_size(r);
  bool extended = false;
  // A legacy encoding without inputs would land here too, its output count read as the flag; this
  // is why `encode` avoids that form.
  if (count == 0) {
    // An empty input list is the marker of the extended serialization.
    uint8_t flag = r.u8();
    if (flag != 0x01) throw codec::DecodeError::custom("unknown transaction serialization flag");
    extended = true;
    count = read_compact_size(r);
  }
  tx.input = decode_inputs(r, count);
  tx.output = decode_outputs(r);
  if (extended) {
    // One stack for each input, in input order, with no overall count.
    for (TxIn& in : tx.input) in.witness = decode_witness(r);
    // With inputs but no witness data, `encode` would choose the legacy form and not give back the
    // bytes that were read. Without inputs it writes the extended form, so that case is let
    // through.
    if (!tx.input.empty() && !tx.has_witness())
      throw codec::DecodeError::custom("extended transaction serialization without witness data");
  }
  tx.lock_time = r.le<uint32_t>();
  return tx;
}

Txid Transaction::txid() const {
  Sha256d hasher;
  codec::Writer w(hasher);
  encode_without_witness(w);
  return Txid(hasher.finalize());
}

Wtxid Transaction::wtxid() const {
  // Not just a shortcut: without inputs `encode` still writes marker and flag, so hashing its
  // output would not give the txid.
  if (!has_witness()) return Wtxid(txid().bytes());
  Sha256d hasher;
  codec::Writer w(hasher);
  encode(w);
  return Wtxid(hasher.finalize());
}

uint64_t Transaction::base_size() const {
  return count_bytes([&](auto& w) { encode_without_witness(w); });
}

uint64_t Transaction::total_size() const {
  return count_bytes([&](auto& w) { encode(w); });
}

}  // namespace platform::bitcoin
