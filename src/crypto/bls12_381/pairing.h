// The optimal ate pairing e: G1 x G2 -> GT (a subgroup of Fp12^*): the Miller loop over the
// curve parameter x and the final exponentiation by (p^12 - 1) / r.
#pragma once

#include <span>
#include <utility>

#include "crypto/bls12_381/curve.h"

namespace vask::bls12_381 {

using Gt = Fp12;

// Both points must lie in their prime-order groups (decoded through encoding.h, or multiples of
// the generators); the identity in either argument gives 1.

// f_{x,Q}(P), up to factors in proper subfields (which the final exponentiation removes).
Fp12 miller_loop(const G1Affine& p, const G2Affine& q);
// f^((p^12 - 1) / r) in two parts: the easy part raises to (p^6 - 1)(p^2 + 1), leaving an element
// of the cyclotomic subgroup, which the hard part raises to (p^4 - p^2 + 1) / r. The hard part is
// only right on the easy part's outputs.
Fp12 final_exponentiation_easy_part(const Fp12& f);
Fp12 final_exponentiation_hard_part(const Fp12& m);
Gt final_exponentiation(const Fp12& f);
Gt pairing(const G1Affine& p, const G2Affine& q);

// Whether the product of e(P_i, Q_i) is 1 (one final exponentiation for all pairs).
bool pairing_product_is_one(std::span<const std::pair<G1Affine, G2Affine>> pairs);

}  // namespace vask::bls12_381
