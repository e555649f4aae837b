#include "launch/certificate.h"

#include <string_view>

namespace vask::launch {

Result<BeaconCertificate, LaunchError> parse_certificate(ByteSpan document) {
  if (document.size() > kMaxCertificateBytes) return Err{LaunchError::make(LaunchErrorKind::DocumentTooLarge)};
  const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
  json::Reader reader(text);
  // The document is an object; the positional (array) form that other records accept is not
  // a launch beacon document.
  const auto first = reader.peek();
  if (first && *first == '[') {
    return Err{LaunchError::invalid_document(reader.invalid_type_here("struct BeaconCertificate"))};
  }
  BeaconCertificate certificate;
  auto read = json::read(reader, certificate);
  if (read.ok()) read = reader.finish();
  if (!read.ok()) return Err{LaunchError::invalid_document(std::move(read).error())};
  return certificate;
}

std::string certificate_to_json(const BeaconCertificate& certificate) { return json::to_compact(certificate); }

}  // namespace vask::launch
