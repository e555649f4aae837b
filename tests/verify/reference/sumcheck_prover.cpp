/*
 * Test-side sumcheck proving. absorb_tag feeds a length-prefixed tag into a transcript. grind
 * either checks a given proof-of-work witness or searches for one. prove_sumcheck proves a claimed
 * sum of coefficient-weighted products of multilinear tables: it observes each round polynomial,
 * samples a challenge and folds every table by it until one entry per table remains.
 */
#include <string>

#include "common/error.h"
#include "field/poly.h"
#include "reference/relations.h"

namespace vask::verify::reference {

// The length is absorbed before the characters, so a tag that is a prefix of another still absorbs
// differently.
void absorb_tag(Transcript& transcript, std::string_view tag) {
  transcript.observe(kb31_t::from_canonical(static_cast<std::uint32_t>(tag.size())));
  for (char ch : tag) transcript.observe(kb31_t::from_canonical(static_cast<std::uint8_t>(ch)));
}

// Without a given witness, candidates 0, 1, 2, … are each tried on a copy of the transcript. Only
// the first copy that passes replaces the transcript, so failed trials leave no trace in it.
kb31_t grind(Transcript& transcript, std::uint32_t bits, std::optional<kb31_t> given) {
  if (given) {
    if (!transcript.check_witness(bits, *given)) fatal("grind: the given witness does not pass");
    return *given;
  }
  for (std::uint32_t w = 0; w < field::KB31_MODULUS; ++w) {
    Transcript trial = transcript;
    const kb31_t witness = kb31_t::from_canonical(w);
    if (trial.check_witness(bits, witness)) {
      transcript = trial;
      return witness;
    }
  }
  fatal("grind: no witness");
}

SumcheckRun prove_sumcheck(std::vector<std::vector<Ext>> tables, const std::vector<ProductTerm>& terms,
                           std::size_t degree, const Ext& claim, Transcript& transcript) {
  if (tables.empty()) fatal("prove_sumcheck: no tables");
  const std::size_t size = tables[0].size();
  // variables becomes the smallest n with 2^n ≥ size: size 8 gives 3, size 6 gives 3 and is then
  // rejected because 8 ≠ 6, and size 0 gives 0 and is rejected because 1 ≠ 0.
  std::size_t variables = 0;
  while ((std::size_t{1} << variables) < size) ++variables;
  for (const auto& t : tables)
    if (t.size() != size || (std::size_t{1} << variables) != size) fatal("prove_sumcheck: table sizes");

  // The nodes are 0..degree; the degree+1 values computed at them fix a round polynomial of degree
  // at most `degree`.
  std::vector<Ext> xs(degree + 1);
  for (std::size_t i = 0; i <= degree; ++i)
    xs[i] = Ext::from_base(kb31_t::from_canonical(static_cast<std::uint32_t>(i)));

  SumcheckRun run;
  run.proof.claimed_sum = claim;
  run.proof.point.assign(variables, Ext::zero());
  Ext last_value = claim;
  // Each round binds the variable that separates entries 2i and 2i+1. Round 0's challenge is
  // stored last, so the final point lists the highest-index variable first.
  for (std::size_t round = 0; round < variables; ++round) {
    const std::size_t half = tables[0].size() / 2;
    std::vector<Ext> values(degree + 1, Ext::zero());
    std::vector<Ext> at(tables.size());
    for (std::size_t i = 0; i < half; ++i) {
      for (std::size_t x = 0; x <= degree; ++x) {
        for (std::size_t t = 0; t < tables.size(); ++t) {
          const Ext lo = tables[t][2 * i];
          // This is linear interpolation between the pair at node x: x = 0 gives lo and x = 1
          // gives the odd entry.
          at[t] = lo + xs[x] * (tables[t][2 * i + 1] - lo);
        }
        for (const ProductTerm& term : terms) {
          Ext product = term.coefficient;
          for (std::size_t t : term.tables) product *= at[t];
          values[x] += product;
        }
      }
    }
    // The running claim is carried in last_value and is not checked against p(0) + p(1) here.
    std::vector<Ext> poly = field::interpolate(xs, values);
    for (const Ext& c : poly) transcript.observe(c);
    const Ext alpha = transcript.sample_extension();
    // A sumcheck with 3 variables stores round 0's alpha at index 2, round 1's at 1 and round 2's
    // at 0.
    run.proof.point[variables - 1 - round] = alpha;
    last_value = field::evaluate_polynomial(poly, alpha);
    run.proof.round_polynomials.push_back(std::move(poly));
    // Folding halves every table, so after the last round each holds one entry: its multilinear
    // extension at the point.
    for (auto& t : tables) {
      std::vector<Ext> folded(half);
      for (std::size_t i = 0; i < half; ++i) folded[i] = t[2 * i] + alpha * (t[2 * i + 1] - t[2 * i]);
      t = std::move(folded);
    }
  }
  run.proof.point_evaluation = last_value;
  // final_values follows the order of `tables`.
  for (const auto& t : tables) run.final_values.push_back(t[0]);
  return run;
}

}  // namespace vask::verify::reference
