// The launch beacon document reader (the beacon file and `verify --certificate`). A document it
// accepts writes out compactly as a document that reads back as the same certificate.
#include <cstdint>
#include <cstdlib>

#include "launch/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask;
  auto certificate = launch::parse_certificate(ByteSpan(data, size));
  if (!certificate.ok()) return 0;
  const std::string text = launch::certificate_to_json(*certificate);
  auto again = launch::parse_certificate(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!again.ok() || !(*again == *certificate)) std::abort();
  return 0;
}
