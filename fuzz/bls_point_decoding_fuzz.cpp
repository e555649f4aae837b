// Compressed G1 and G2 point decoding. Decoding is strict (one encoding per point), so every
// accepted encoding is exactly what encoding the decoded point gives.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "crypto/bls12_381/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  const ByteSpan input(data, size);
  if (auto g1 = bls12_381::decode_g1(input); g1.ok()) {
    const auto encoded = bls12_381::encode_g1(*g1);
    if (size != encoded.size() || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
  }
  if (auto g2 = bls12_381::decode_g2(input); g2.ok()) {
    const auto encoded = bls12_381::encode_g2(*g2);
    if (size != encoded.size() || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
  }
  return 0;
}
