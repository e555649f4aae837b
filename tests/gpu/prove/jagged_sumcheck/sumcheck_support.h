// What the sumcheck provers' tests share: random tables, uploads, true claims and the comparison
// of a device proof with the host reference prover (tests/verify/reference).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "field/challenger.h"
#include "field/extension.h"
#include "field/poly.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/jagged_sumcheck/hadamard.h"
#include "reference/relations.h"
#include "support.h"
#include "test_util.h"
#include "verify/sumcheck.h"

namespace vask::gpu::prove::test {

using Ext = kb31_extension_t;
using field::Challenger;
using field::testing::FieldRng;
using verify::reference::ProductTerm;

inline std::vector<Ext> random_exts(FieldRng& rng, std::size_t n) {
  std::vector<Ext> v(n);
  for (Ext& x : v) x = rng.ext();
  return v;
}

inline std::vector<kb31_t> random_bases(FieldRng& rng, std::size_t n) {
  std::vector<kb31_t> v(n);
  for (kb31_t& x : v) x = rng.base();
  return v;
}

inline std::vector<Ext> lifted(const std::vector<kb31_t>& v) {
  std::vector<Ext> out;
  for (kb31_t x : v) out.push_back(Ext::from_base(x));
  return out;
}

// A table [1, len] on the device.
template <class T>
DeviceTensor<T> upload(const std::vector<T>& values, const TaskScope& scope) {
  auto tensor = DeviceTensor<T>::from_host(Tensor<T>(values, Dimensions{1, values.size()}), scope);
  if (!tensor.ok()) ADD_FAILURE() << "upload failed";
  return std::move(tensor).value();
}

// A challenger in the middle of a transcript, with inputs still buffered.
inline Challenger started_challenger(std::uint32_t seed) {
  Challenger c = Challenger::fresh();
  for (std::uint32_t i = 0; i < 11; ++i) c.observe(kb31_t::from_canonical(seed * 1000 + i));
  return c;
}

// Σ_x Σ_terms coefficient·Π table(x).
inline Ext true_claim(const std::vector<std::vector<Ext>>& tables, const std::vector<ProductTerm>& terms) {
  Ext sum = Ext::zero();
  for (std::size_t x = 0; x < tables[0].size(); ++x)
    for (const ProductTerm& term : terms) {
      Ext product = term.coefficient;
      for (std::size_t t : term.tables) product *= tables[t][x];
      sum += product;
    }
  return sum;
}

// The device run (proof, evaluations, challenger after it) against the reference prover on the
// same tables, terms and claim from the same challenger: equal proof coefficient by coefficient,
// point, final evaluation and claimed sum; the evaluations equal the reference's final values of
// the first `evaluated` tables and the tables' multilinear extensions at the point; the
// challengers end equal; the verifier accepts the proof with `degree` and ends in that state too.
inline void expect_matches_reference(const SumcheckOutput& run, const Challenger& after,
                                     const std::vector<std::vector<Ext>>& tables, const std::vector<ProductTerm>& terms,
                                     std::size_t degree, const Ext& claim, const Challenger& before,
                                     std::size_t evaluated) {
  Challenger reference_challenger = before;
  const verify::reference::SumcheckRun reference =
      verify::reference::prove_sumcheck(tables, terms, degree, claim, reference_challenger);
  EXPECT_EQ(run.first, reference.proof);
  ASSERT_EQ(run.second.size(), evaluated);
  for (std::size_t t = 0; t < evaluated; ++t) {
    EXPECT_EQ(run.second[t], reference.final_values[t]) << "table " << t;
    EXPECT_EQ(run.second[t], field::mle_eval(tables[t], run.first.point)) << "table " << t;
  }
  EXPECT_TRUE(after == reference_challenger);
  Challenger verifier = before;
  std::size_t variables = 0;
  while ((std::size_t{1} << variables) < tables[0].size()) ++variables;
  EXPECT_TRUE(verify::verify_partial_sumcheck(run.first, verifier, variables, degree));
  EXPECT_TRUE(verifier == after);
}

}  // namespace vask::gpu::prove::test
