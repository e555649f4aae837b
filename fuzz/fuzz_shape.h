// The shape every fuzz target decodes at: the codec tests' tiny shape, whose encodings are a few
// kilobytes, so the fuzzer reaches every field of a record instead of only the length check.
#pragma once

#include "../tests/consensus/v4_codec_fixtures.h"

namespace vask::fuzz {
inline constexpr const consensus::V4Shape& kFuzzShape = consensus::testing::kTinyCodecShape;
}  // namespace vask::fuzz
