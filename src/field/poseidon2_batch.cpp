/*
 * Runs many Poseidon2 permutations through either the scalar permutation or the AVX2 one, which
 * handles 8 states at a time. `poseidon2_backend` picks the backend once from the CPU check and
 * the build. `poseidon2_permute_many` cuts the input into groups of up to 8 for AVX2, or loops
 * over states one by one for the scalar backend. `leaf_hash_many` and `poseidon2_compress_many`
 * fill a local group of up to 8 states per step and pass it to `poseidon2_permute_many` with the
 * cached backend.
 */
#include "field/poseidon2_batch.h"

#include <algorithm>

#include "common/error.h"
#include "field/poseidon2_avx2.h"

namespace vask::field {
namespace {

// Permutes up to 8 states with the AVX2 code; a short group is padded with copies of its first state.
void permute_group_avx2(Poseidon2State* states, std::size_t count) {
  if (count == POSEIDON2_BATCH) {
    poseidon2_avx2::permute_x8(states->data(), POSEIDON2_CONSTANTS);
    return;
  }
  Poseidon2State group[POSEIDON2_BATCH];
  // Padding slots repeat state 0; their results are discarded, because only the first count states
  // are copied back.
  for (std::size_t i = 0; i < POSEIDON2_BATCH; ++i) group[i] = states[i < count ? i : 0];
  poseidon2_avx2::permute_x8(group[0].data(), POSEIDON2_CONSTANTS);
  std::copy(group, group + count, states);
}

}  // namespace

Poseidon2Backend choose_poseidon2_backend(bool avx2_usable) {
  // AVX2 is chosen only when the CPU supports it and this build contains the AVX2 code; otherwise
  // the scalar path is used.
  return avx2_usable && poseidon2_avx2::compiled() ? Poseidon2Backend::Avx2 : Poseidon2Backend::Scalar;
}

bool cpu_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The compiler's feature test also requires the operating system to save the vector registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

Poseidon2Backend poseidon2_backend() {
  // As a function-local static, this is evaluated once, on the first call, and every later call
  // reuses it.
  static const Poseidon2Backend chosen = choose_poseidon2_backend(cpu_has_avx2());
  return chosen;
}

void poseidon2_permute_many(std::span<Poseidon2State> states, Poseidon2Backend backend) {
  if (backend == Poseidon2Backend::Avx2) {
    // An explicit AVX2 request is honoured only where the cached choice is itself AVX2.
    if (poseidon2_backend() != Poseidon2Backend::Avx2)
      fatal("Poseidon2: the AVX2 permutation was asked for on a machine without AVX2");
    for (std::size_t i = 0; i < states.size(); i += POSEIDON2_BATCH)
      permute_group_avx2(states.data() + i, std::min(POSEIDON2_BATCH, states.size() - i));
    return;
  }
  for (Poseidon2State& s : states) poseidon2_permute(s.data());
}

void poseidon2_permute_many(std::span<Poseidon2State> states) { poseidon2_permute_many(states, poseidon2_backend()); }

void leaf_hash_many(std::span<const kb31_t> rows, std::size_t width, std::span<Poseidon2Digest> out) {
  // Example: width 5 with 3 digests needs exactly 15 values, one row of 5 per digest.
  if (rows.size() != width * out.size()) fatal("leaf_hash_many: the rows do not hold one row per digest");
  const Poseidon2Backend backend = poseidon2_backend();
  Poseidon2State group[POSEIDON2_BATCH];
  for (std::size_t first = 0; first < out.size(); first += POSEIDON2_BATCH) {
    const std::size_t n = std::min(POSEIDON2_BATCH, out.size() - first);
    // Each state starts at zero. With width 0 no permutation runs, so the digest is all zeros.
    for (std::size_t k = 0; k < n; ++k) group[k].fill(kb31_t::zero());
    // The sponge of `leaf_hash`: each chunk of up to 8 values overwrites lanes 0.. and permutes.
    for (std::size_t at = 0; at < width; at += POSEIDON2_RATE) {
      // A short final chunk overwrites only its own lanes; the higher lanes keep the previous
      // permutation's output.
      const std::size_t chunk = std::min<std::size_t>(POSEIDON2_RATE, width - at);
      for (std::size_t k = 0; k < n; ++k) {
        const kb31_t* row = rows.data() + (first + k) * width + at;
        std::copy(row, row + chunk, group[k].begin());
      }
      poseidon2_permute_many(std::span(group, n), backend);
    }
    // The digest is lanes 0–7 of the final state.
    for (std::size_t k = 0; k < n; ++k) std::copy_n(group[k].begin(), 8, out[first + k].values);
  }
}

void poseidon2_compress_many(std::span<const Poseidon2Digest> left, std::span<const Poseidon2Digest> right,
                             std::span<Poseidon2Digest> out) {
  if (left.size() != out.size() || right.size() != out.size())
    fatal("poseidon2_compress_many: the inputs and outputs differ in length");
  const Poseidon2Backend backend = poseidon2_backend();
  Poseidon2State group[POSEIDON2_BATCH];
  for (std::size_t first = 0; first < out.size(); first += POSEIDON2_BATCH) {
    const std::size_t n = std::min(POSEIDON2_BATCH, out.size() - first);
    for (std::size_t k = 0; k < n; ++k) {
      // Left fills lanes 0–7 and right fills lanes 8–15, so one permutation per pair suffices.
      std::copy_n(left[first + k].values, 8, group[k].begin());
      std::copy_n(right[first + k].values, 8, group[k].begin() + 8);
    }
    poseidon2_permute_many(std::span(group, n), backend);
    for (std::size_t k = 0; k < n; ++k) std::copy_n(group[k].begin(), 8, out[first + k].values);
  }
}

}  // namespace vask::field
