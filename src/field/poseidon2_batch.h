// Many independent Poseidon2 permutations at once, for host code that has them ready together
// (Merkle paths of many queries, leaves of a tree). Host only; kernels use `poseidon2_permute`.
//
// On a CPU with AVX2 the states go through the permutation 8 at a time, one state per 32-bit
// vector lane; elsewhere each state goes through the scalar permutation. The choice is made once,
// at first use, from the CPU's reported features (AVX2 and the operating system's saving of the
// vector registers), as the BLAKE3 library chooses its code. Every backend gives exactly the
// scalar permutation's result.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "field/koala_bear.h"
#include "field/poseidon2_hash.h"

namespace vask::field {

inline constexpr std::size_t POSEIDON2_BATCH = 8;

using Poseidon2State = std::array<kb31_t, POSEIDON2_WIDTH>;

enum class Poseidon2Backend { Scalar, Avx2 };

// The backend for a CPU with or without usable AVX2: AVX2 only when it is usable.
Poseidon2Backend choose_poseidon2_backend(bool avx2_usable);
// True when this CPU and operating system can run AVX2 code.
bool cpu_has_avx2();
// The backend chosen for this machine.
Poseidon2Backend poseidon2_backend();

// Permutes every state in place (any count).
void poseidon2_permute_many(std::span<Poseidon2State> states);
// The same with a given backend (tests and benchmarks compare them); asking for AVX2 on a machine
// without it is a broken invariant (fatal).
void poseidon2_permute_many(std::span<Poseidon2State> states, Poseidon2Backend backend);

// out[i] = leaf_hash(rows[i·width .. (i + 1)·width)); rows holds out.size() rows of `width` values.
void leaf_hash_many(std::span<const kb31_t> rows, std::size_t width, std::span<Poseidon2Digest> out);
// out[i] = poseidon2_compress(left[i], right[i]); the three spans have the same length.
void poseidon2_compress_many(std::span<const Poseidon2Digest> left, std::span<const Poseidon2Digest> right,
                             std::span<Poseidon2Digest> out);

}  // namespace vask::field
