// The wrapper is checked against the b3sum tool (installed by scripts/install-deps), an
// implementation independent of the C library it wraps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/blake3.h"
#include "common/hex.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vask {
namespace {

// Deterministic test bytes. (i·31 + 7) mod 251 repeats only every 251 bytes, so consecutive 1 KiB
// chunks hold different data.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + 7) % 251);
  return b;
}

// b3sum's digest of `input` (given on standard input) under the extra arguments.
std::string b3sum(const Bytes& input, std::vector<std::string> args) {
  // --no-names makes b3sum print only the hex digest; trailing newlines and spaces are trimmed so
  // the result compares directly with to_hex.
  args.insert(args.begin(), "--no-names");
  std::string out = test_support::run_process("b3sum", args, {}, std::string(input.begin(), input.end())).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Fixed context string shared by the derive-key tests and passed verbatim to b3sum.
const char* kContext = "LanternHollow/Brightweave/V4/FinalActivation/v1";

TEST(Blake3, DeriveKeyMatchesB3sumAtEveryLength) {
  // Fails early with an install hint when b3sum is absent, instead of failing later as digest
  // mismatches.
  ASSERT_FALSE(test_support::run_process("b3sum", {"--version"}).out.empty())
      << "b3sum missing: run scripts/install-deps";
  const Bytes input = pattern(3000);  // crosses two 1 KiB chunk boundaries
  // Output lengths cover empty output, one byte, both sides of a 64-byte block and more than 1 KiB
  // of extended output.
  for (size_t len : {0, 1, 63, 64, 65, 1024, 1100}) {
    std::vector<uint8_t> out(len);
    Blake3::derive_key(kContext).update(input).finalize_into(out);
    EXPECT_EQ(to_hex(out), b3sum(input, {"--derive-key", kContext, "--length", std::to_string(len)}))
        << "length " << len;
  }
}

TEST(Blake3, InputsAroundChunkBoundaries) {
  // Input sizes sit on both sides of the 1024-byte chunk size and of the points where a third and
  // a fifth chunk begin.
  for (size_t n : {0, 1, 1023, 1024, 1025, 2048, 2049, 4097}) {
    const Bytes input = pattern(n);
    EXPECT_EQ(to_hex(blake3_hash(input)), b3sum(input, {})) << "plain, " << n << " bytes";
    EXPECT_EQ(to_hex(blake3_derive_key(kContext, input)), b3sum(input, {"--derive-key", kContext}))
        << "derive-key, " << n << " bytes";
  }
}

TEST(Blake3, IncrementalUpdatesAndKeyedMode) {
  const Bytes input = pattern(2500);
  Blake3 h = Blake3::derive_key("ctx");
  // Splits the input at byte 1 and byte 1501, so the second update crosses the first chunk
  // boundary; the streamed digest must equal the one-shot digest.
  h.update(ByteSpan(input).first(1)).update(ByteSpan(input).subspan(1, 1500)).update(ByteSpan(input).subspan(1501));
  EXPECT_EQ(h.finalize(), blake3_derive_key("ctx", input));

  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 3 + 1);
  // In keyed mode b3sum reads the key from standard input and the data from a file.
  const test_support::TempDir dir("vask-b3");
  const auto input_path = dir / "input";
  {
    std::ofstream f(input_path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  std::string expected = test_support::run_process("b3sum", {"--no-names", "--keyed", input_path.string()}, {},
                                                   std::string(key.begin(), key.end()))
                             .out;
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(to_hex(Blake3::keyed(key).update(input).finalize()), expected);
}

// Reading 63, 1 and 136 bytes from the XOF must give the same 200 bytes as one finalize_into, and
// the reader's position must count all of them.
TEST(Blake3, XofStreamIsContiguous) {
  Blake3 h = Blake3::derive_key(kContext);
  h.update(as_bytes("seed"));
  std::vector<uint8_t> whole(200);
  h.finalize_into(whole);
  Blake3Xof x = h.xof();
  std::vector<uint8_t> a(63), b(1), c(136);
  x.read(a);
  x.read(b);
  x.read(c);
  EXPECT_EQ(x.position(), 200u);
  std::vector<uint8_t> joined;
  joined.insert(joined.end(), a.begin(), a.end());
  joined.insert(joined.end(), b.begin(), b.end());
  joined.insert(joined.end(), c.begin(), c.end());
  EXPECT_EQ(joined, whole);
}

}  // namespace
}  // namespace vask
