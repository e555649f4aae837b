// The JSON reader on arbitrary text. A document it accepts must write out, compact and pretty, as
// text that reads back as the same value, and writing that value again gives the same text.
#include <cstdint>
#include <cstdlib>

#include "common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  auto parsed = json::parse(std::span<const std::uint8_t>(data, size));
  if (!parsed.ok()) return 0;
  for (const bool pretty : {false, true}) {
    const std::string text = pretty ? json::write_pretty(*parsed) : json::write_compact(*parsed);
    auto again = json::parse(text);
    if (!again.ok() || !(*again == *parsed)) std::abort();
    const std::string rewritten = pretty ? json::write_pretty(*again) : json::write_compact(*again);
    if (rewritten != text) std::abort();
  }
  return 0;
}
