/*
 * Computes a transaction's hashes and money totals, and builds its debug text and OpenAPI schemas.
 * The txid hashes the canonical encoding directly, while the Merkle root first reduces inputs and
 * outputs to one root apiece and hashes the pair. For a filled transaction, value in and value out
 * share one overflow-checked sum, and the fee is derived from those two results.
 */
#include "types/transaction.hpp"

#include <exception>

#include "types/error.hpp"
#include "types/schema.hpp"
#include "platform/record/canonical.hpp"

namespace halvern_types::transaction {

// The hashed bytes follow Transaction::fields, so reordering the fields or dropping the proof's
// skip_canonical mark there would change txids.
hashes::Txid Transaction::txid() const {
  return hashes::Txid(hashes::hash_with_scratch_buffer(*this));
}

platform::codec::Bytes Transaction::canonical_bytes() const { return platform::record::canonical_bytes(*this); }

hashes::TxMerkleRoot Transaction::compute_merkle_root() const {
  const hashes::InputsMerkleRoot in = inputs::compute_merkle_root(inputs);
  const hashes::OutputsMerkleRoot out = outputs::compute_merkle_root(outputs);
  // The inputs root must stay first, because swapping the pair would give a different hash.
  return hashes::TxMerkleRoot(hashes::hash_with_scratch_buffer(std::pair(in, out)));
}

bool Transaction::has_game_deposit() const noexcept {
  for (const Output& o : outputs)
    if (o.content.is_game_deposit()) return true;
  return false;
}

std::vector<std::pair<output::content::AccountKey, Amount>> Transaction::game_deposits() const {
  std::vector<std::pair<output::content::AccountKey, Amount>> out;
  // get_if yields null for other contents, which are skipped, so a position in the result is not
  // the output's vout.
  for (const Output& o : outputs)
    if (const auto* d = std::get_if<output::content::GameDeposit>(&o.content))
      out.emplace_back(d->account, d->value);
  return out;
}

namespace {

// The separator goes before an item unless it is the first: targets 3 and 5 print as "[3, 5]", and
// empty lists print as "[]".
std::string proof_debug(const Proof& proof) {
  std::string out = "Proof { targets: [";
  for (size_t i = 0; i < proof.targets.size(); ++i)
    out += (i > 0 ? ", " : "") + std::to_string(proof.targets[i]);
  out += "], hashes: [";
  for (size_t i = 0; i < proof.hashes.size(); ++i)
    out += (i > 0 ? ", " : "") + proof.hashes[i].debug_string();
  return out + "] }";
}

std::optional<Amount> checked_total(const std::vector<Output>& outputs) {
  Amount total = 0;
  // The builtin stores a wrapped sum when it reports overflow, so total must not be used after
  // that and the loop returns at once. Values 5 and 7 give 12; an empty list gives 0, which
  // differs from the absent result.
  for (const Output& o : outputs)
    if (__builtin_add_overflow(total, get_value(o), &total)) return std::nullopt;
  return total;
}

}  // namespace

std::string Transaction::debug_string() const {
  return "Transaction { inputs: " + inputs::debug_string(inputs) +
         ", proof: " + proof_debug(proof) + ", outputs: " + outputs::debug_string(outputs) + " }";
}

// Sums the whole of spent_utxos, even where it is longer than the input list; inputs() stops at
// the shorter one.
std::optional<Amount> FilledTransaction::get_value_in() const noexcept {
  return checked_total(spent_utxos);
}

std::optional<Amount> FilledTransaction::get_value_out() const noexcept {
  return checked_total(transaction.outputs);
}

// The entries hold references into this object's two vectors, so they dangle once the object is
// gone or either vector reallocates. With 3 inputs and 2 spent outputs the result has 2 entries.
std::vector<FilledInput> FilledTransaction::inputs() const {
  std::vector<FilledInput> out;
  const size_t n = std::min(transaction.inputs.size(), spent_utxos.size());
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back({transaction.inputs[i], spent_utxos[i]});
  return out;
}

Amount FilledTransaction::get_fee() const {
  // Throws AmountOverflow first so that throw_with_nested has a current exception to attach as the
  // cause. The lambda cannot return normally, so the dereferences below are reached only when both
  // totals are present.
  auto overflow = [](error::ComputeFee::Kind kind) {
    try {
      throw error::AmountOverflow();
    } catch (const error::AmountOverflow&) {
      std::throw_with_nested(error::ComputeFee(kind));
    }
  };
  const std::optional<Amount> in = get_value_in();
  if (!in) overflow(error::ComputeFee::Kind::ValueInOverflow);
  const std::optional<Amount> out = get_value_out();
  if (!out) overflow(error::ComputeFee::Kind::ValueOutOverflow);
  // Compared before subtracting, so a shortfall is reported instead of returned as a fee: 10 in
  // and 12 out throws, while 10 in and 10 out gives a fee of 0.
  if (*in < *out) throw error::ComputeFee(error::ComputeFee::Kind::Underfunded);
  return *in - *out;
}

std::string FilledTransaction::debug_string() const {
  std::string out =
      "FilledTransaction { transaction: " + transaction.debug_string() + ", spent_utxos: [";
  for (size_t i = 0; i < spent_utxos.size(); ++i)
    out += (i > 0 ? ", " : "") + spent_utxos[i].debug_string();
  return out + "] }";
}

// These schemas are written by hand, not derived from the fields functions, so a renamed field or
// variant has to be changed in both places.
schema::Component describe(std::type_identity<InPoint>) {
  schema::Schema regular_content = schema::object()
                                       .property("txid", schema::ref<hashes::Txid>())
                                       .property("vin", schema::integer<uint32_t>());
  regular_content.describe("Transaction input");
  schema::Schema regular = schema::object().property("Regular", std::move(regular_content));
  regular.describe("Transaction input");
  schema::Schema withdrawal = schema::object().property(
      "Withdrawal", schema::object().property("m6id", schema::ref<hashes::M6id>()));
  // Either form is an object whose single property is named after the variant, matching
  // InPoint::kVariants.
  schema::Schema all = schema::one_of({std::move(regular), std::move(withdrawal)});
  all.describe("Reference to a tx input.");
  return {"InPoint", std::move(all), schema::nested_of<hashes::Txid, hashes::M6id>()};
}

schema::Component describe(std::type_identity<SpentOutput>) {
  schema::Schema s = schema::object()
                         .property("output", schema::ref<Output>())
                         .property("inpoint", schema::ref<InPoint>());
  s.describe("Representation of a spent output");
  return {"SpentOutput", std::move(s), schema::nested_of<Output, InPoint>()};
}

schema::Component describe(std::type_identity<Transaction>) {
  // Embeds the OutPoint schema itself instead of a reference to it, which is why OutPoint is
  // absent from the nested types below.
  schema::Schema input =
      schema::pair_of(schema::component<outpoint::OutPoint>().schema, schema::string());
  schema::Schema proof = schema::ref<Proof>();
  proof.describe("Utreexo proof for inputs");
  std::vector<schema::Named> nested = schema::nested_of<Proof, outputs::Outputs>();
  return {"Transaction",
          schema::object()
              .property("inputs", schema::array(std::move(input)))
              .property("proof", std::move(proof))
              .property("outputs", schema::ref<outputs::Outputs>()),
          std::move(nested)};
}

// Taking the transaction's schema as an argument lets one wrapper serve differently described
// transactions.
schema::Schema authorized_schema(schema::Schema transaction) {
  schema::Schema authorizations = schema::array(schema::ref<authorization::Authorization>());
  authorizations.describe("Authorizations are called witnesses in Bitcoin.");
  return schema::object()
      .property("transaction", std::move(transaction))
      .property("authorizations", std::move(authorizations));
}

}  // namespace halvern_types::transaction
