// Shared fixtures of the verifier tests: the tiny V4 shape and seeded random field values.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "consensus/v4_shape.h"
#include "field/extension.h"
#include "field/koala_bear.h"

namespace vask::verify::testing {

using field::kb31_extension_t;
using field::kb31_t;

// Every derived count of this shape is consistent and distinct from the others: W_b has 10
// variables (32 fixed columns, 5-coordinate column points), D_b 9 (16 dynamic columns,
// 4-coordinate points), the sumchecks have 6, 2, 8 and 5 rounds, a mask 7 coefficients; it keeps
// 3 banks, 2 repetitions and the padding of 12 claims to 16.
inline constexpr consensus::V4Shape kTinyShape{.rows = 4,
                                               .dimension = 16,
                                               .banks = 3,
                                               .layers_per_bank = 4,
                                               .column_log_height = 5,
                                               .log_blowup = 1,
                                               .queries = 6,
                                               .pow_bits = 4,
                                               .batching_grind_bits = 2};
static_assert(kTinyShape.valid());
static_assert(kTinyShape.weight_variables() == 10 && kTinyShape.weight_columns() == 32 &&
              kTinyShape.weight_column_bits() == 5);
static_assert(kTinyShape.dynamic_variables() == 9 && kTinyShape.dynamic_columns() == 16 &&
              kTinyShape.dynamic_column_bits() == 4);
static_assert(kTinyShape.matrix_rounds() == 6 && kTinyShape.shift_rounds() == 2 && kTinyShape.cubic_rounds() == 8 &&
              kTinyShape.opening_rounds() == 5);
static_assert(kTinyShape.mask_coefficient_count() == 7);

class Random {
 public:
  explicit Random(std::uint64_t seed) : rng_(seed) {}
  kb31_t base() { return kb31_t::from_canonical(static_cast<std::uint32_t>(rng_() % field::KB31_MODULUS)); }
  kb31_extension_t ext() { return {{base(), base(), base(), base()}}; }
  std::vector<kb31_extension_t> exts(std::size_t n) {
    std::vector<kb31_extension_t> v(n);
    for (auto& x : v) x = ext();
    return v;
  }
  std::vector<kb31_t> bases(std::size_t n) {
    std::vector<kb31_t> v(n);
    for (auto& x : v) x = base();
    return v;
  }
  std::uint64_t next() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

inline kb31_extension_t bump(const kb31_extension_t& x) { return x + kb31_extension_t::one(); }

}  // namespace vask::verify::testing
