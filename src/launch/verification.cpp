/*
 * Authenticates the launch beacon with the cheap checks first. Digest, clock, round and hex
 * encoding can all fail before the public key is decoded or any signature verification runs. On
 * success the signature bytes feed both outputs: the randomness hashes them alone, and the genesis
 * hash binds them to the plan digest, the chain hash and the round.
 */
#include "launch/verification.h"

#include <algorithm>

#include "common/hex.h"
#include "common/sha256.h"
#include "crypto/bls12_381/beacon.h"

namespace vask::launch {
namespace {

// 48 signature bytes come from 96 hex characters, and the 96-byte key from 192 characters.
constexpr std::size_t kSignatureBytes = 48;
constexpr std::size_t kPublicKeyBytes = 96;

LaunchError fail(LaunchErrorKind kind) { return LaunchError::make(kind); }

}  // namespace

Result<VerifiedLaunchBeacon, LaunchError> verify_mainnet_launch(const Hash32& launch_plan_digest,
                                                                const BeaconCertificate& certificate, std::uint64_t now,
                                                                const BeaconIdentity& identity) {
  // An all-zero digest counts as missing, so no plan is bound.
  if (std::all_of(launch_plan_digest.begin(), launch_plan_digest.end(), [](std::uint8_t b) { return b == 0; })) {
    return Err{fail(LaunchErrorKind::MissingPlanDigest)};
  }
  if (now < kMiningStart) return Err{fail(LaunchErrorKind::BeforeLaunch)};
  // The identity's round is the one later verified and hashed, so the certificate's round only has
  // to agree with it.
  if (certificate.round != identity.round) return Err{fail(LaunchErrorKind::WrongRound)};

  const auto signature = from_hex_fixed<kSignatureBytes>(certificate.signature, HexCase::LowerOnly);
  if (!signature) return Err{fail(LaunchErrorKind::SignatureEncoding)};

  // Only the scheme implemented here can authenticate anything.
  if (identity.scheme != kBeaconScheme) return Err{fail(LaunchErrorKind::InvalidBeaconIdentity)};
  const auto key_bytes = from_hex_fixed<kPublicKeyBytes>(identity.public_key_hex, HexCase::LowerOnly);
  if (!key_bytes) return Err{fail(LaunchErrorKind::InvalidBeaconIdentity)};
  const auto key = bls12_381::BeaconPublicKey::decode(*key_bytes);
  if (!key.ok()) return Err{fail(LaunchErrorKind::InvalidBeaconIdentity)};

  const auto valid = bls12_381::verify_beacon_round(*key, identity.round, *signature);
  if (!valid.ok() || !*valid) return Err{fail(LaunchErrorKind::InvalidSignature)};

  VerifiedLaunchBeacon out;
  out.launch_plan_digest = launch_plan_digest;
  out.randomness = sha256(*signature);

  // The chain hash is decoded only after the signature verified. A malformed chain hash therefore
  // reports InvalidBeaconIdentity only for an otherwise valid certificate.
  const auto chain_hash = from_hex_fixed<32>(identity.chain_hash_hex, HexCase::LowerOnly);
  if (!chain_hash) return Err{fail(LaunchErrorKind::InvalidBeaconIdentity)};

  Bytes genesis;
  // 31 + 32 + 32 + 8 + 48 = 151 bytes, the whole input, so the buffer never grows while it is
  // filled.
  genesis.reserve(kGenesisTag.size() + 32 + 32 + 8 + kSignatureBytes);
  put_bytes(genesis, as_bytes(kGenesisTag));
  put_bytes(genesis, launch_plan_digest);
  put_bytes(genesis, *chain_hash);
  // Big-endian: round 1 is written as 00 00 00 00 00 00 00 01.
  put_be<std::uint64_t>(genesis, identity.round);
  put_bytes(genesis, *signature);
  out.genesis_hash = sha256(genesis);
  out.round = identity.round;
  return out;
}

}  // namespace vask::launch
