// The fixed-artifact record reader on arbitrary text, under the consensus tests' pin set (whose
// record the seeds hold). A record it accepts must pass validation again and carry its own
// canonical digest, and must not fail as a validation error without saying why.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../tests/consensus/test_pins.h"
#include "consensus/fixed_artifact.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask::consensus;
  static const vask::pins::Pins pins = testing::test_pins();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = BrightweaveV4FixedArtifactRecordV1::from_json(text, pins);
  if (!read.ok()) {
    if (read.error().text().empty()) std::abort();
    return 0;
  }
  if (!read->validate(pins).ok() || read->canonical_digest() != read->record_digest) std::abort();
  return 0;
}
