// The strict launch-plan reader. A plan it accepts and that validates (under the node tests' test
// world, whose plan the seeds hold) writes its canonical text, which reads back as the same plan
// and is canonical again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "node/duziz_candidate.h"
#include "test_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  auto plan = node::MainnetLaunchPlan::from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!plan.ok()) return 0;
  const node::NodePins pins = node::testing::test_world().pins();
  auto canonical = plan->canonical_json(pins);
  if (!canonical.ok()) return 0;
  auto again = node::MainnetLaunchPlan::from_json(*canonical);
  if (!again.ok() || !(*again == *plan)) std::abort();
  auto canonical_again = again->canonical_json(pins);
  if (!canonical_again.ok() || *canonical_again != *canonical) std::abort();
  return 0;
}
