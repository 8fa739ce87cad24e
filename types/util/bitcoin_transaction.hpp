// The adapter `BitcoinTransaction` of a mainchain transaction field (a withdrawal bundle's
// transaction).
//
// Storage: version (i32), lock time (u32), the u64 input count and each input (previous txid
// as a 64-bit-length byte string, output index u32, script as u64 length and bytes, sequence
// u32, witness as u64 element count and each element as u64 length and bytes), then the u64
// output count and each output (value u64, script as u64 length and bytes); all little-endian.
//
// JSON: {"version", "lock_time", "input": [{"previous_output": "<txid>:<vout>", "script_sig":
// hex, "sequence", "witness": [hex, ...]}], "output": [{"value": sats, "script_pubkey": hex}]};
// reading also takes the records as arrays of their values, with the usual messages.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/bitcoin/transaction.hpp"
#include "platform/codec/codec.hpp"

namespace platform::json {
class Reader;
}

namespace halvern_types::util {

struct BitcoinTransaction {
  using Transaction = platform::bitcoin::Transaction;

  template <platform::codec::ByteSink S>
  static void encode_storage(platform::codec::Writer<S>& w, const Transaction& tx) {
    w.template le<int32_t>(tx.version);
    w.template le<uint32_t>(tx.lock_time);
    w.template le<uint64_t>(tx.input.size());
    for (const platform::bitcoin::TxIn& in : tx.input) {
      w.template le<uint64_t>(32);
      w.bytes(in.previous_output.txid.bytes());
      w.template le<uint32_t>(in.previous_output.vout);
      bytes(w, in.script_sig.bytes());
      w.template le<uint32_t>(in.sequence);
      w.template le<uint64_t>(in.witness.size());
      for (const platform::codec::Bytes& item : in.witness) bytes(w, item);
    }
    w.template le<uint64_t>(tx.output.size());
    for (const platform::bitcoin::TxOut& out : tx.output) {
      w.template le<uint64_t>(out.value);
      bytes(w, out.script_pubkey.bytes());
    }
  }
  // Throws platform::codec::DecodeError (end of input, a txid length other than 32).
  static void decode_storage(platform::codec::Reader& r, Transaction& out);
  static constexpr size_t kStorageMinSize = 4 + 4 + 8 + 8;

  static void encode_json(nlohmann::ordered_json& out, const Transaction& tx);
  // Throws platform::json::Error; hex and outpoint texts that do not parse fail with their
  // parser's message.
  static void decode_json(platform::json::Reader& r, Transaction& out);

 private:
  template <platform::codec::ByteSink S>
  static void bytes(platform::codec::Writer<S>& w, platform::codec::ByteView b) {
    w.template le<uint64_t>(b.size());
    w.bytes(b);
  }
};

}  // namespace halvern_types::util
