// Host polynomial helpers over the degree-4 extension: univariate interpolation and evaluation,
// equality tables and evaluations, and multilinear evaluation.
//
// Hypercube table order: a multilinear polynomial in n variables is the table of its 2^n values;
// entry j belongs to the Boolean point (b_0, ..., b_{n-1}) with j = Σ b_k·2^(n-1-k), so coordinate 0
// pairs with the most significant index bit and entries 2i, 2i+1 differ in the last variable.
// eq(z, j) = Π_k (b_k ? z_k : 1 − z_k); the empty product is 1.
//
// Univariate polynomials are coefficient lists, constant term first.
//
// Helpers whose lengths come from proof data (eq_eval, eq_at_boolean, mle_eval) return nothing on a
// shape mismatch so callers can turn it into their own error; helpers whose inputs are fixed by the
// caller's own code (interpolate, eq_table) treat a bad input as a broken invariant (fatal).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "field/extension.h"
#include "field/koala_bear.h"

namespace vask::field {

// The unique polynomial of degree < n through the n points (xs[i], ys[i]); returns exactly n
// coefficients (none for n = 0). Fatal if the lengths differ or two xs are equal.
std::vector<kb31_extension_t> interpolate(std::span<const kb31_extension_t> xs, std::span<const kb31_extension_t> ys);

// Σ coeffs[i]·x^i (Horner); zero for no coefficients.
kb31_extension_t evaluate_polynomial(std::span<const kb31_extension_t> coeffs, const kb31_extension_t& x);

// The equality table of `point` (2^n entries in hypercube order), every entry multiplied by `scale`.
// Fatal if the point has 64 or more coordinates.
std::vector<kb31_extension_t> eq_table(std::span<const kb31_extension_t> point,
                                       const kb31_extension_t& scale = kb31_extension_t::one());

// Π_i (x_i·y_i + (1 − x_i)·(1 − y_i)); nothing if the lengths differ.
std::optional<kb31_extension_t> eq_eval(std::span<const kb31_extension_t> x, std::span<const kb31_extension_t> y);

// eq(point, index) for the Boolean point of `index` over n = point.size() variables; nothing if
// index >= 2^n.
std::optional<kb31_extension_t> eq_at_boolean(std::span<const kb31_extension_t> point, std::uint64_t index);

// The multilinear extension of `table` (hypercube order) at `point`; nothing unless the table has
// exactly 2^point.size() entries.
std::optional<kb31_extension_t> mle_eval(std::span<const kb31_t> table, std::span<const kb31_extension_t> point);
std::optional<kb31_extension_t> mle_eval(std::span<const kb31_extension_t> table,
                                         std::span<const kb31_extension_t> point);

}  // namespace vask::field
