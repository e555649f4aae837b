// Cost of one beacon-round verification and of its main steps.
#include <benchmark/benchmark.h>

#include "common/hex.h"
#include "crypto/bls12_381/beacon.h"
#include "crypto/bls12_381/encoding.h"
#include "crypto/bls12_381/hash_to_curve.h"
#include "crypto/bls12_381/pairing.h"

namespace {

using namespace vask;
using namespace vask::bls12_381;

// The beacon key and signature that BM_VerifyBeaconRound checks for round 1000. That benchmark
// marks its run as failed unless the two verify together, and BM_DecodeG2WithSubgroupCheck decodes
// the same key bytes.
const Bytes kKey = *from_hex(
    "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c8c4b450b6a0a6c3ac6a5776a2d1064510d1fec758c"
    "921cc22b0e17e63aaf4bcb5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76eae8991ef5ece45a");
const Bytes kSignature =
    *from_hex("b44679b9a59af2ec876b1a6b1ad52ea9b1615fc3982b19576350f93447cb1125e342b73a8dd2bacbe47e4b6b63ed5e39");

// Everything a verifier does for one round: decode the key, decode the signature, hash, pair.
void BM_VerifyBeaconRound(benchmark::State& state) {
  for (auto _ : state) {
    // The key is decoded inside the loop, so each iteration pays for the key decode as well as the
    // verification; `*key` assumes the decode succeeds.
    const auto key = BeaconPublicKey::decode(kKey);
    const auto ok = verify_beacon_round(*key, 1000, kSignature);
    // A verification error and a false verdict both mark the run as failed, so a reported time
    // only stands for rounds that verified.
    if (!ok.ok() || !*ok) state.SkipWithError("round 1000 did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyBeaconRound)->Unit(benchmark::kMillisecond);

void BM_DecodeG2WithSubgroupCheck(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode_g2(kKey));
}
BENCHMARK(BM_DecodeG2WithSubgroupCheck)->Unit(benchmark::kMicrosecond);

void BM_HashToG1(benchmark::State& state) {
  // The round message is built once, so only hash_to_g1 with kBeaconDst is timed.
  const Hash32 message = beacon_round_message(1000);
  for (auto _ : state) benchmark::DoNotOptimize(hash_to_g1(message, as_bytes(kBeaconDst)));
}
BENCHMARK(BM_HashToG1)->Unit(benchmark::kMicrosecond);

void BM_MillerLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(miller_loop(g1_generator(), g2_generator()));
}
BENCHMARK(BM_MillerLoop)->Unit(benchmark::kMicrosecond);

void BM_FinalExponentiation(benchmark::State& state) {
  // The Miller loop output is computed once, outside the loop, so only the final exponentiation of
  // that fixed value is timed.
  const Fp12 f = miller_loop(g1_generator(), g2_generator());
  for (auto _ : state) benchmark::DoNotOptimize(final_exponentiation(f));
}
BENCHMARK(BM_FinalExponentiation)->Unit(benchmark::kMicrosecond);

void BM_FpMul(benchmark::State& state) {
  Fp a = Fp::from_u64(123456789);
  const Fp b = Fp::from_u64(987654321);
  for (auto _ : state) {
    // a takes each product, so every multiplication depends on the one before it.
    a *= b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FpMul);

}  // namespace
