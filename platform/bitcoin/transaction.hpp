// Mainchain transactions: the model, the legacy and extended (segregated-witness)
// serializations, transaction ids and weight.
//
// Encoding picks the extended serialization when an input has witness data or when there are
// no inputs at all: a legacy transaction without inputs would read back as the extended
// marker. The weight measures whatever `encode` writes, so an input-less transaction weighs
// 4 × base size + 2.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitcoin/amount.hpp"
#include "platform/bitcoin/compact_size.hpp"
#include "platform/bitcoin/hashes.hpp"
#include "platform/bitcoin/outpoint.hpp"
#include "platform/bitcoin/script.hpp"
#include "platform/bitcoin/sha256.hpp"
#include "platform/codec/codec.hpp"

namespace platform::bitcoin {

// The witness stack of one input: a list of byte strings.
using Witness = std::vector<codec::Bytes>;

struct TxIn {
  OutPoint previous_output;
  Script script_sig;
  uint32_t sequence = 0xffffffff;
  Witness witness;

  friend bool operator==(const TxIn&, const TxIn&) = default;
};

struct TxOut {
  Amount value = 0;
  Script script_pubkey;

  // Consensus encoding: value u64 little-endian, then the script with its CompactSize length.
  template <codec::ByteSink S>
  void encode(codec::Writer<S>& w) const {
    w.template le<uint64_t>(value);
    script_pubkey.encode(w);
  }
  static TxOut decode(codec::Reader& r);
  // Bytes of the consensus encoding: 8 + CompactSize length + script length.
  uint64_t serialized_size() const noexcept {
    return 8 + compact_size_len(script_pubkey.size()) + script_pubkey.size();
  }

  friend bool operator==(const TxOut&, const TxOut&) = default;
};

struct Transaction {
  int32_t version = 2;
  std::vector<TxIn> input;
  std::vector<TxOut> output;
  uint32_t lock_time = 0;

  // Whether any input carries witness data.
  bool has_witness() const noexcept;
  // Whether `encode` writes the extended serialization (witness data, or no inputs).
  bool uses_extended_serialization() const noexcept { return input.empty() || has_witness(); }

  // The serialization of the transaction as the mainchain carries it.
  template <codec::ByteSink S>
  void encode(codec::Writer<S>& w) const {
    encode_impl(w, uses_extended_serialization());
  }
  // The legacy serialization, without marker, flag and witness data: what the txid covers.
  template <codec::ByteSink S>
  void encode_without_witness(codec::Writer<S>& w) const {
    encode_impl(w, false);
  }
  // Reads either serialization. The extended one needs the flag 1 and, unless there are no
  // inputs, some witness data. Throws codec::DecodeError.
  static Transaction decode(codec::Reader& r);

  // Double SHA-256 of the legacy serialization.
  Txid txid() const;
  // Double SHA-256 of the extended serialization for a transaction with witness data; the
  // txid's bytes otherwise.
  Wtxid wtxid() const;

  // Bytes of the legacy serialization.
  uint64_t base_size() const;
  // Bytes of the serialization that `encode` writes.
  uint64_t total_size() const;
  // 3 × base size + total size (weight units).
  uint64_t weight() const { return 3 * base_size() + total_size(); }
  // Weight divided by 4, rounded up.
  uint64_t vsize() const { return (weight() + 3) / 4; }

  friend bool operator==(const Transaction&, const Transaction&) = default;

 private:
  template <codec::ByteSink S>
  void encode_impl(codec::Writer<S>& w, bool extended) const {
    w.template le<int32_t>(version);
    if (extended) {
      w.u8(0x00);  // marker
      w.u8(0x01);  // flag: witness data follows the outputs
    }
    write_compact_size(w, input.size());
    for (const TxIn& in : input) {
      in.previous_output.encode(w);
      in.script_sig.encode(w);
      w.template le<uint32_t>(in.sequence);
    }
    write_compact_size(w, output.size());
    for (const TxOut& out : output) out.encode(w);
    if (extended) {
      for (const TxIn& in : input) {
        write_compact_size(w, in.witness.size());
        for (const codec::Bytes& item : in.witness) write_var_bytes(w, item);
      }
    }
    w.template le<uint32_t>(lock_time);
  }
};

}  // namespace platform::bitcoin
