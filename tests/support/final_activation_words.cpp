/*
 * Builds inputs for checking final-activation digests against the outside b3sum program: word
 * counts near chunk boundaries, seeded random words below the modulus, and one b3sum run over
 * messages written to temporary files.
 */
#include "support/final_activation_words.h"

#include <fstream>
#include <sstream>

#include "common/koala_bear_modulus.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vask::test_support {

std::vector<std::uint32_t> word_counts_around_chunk_boundaries() {
  std::vector<std::uint32_t> counts{1, 2, 15, 16, 17};
  for (std::uint32_t k : {1u, 2u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 65u, 1024u, 2048u, 2049u})
    for (int d : {-4, 0, 4}) counts.push_back(static_cast<std::uint32_t>((1024 * k + d - 40) / 4));
  return counts;
}

std::vector<std::uint8_t> random_canonical_words(std::size_t words, std::uint64_t seed) {
  std::uint64_t x = seed;
  std::vector<std::uint8_t> b;
  b.reserve(4 * words);
  for (std::size_t i = 0; i < words; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    // The high bits are taken because the low bits of a power-of-two-modulus generator repeat with
    // short periods.
    const std::uint32_t w = static_cast<std::uint32_t>(x >> 33) % kKoalaBearModulus;
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  return b;
}

B3sumRun b3sum_derive_key(std::string_view context, const std::vector<std::vector<std::uint8_t>>& messages) {
  TempDir dir("vask-b3sum");
  std::vector<std::string> args{"--num-threads", "1", "--no-names", "--derive-key", std::string(context)};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::filesystem::path path = dir / ("message-" + std::to_string(i));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(messages[i].data()), static_cast<std::streamsize>(messages[i].size()));
    args.push_back(path.string());
  }
  const ProcessResult run = run_process("b3sum", args);
  B3sumRun result;
  // Exit status 127 is taken as b3sum not being found.
  result.installed = run.status != 127;
  result.status = run.status;
  result.err = run.err;
  std::istringstream lines(run.out);
  // One digest per output line, in the order the files were passed.
  for (std::string line; std::getline(lines, line);) result.digests.push_back(line);
  return result;
}

}  // namespace vask::test_support
