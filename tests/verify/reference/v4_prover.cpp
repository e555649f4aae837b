/*
 * Reference V4 prover for tests. replay_bank recomputes each layer of a bank as a masked matrix
 * product followed by a cube, starting from a boundary activation. prove_v4 and
 * prove_v4_for_statement only build the bank traces, chaining each bank from the previous bank's
 * last activation, and then call prove_v4_statement. prove_v4_statement commits each bank's
 * weights and replayed table, then drives one transcript in a fixed order: the statement digest,
 * all commitments, then each bank's matrix, shift and cubic relations. A bank's opening runs only
 * after the next bank has added its boundary claims, and the last bank opens after the final-point
 * claims.
 */
#include <random>

#include "common/error.h"
#include "consensus/v4_digests.h"
#include "field/poly.h"
#include "reference/v4_proof.h"

namespace vask::verify::reference {
namespace {

// This maps a signed integer to its canonical residue. The inner % keeps the sign of v, so for v =
// -3 it gives -3, adding p gives p-3, and the outer % leaves p-3.
kb31_t signed_value(std::int64_t v) {
  const std::int64_t p = field::KB31_MODULUS;
  return kb31_t::from_canonical(static_cast<std::uint32_t>(((v % p) + p) % p));
}
kb31_t cube(kb31_t x) { return x * x * x; }

Hash32 random_hash(std::mt19937_64& rng) {
  Hash32 h;
  for (auto& b : h) b = static_cast<std::uint8_t>(rng());
  // Setting the low bit of the first byte keeps the hash from being all zero.
  h[0] |= 1;  // never all zero
  return h;
}

std::vector<Ext> lift(std::span<const kb31_t> values) {
  std::vector<Ext> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = Ext::from_base(values[i]);
  return out;
}

// Spans are joined in order; it builds points such as (layer, row, column) from their parts.
std::vector<Ext> join(std::initializer_list<std::span<const Ext>> parts) {
  std::vector<Ext> out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Column j holds table entries j·h through (j+1)·h−1, with h = 2^log_height.
std::vector<std::vector<kb31_t>> split_columns(const std::vector<kb31_t>& table, std::uint32_t log_height) {
  const std::size_t h = std::size_t{1} << log_height;
  std::vector<std::vector<kb31_t>> columns(table.size() / h);
  for (std::size_t j = 0; j < columns.size(); ++j)
    columns[j].assign(table.begin() + static_cast<std::ptrdiff_t>(j * h),
                      table.begin() + static_cast<std::ptrdiff_t>((j + 1) * h));
  return columns;
}

// A weight byte is read at index c + D·k + D²·l (output column c, input column k, layer l) and
// centred by kModelByteOffset.
kb31_t weight(const Bytes& bank, const V4Shape& s, std::size_t l, std::size_t k, std::size_t c) {
  return signed_value(
      static_cast<std::int64_t>(bank[c + s.dimension * k + std::size_t{s.dimension} * s.dimension * l]) -
      V4Shape::kModelByteOffset);
}

// The mask is affine in the index bits. It adds coeffs[0], then coeffs[1+i] for each set bit i of
// r, then coeffs[1+row_bits+j] for each set bit j of c. For example r = 1 and c = 2 give coeffs[0]
// + coeffs[1] + coeffs[2+row_bits].
std::int64_t mask_at(const std::vector<std::uint8_t>& coeffs, const V4Shape& s, std::size_t r, std::size_t c) {
  std::int64_t m = coeffs[0];
  for (std::uint32_t i = 0; i < s.row_bits(); ++i)
    if ((r >> i) & 1) m += coeffs[1 + i];
  for (std::uint32_t j = 0; j < s.column_bits(); ++j)
    if ((c >> j) & 1) m += coeffs[1 + s.row_bits() + j];
  return m;
}

}  // namespace

// For each layer, pre[r][c] = mask(r, c) + Σ_k in[r][k]·W_l[k][c] and out = pre³, and each layer's
// out is the next layer's input. dynamic_table stores all pre layers first and then all out
// layers, which is the half split prove_bank_relations relies on.
BankTrace replay_bank(const V4Shape& s, const Bytes& weights, const Hash32& challenge_digest, std::uint32_t bank,
                      const std::vector<kb31_t>& boundary) {
  const std::size_t R = s.rows, D = s.dimension, L = s.layers_per_bank;
  BankTrace t;
  std::vector<kb31_t> in = boundary;
  for (std::size_t l = 0; l < L; ++l) {
    const auto coeffs =
        consensus::mask_coefficients(challenge_digest, static_cast<std::uint32_t>(L * bank + l), s.rows, s.dimension);
    std::vector<kb31_t> pre(R * D), out(R * D);
    for (std::size_t r = 0; r < R; ++r)
      for (std::size_t c = 0; c < D; ++c) {
        kb31_t acc = signed_value(mask_at(coeffs, s, r, c));
        for (std::size_t k = 0; k < D; ++k) acc += in[r * D + k] * weight(weights, s, l, k, c);
        pre[r * D + c] = acc;
        out[r * D + c] = cube(acc);
      }
    t.pre.push_back(pre);
    t.out.push_back(out);
    in = out;
  }
  for (const auto& layer : t.pre) t.dynamic_table.insert(t.dynamic_table.end(), layer.begin(), layer.end());
  for (const auto& layer : t.out) t.dynamic_table.insert(t.dynamic_table.end(), layer.begin(), layer.end());
  return t;
}

std::vector<kb31_t> initial_activation(const V4Shape& s, const Bytes& base_input, const Hash32& challenge_digest) {
  const std::size_t R = s.rows, D = s.dimension;
  // The input mask is drawn with index 0xFFFFFFFFu rather than a layer index.
  const auto input_mask = consensus::mask_coefficients(challenge_digest, 0xFFFFFFFFu, s.rows, s.dimension);
  std::vector<kb31_t> boundary(R * D);
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t c = 0; c < D; ++c)
      boundary[r * D + c] = cube(signed_value(static_cast<std::int64_t>(base_input[r * D + c]) -
                                              V4Shape::kModelByteOffset + mask_at(input_mask, s, r, c)));
  return boundary;
}

Component commit_weights(const V4Shape& s, const Bytes& bank_weights) {
  std::vector<kb31_t> w(bank_weights.size());
  for (std::size_t i = 0; i < w.size(); ++i)
    w[i] = signed_value(static_cast<std::int64_t>(bank_weights[i]) - V4Shape::kModelByteOffset);
  // Weights go into the same column layout and blowup as the dynamic table, but as a separate
  // fixed component.
  return Component::commit(split_columns(w, s.column_log_height), s.log_blowup);
}

Model Model::random(const V4Shape& shape, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Model m;
  m.base_input.resize(shape.base_input_bytes());
  // Taking % 251 keeps each byte in 0..250, the range the Model fields document.
  for (auto& b : m.base_input) b = static_cast<std::uint8_t>(rng() % 251);
  for (std::uint32_t b = 0; b < shape.banks; ++b) {
    Bytes w(shape.bytes_per_layer() * shape.layers_per_bank);
    for (auto& x : w) x = static_cast<std::uint8_t>(rng() % 251);
    m.bank_weights.push_back(std::move(w));
  }
  return m;
}

BrightweaveV4TranscriptStatement make_statement(const Hash32& challenge_digest,
                                                std::span<const kb31_t> final_activation, std::uint64_t seed) {
  // The seed is XORed with a constant, so the statement's random stream differs from the one
  // prove_v4 draws the challenge digest from with the same seed.
  std::mt19937_64 rng(seed ^ 0x5eed);
  BrightweaveV4TranscriptStatement s;
  s.challenge.network_id = random_hash(rng);
  s.challenge.previous_block = random_hash(rng);
  s.challenge.transaction_root = random_hash(rng);
  s.challenge.height = rng() % 1000000;
  s.challenge.timestamp = rng();
  s.challenge.target = random_hash(rng);
  s.nonce = rng();
  s.algorithm_version = consensus::kV4AlgorithmVersion;
  s.proof_version = consensus::kV4ProofVersion;
  s.proof_system_digest = consensus::brightweave_v4_proof_system_digest();
  s.model_manifest_digest = random_hash(rng);
  s.challenge_digest = challenge_digest;
  // Only these two digests, and the work digest built from them, depend on the activation. The
  // other fields are random but are consistently bound by the statement's own digest.
  s.final_activation_digest = consensus::brightweave_v4_final_activation_digest(challenge_digest, final_activation);
  s.work_digest =
      consensus::brightweave_v4_work_digest(s.model_manifest_digest, challenge_digest, s.final_activation_digest);
  return s;
}

BankRelations prove_bank_relations(const V4Shape& s, const Bytes& weights, const Hash32& challenge_digest,
                                   std::uint32_t b, const std::vector<kb31_t>& boundary, const BankTrace& t,
                                   Transcript& transcript, const ProverOptions& options) {
  const std::size_t R = s.rows, D = s.dimension, L = s.layers_per_bank;
  // must unwraps a Result or aborts the test prover with the error's message.
  auto must = [](auto r) {
    if (!r.ok()) fatal("reference prover: " + r.error().message());
    return std::move(r).value();
  };
  BankRelations proved;
  // half = R·D·L, so the first half of the dynamic table is the pre layers and the second half is
  // the out layers.
  const std::size_t half = R * D * L;
  const std::span<const kb31_t> pre_half(t.dynamic_table.data(), half);
  const std::span<const kb31_t> out_half(t.dynamic_table.data() + half, half);
  // Each repetition runs matrix, then shift, then cubic on the shared transcript. The verifier
  // must replay exactly this order for the sampled points to agree.
  for (std::uint32_t e = 0; e < V4Shape::kRepetitions; ++e) {
    auto& rep = proved.repetitions[e];
    const BrightweaveV4CubicPoint p = sample_point(transcript, "LanternHollow/Brightweave/V4/MatrixPoint/v1", b, e, s);
    const Ext mask = must(brightweave_v4_mask_evaluation(challenge_digest, b, p.layer, p.row, p.column, s));
    const Ext v = *field::mle_eval(pre_half, join({p.layer, p.row, p.column}));
    const std::vector<Ext> out_eq = field::eq_table(p.column);
    const std::vector<Ext> row_eq = field::eq_table(p.row);
    // weight_table[k + D·l] folds W_l over columns with eq(column point, c). inputs[k + D·l] folds
    // the layer's input over rows with eq(row point, r), where the input is the boundary for layer
    // 0 and the previous layer's out otherwise. The matrix sumcheck therefore runs over (layer,
    // k).
    std::vector<Ext> weight_table(L * D, Ext::zero()), inputs(L * D, Ext::zero());
    for (std::size_t l = 0; l < L; ++l)
      for (std::size_t k = 0; k < D; ++k) {
        for (std::size_t c = 0; c < D; ++c) weight_table[k + D * l] += out_eq[c] * weight(weights, s, l, k, c);
        const auto& in = l == 0 ? boundary : t.out[l - 1];
        for (std::size_t r = 0; r < R; ++r) inputs[k + D * l] += row_eq[r] * in[r * D + k];
      }
    rep.matrix = prove_matrix_relation(p, mask, v, std::move(weight_table), std::move(inputs), transcript, s);
    // The matrix point lists layer coordinates before k coordinates, because index k + D·l puts
    // the layer in the high bits.
    const std::span<const Ext> rho(rep.matrix.sumcheck.point);
    const auto rho_layer = rho.first(s.layer_bits());
    const auto rho_common = rho.subspan(s.layer_bits());
    std::vector<Ext> layer_values(L);
    // layer_values[l] is layer l's activation at (row point, k point): the values the shift
    // relation moves up one layer.
    for (std::size_t l = 0; l < L; ++l) layer_values[l] = *field::mle_eval(t.out[l], join({p.row, rho_common}));
    Ext bnd = *field::mle_eval(boundary, join({p.row, rho_common}));
    // The forgery adds 1 to the boundary, which raises eq[0]·boundary by eq[0]. Lowering layer 0's
    // value by eq[0]/eq[1] lowers eq[1]·layer_values[0] by the same eq[0], so the shift sum is
    // unchanged. This needs eq[1] to be invertible.
    if (options.forge_boundary_bank == static_cast<int>(b) && e == 0) {
      const std::vector<Ext> layer_eq = field::eq_table(rho_layer);
      bnd = bnd + Ext::one();
      layer_values[0] -= layer_eq[0] * layer_eq[1].inverse();
    }
    rep.shift =
        prove_shift_relation(rho_layer, rep.matrix.input_evaluation, bnd, std::move(layer_values), transcript, s);
    for (auto& c : must(brightweave_v4_matrix_opening_claims(p, rep.matrix, s))) proved.claims.push_back(c);
    proved.claims.push_back(must(brightweave_v4_shift_opening_claim(p, rep.matrix, rep.shift, s)));
    // Only banks after the first add a boundary claim; bank 0's boundary is the public initial
    // activation.
    if (b > 0)
      proved.boundary_claims.push_back(must(brightweave_v4_shift_boundary_opening_claim(p, rep.matrix, rep.shift, s)));
    const BrightweaveV4CubicPoint cp = sample_point(transcript, "LanternHollow/Brightweave/V4/CubicPoint/v1", b, e, s);
    // The cubic relation covers the whole bank at once: every pre entry against its out entry.
    rep.cubic = prove_cubic_relation(cp, lift(pre_half), lift(out_half), transcript);
    for (auto& c : must(brightweave_v4_cubic_opening_claims(rep.cubic, s))) proved.claims.push_back(c);
  }
  return proved;
}

ProvedInstance prove_v4(const V4Shape& s, const Model& model, std::uint64_t seed, const ProverOptions& options) {
  std::mt19937_64 rng(seed);
  const Hash32 challenge_digest = random_hash(rng);
  std::vector<BankTrace> traces;
  std::vector<kb31_t> boundary = initial_activation(s, model.base_input, challenge_digest);
  for (std::uint32_t b = 0; b < s.banks; ++b) {
    traces.push_back(replay_bank(s, model.bank_weights[b], challenge_digest, b, boundary));
    // Each bank starts from the previous bank's last-layer activation.
    boundary = traces.back().out.back();
  }
  return prove_v4_statement(s, model, make_statement(challenge_digest, traces.back().out.back(), seed), traces,
                            options);
}

ProvedInstance prove_v4_for_statement(const V4Shape& s, const Model& model,
                                      const BrightweaveV4TranscriptStatement& statement,
                                      const ProverOptions& options) {
  std::vector<BankTrace> traces;
  std::vector<kb31_t> boundary = initial_activation(s, model.base_input, statement.challenge_digest);
  for (std::uint32_t b = 0; b < s.banks; ++b) {
    traces.push_back(replay_bank(s, model.bank_weights[b], statement.challenge_digest, b, boundary));
    boundary = traces.back().out.back();
  }
  return prove_v4_statement(s, model, statement, traces, options);
}

ProvedInstance prove_v4_statement(const V4Shape& s, const Model& model,
                                  const BrightweaveV4TranscriptStatement& statement,
                                  const std::vector<BankTrace>& traces, const ProverOptions& options) {
  if (traces.size() != s.banks) fatal("reference prover: one trace per bank");
  const Hash32& challenge_digest = statement.challenge_digest;
  std::vector<std::vector<kb31_t>> boundaries;
  // Boundaries come from the given traces, not from a fresh replay, so an inconsistent trace is
  // proved as it stands.
  for (std::uint32_t b = 0; b < s.banks; ++b)
    boundaries.push_back(b == 0 ? initial_activation(s, model.base_input, challenge_digest) : traces[b - 1].out.back());

  ProvedInstance result;
  result.proof.final_activation = traces.back().out.back();
  result.statement = statement;

  // Commitments.
  std::vector<Component> fixed, dynamic;
  // Each bank gets two commitments: its weights (fixed) and its replayed pre/out table (dynamic).
  for (std::uint32_t b = 0; b < s.banks; ++b) {
    fixed.push_back(commit_weights(s, model.bank_weights[b]));
    dynamic.push_back(Component::commit(split_columns(traces[b].dynamic_table, s.column_log_height), s.log_blowup));
    result.fixed_commitments.push_back(fixed.back().tree.commitment());
  }
  result.proof.banks.resize(s.banks);

  Transcript transcript = Transcript::fresh();
  {
    // The statement digest is absorbed like a tag: the length 32 first, then one byte per
    // observation.
    const Hash32 digest = result.statement.digest();
    transcript.observe(kb31_t::from_canonical(32));
    for (std::uint8_t byte : digest) transcript.observe(kb31_t::from_canonical(byte));
  }
  absorb_tag(transcript, "LanternHollow/Brightweave/V4/Commitments/v1");
  // Every bank's commitments are absorbed before any relation point is sampled, so all sampled
  // points depend on all commitments.
  for (std::uint32_t b = 0; b < s.banks; ++b) {
    result.proof.banks[b].dynamic_commitment = dynamic[b].tree.commitment();
    transcript.observe(std::span<const kb31_t>(result.fixed_commitments[b]));
    transcript.observe(std::span<const kb31_t>(result.proof.banks[b].dynamic_commitment));
  }

  std::vector<std::vector<BrightweaveV4OpeningClaim>> claims(s.banks);
  auto must = [](auto r) {
    if (!r.ok()) fatal("reference prover: " + r.error().message());
    return std::move(r).value();
  };
  // Each bank must reach exactly 12 claims before opening. Its own relations give 10 (2
  // repetitions × 2 matrix, 1 shift and 2 cubic claims); the other 2 are the next bank's boundary
  // claims, or the final-point claims for the last bank.
  auto open_bank = [&](std::uint32_t b) {
    auto& list = claims[b];
    // Padding repeats the last claim up to 16.
    if (list.size() != 12) fatal("reference prover: claim count");
    while (list.size() < 16) list.push_back(list.back());
    std::optional<BasefoldWitnesses> witnesses;
    // options.witnesses.at(b) throws if a non-empty list is shorter than the bank count.
    if (!options.witnesses.empty()) witnesses = options.witnesses.at(b);
    result.proof.banks[b].opening = prove_opening_reduction(fixed[b], dynamic[b], list, transcript, s, witnesses);
  };

  // Bank b−1 is opened right after bank b's relations, because only then are its boundary claims
  // present. The opening proofs thus interleave with the relation proofs on the same transcript.
  for (std::uint32_t b = 0; b < s.banks; ++b) {
    BankRelations proved = prove_bank_relations(s, model.bank_weights[b], challenge_digest, b, boundaries[b], traces[b],
                                                transcript, options);
    for (std::uint32_t e = 0; e < V4Shape::kRepetitions; ++e)
      result.proof.banks[b].repetitions[e] = proved.repetitions[e];
    claims[b].insert(claims[b].end(), proved.claims.begin(), proved.claims.end());
    if (b > 0) claims[b - 1].insert(claims[b - 1].end(), proved.boundary_claims.begin(), proved.boundary_claims.end());
    if (b > 0) open_bank(b - 1);
  }
  // There is one final point per repetition, domain-separated by a tag, the last bank's index and
  // the repetition index. Its claim on the final activation completes the last bank's 12 claims.
  for (std::uint32_t index = 0; index < V4Shape::kRepetitions; ++index) {
    absorb_tag(transcript, "LanternHollow/Brightweave/V4/FinalPoint/v1");
    transcript.observe(kb31_t::from_canonical(s.banks - 1));
    transcript.observe(kb31_t::from_canonical(index));
    BrightweaveV4BoundaryPoint f;
    f.row = transcript.sample_point(s.row_bits());
    f.column = transcript.sample_point(s.column_bits());
    const Ext v = *field::mle_eval(result.proof.final_activation, join({f.row, f.column}));
    claims[s.banks - 1].push_back(must(brightweave_v4_final_opening_claim(f, v, s)));
  }
  open_bank(s.banks - 1);
  return result;
}

}  // namespace vask::verify::reference
