// Writes the seed corpus of every fuzz target: valid encodings of seeded random records at the
// fuzzing shape, one folder per target under the given directory.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "chain_fuzz.h"
#include "consensus/v4_opening_codec.h"
#include "fuzz_shape.h"
#include "verify/v4_proof_encoder.h"

namespace {

bool write(const std::filesystem::path& dir, const std::string& name, const vask::Bytes& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vask;
  if (argc != 2) {
    std::fprintf(stderr, "usage: vask_fuzz_seeds <directory>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const consensus::V4Shape& shape = fuzz::kFuzzShape;
  bool ok = true;
  for (std::uint64_t seed : {1u, 2u}) {
    consensus::testing::RandomRecords random(seed);
    const auto opening = random.opening_reduction(shape);
    for (std::uint32_t claims : {1u, 16u}) {
      auto bytes = consensus::encode_brightweave_v4_opening_reduction(opening, claims, shape);
      ok = ok && bytes.ok() &&
           write(root / "v4_opening_codec_fuzz", "seed" + std::to_string(seed) + "-claims" + std::to_string(claims),
                 *bytes);
    }
    auto proof = verify::encode_brightweave_v4_transparent_proof(random.transparent_proof(shape), shape);
    ok = ok && proof.ok() && write(root / "v4_transparent_codec_fuzz", "seed" + std::to_string(seed), *proof);
  }
  for (const auto& seed : fuzz::chain_seeds()) ok = ok && write(root / seed.target, seed.name, seed.bytes);
  ok = ok && fuzz::chain_seeds().size() == 3;
  if (!ok) {
    std::fprintf(stderr, "vask_fuzz_seeds: could not write the seeds under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
