// The AVX2 permutation of 8 states, for the batch dispatcher only (call it only after checking
// that the CPU has AVX2). Its source is the one file of the field library compiled with AVX2
// enabled; it calls no inline function of the shared headers, so no AVX2 copy of one can be
// linked into code that runs on every CPU.
#pragma once

#include "field/koala_bear.h"
#include "field/poseidon2.h"

namespace vask::field::poseidon2_avx2 {

// True when this build has the AVX2 permutation (x86-64 with a compiler that accepts -mavx2).
bool compiled();

// Permutes states[0..7], each 16 consecutive lanes, in place.
void permute_x8(kb31_t* states, const Poseidon2Constants& rc);

}  // namespace vask::field::poseidon2_avx2
