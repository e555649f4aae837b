// A relay's answer as the fetch road reads it: the beacon document, then its verification against
// the compiled beacon identity after the mining start. Whatever the relay sends, the reading ends
// in a value or a refusal; an accepted answer is for the pinned round and binds the plan digest.
#include <cstdint>
#include <cstdlib>

#include "launch/beacon_identity.h"
#include "launch/certificate.h"
#include "launch/verification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  auto certificate = launch::parse_certificate(ByteSpan(data, size));
  if (!certificate.ok()) return 0;
  Hash32 plan_digest{};
  plan_digest[0] = 1;
  const auto& identity = launch::compiled_beacon_identity();
  auto verified = launch::verify_mainnet_launch(plan_digest, *certificate, launch::kMiningStart + 1, identity);
  if (!verified.ok()) return 0;
  if (verified->round != identity.round || verified->launch_plan_digest != plan_digest) std::abort();
  return 0;
}
