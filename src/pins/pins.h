// The compiled pins: every value the system leaves to the build as a constant, as plain data.
//
// Two sets exist. The production set (production()) holds the constants chosen for this system
// and, for values that depend on artifacts made outside it (the mainnet network identifier, the
// V4 model-manifest digest, the V4 fixed-artifact record digest), all-zero placeholders that
// every consumer refuses, unless a release supplies them through a configure-time pin file
// (VASK_PIN_FILE, see docs/pins.md). The test set is built by test code from its own fixtures.
//
// Library functions take a `const Pins&` defaulting to production(); nothing reads pins from the
// environment or from files at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vask::pins {

using Bytes32 = std::array<std::uint8_t, 32>;

// A text of exactly N ASCII bytes (no terminator).
template <std::size_t N>
struct FixedText {
  std::array<char, N> bytes{};
  constexpr std::string_view view() const { return {bytes.data(), N}; }
  constexpr bool operator==(const FixedText&) const = default;
};

// Builds a FixedText from a string literal; a literal of another length does not compile.
template <std::size_t N, std::size_t M>
constexpr FixedText<N> fixed_text(const char (&literal)[M]) {
  static_assert(M == N + 1, "the literal must have exactly N characters");
  FixedText<N> t;
  for (std::size_t i = 0; i < N; ++i) t.bytes[i] = literal[i];
  return t;
}

constexpr bool is_lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

constexpr bool all_zero(const Bytes32& v) {
  for (std::uint8_t b : v)
    if (b != 0) return false;
  return true;
}

struct Pins {
  // Names the transcript challenger construction inside the V4 proof-system digest.
  FixedText<64> challenger_identifier;
  // Revision identifier of the proof-system implementation inside the V4 proof-system digest:
  // 40 lowercase hexadecimal characters, chosen by hand (never taken from version control) and
  // chosen anew only when old and new verifiers accept different proofs.
  FixedText<40> proving_revision;
  // The two fixed production-V4 network identifiers; the first is the release-candidate network.
  Bytes32 first_v4_network_id;
  Bytes32 second_v4_network_id;
  // The mainnet network identifier; all zero means "not compiled in" and matches nothing.
  Bytes32 mainnet_network_id;
  // Digest of the V4 model bank's manifest; all zero means unset and is refused.
  Bytes32 v4_model_manifest_digest;
  // Digest of the V4 fixed-artifact record; all zero means unset and is refused.
  Bytes32 v4_fixed_artifact_record_digest;
  // The V3 setup identity and preprocessing-record digest of the V3 suite manifest.
  Bytes32 v3_setup_identity;
  Bytes32 v3_preprocessing_record_digest;

  bool operator==(const Pins&) const = default;
};

// The production set compiled into this build.
const Pins& production();

// Where the artifact-dependent production values came from: "placeholder" or the pin file's
// path as given at configure time.
std::string_view production_pin_source();

}  // namespace vask::pins
