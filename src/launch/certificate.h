// The launch beacon document: one beacon round and its signature, as JSON.
//
// The document is a JSON object with exactly the members "round" (an unsigned 64-bit integer)
// and "signature" (a string), in either order, at most kMaxCertificateBytes long. It is written
// compactly: {"round":N,"signature":"..."} with no white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/json.h"
#include "common/result.h"
#include "launch/beacon_file.h"
#include "launch/launch_error.h"

namespace vask::launch {

inline constexpr std::size_t kMaxCertificateBytes = kBeaconFileMaxBytes;

struct BeaconCertificate {
  std::uint64_t round = 0;
  // Authentic signatures are 96 lowercase hexadecimal characters (a compressed G1 point);
  // parsing accepts any string and leaves the check to verify_mainnet_launch.
  std::string signature;

  bool operator==(const BeaconCertificate&) const = default;
};

inline auto json_record(json::Tag<BeaconCertificate>) {
  return json::record("struct BeaconCertificate", json::Unknown::Refuse,
                      json::member("round", &BeaconCertificate::round),
                      json::member("signature", &BeaconCertificate::signature));
}

// Reads a launch beacon document. Longer than kMaxCertificateBytes: DocumentTooLarge, before
// any parsing; anything but the object above (white space around it allowed): InvalidDocument
// carrying the JSON reader's error.
Result<BeaconCertificate, LaunchError> parse_certificate(ByteSpan document);

// The compact JSON form (no final line feed).
std::string certificate_to_json(const BeaconCertificate& certificate);

}  // namespace vask::launch
