// The test beacon identity (a key made for tests, which signs nothing real) and its signed
// launch round, shared by the launcher's tests and its test-flavour program.
#pragma once

#include <string>
#include <string_view>

#include "launch/beacon_identity.h"

namespace vask::launch::testing {

constexpr std::string_view kTestPublicKey =
    "8f721532e329bac9fcc2d65f988c49720e398e0dbdc867dbe7190c0150c0c8fa4bc3a663480060ddec867710e0a5cf3f0eeae1ad1f"
    "5abc41eac078415f7dbad7b4c9801bff8bfd48aad3264a55ce06d88d532e56d2a8cb0de7d84a737536f747";
constexpr std::string_view kTestChainHash = "c7febd263304e3b98b301994f5ce04061296216165538d29fa62d67e2e158e51";
// The test key's signatures of the launch round and of the round after it.
constexpr std::string_view kTestLaunchSignature =
    "99cd216db9c1d631b478fe13fa61e3fd3ded05a0515ea021c17b29acf0d572a8d6f6bdc9614314930176d589242a4771";
constexpr std::string_view kTestNextRoundSignature =
    "a746227e3b9dba24654fb42dcd3ea4460604622ebeb84b6366b427284e6474658724711ece849ccdc3ebddc93d39579e";

inline BeaconIdentity test_identity() {
  BeaconIdentity id = compiled_beacon_identity();
  id.public_key_hex = std::string(kTestPublicKey);
  id.chain_hash_hex = std::string(kTestChainHash);
  return id;
}

// The relays of the test flavour: the fake curl answers by host name.
inline const char* const kTestRelays[] = {"https://relay1.test", "https://relay2.test", "https://relay3.test"};

}  // namespace vask::launch::testing
