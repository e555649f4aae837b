// Payout destinations: a miner names the x-only public key its rewards are paid to either as a
// checksummed address (bech32m with the network's prefix and no version symbol) or as the bare
// key in 64 hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"
#include "node/mainnet_runtime.h"

namespace vask::node {

// The payout key of a miner's destination text (any-case hex or a "vask" address); every
// refusal is NodeError::InvalidMinerDestination.
NodeResult<Hash32> parse_miner_destination(std::string_view text);

namespace address {

inline constexpr std::string_view kMainnetPrefix = "vask";

// Why a destination text was refused. Only the codec and its tests look at the reason.
enum class AddressErrorKind : std::uint8_t {
  NotAnAddress,  // carries the expected prefix
  UppercaseHex,
  MixedCase,
  InvalidCharacter,
  InvalidChecksum,
  WrongPrefix,  // carries the expected and the found prefix
  InvalidLength,
  InvalidPayload,
  InvalidKey,
};

struct AddressError {
  AddressErrorKind kind;
  std::string expected;  // NotAnAddress, WrongPrefix
  std::string found;     // WrongPrefix

  bool operator==(const AddressError&) const = default;
};

struct DecodedDestination {
  Hash32 key{};
  bool checksummed = false;  // read from the checksummed form

  bool operator==(const DecodedDestination&) const = default;
};

template <class T>
using AddressResult = Result<T, AddressError>;

// 64 hexadecimal digits of either case are read as lower case; anything else as `decode` does.
AddressResult<DecodedDestination> decode_any_case_hex(std::string_view prefix, std::string_view text);
// decode_payload, then the x-only key check.
AddressResult<DecodedDestination> decode(std::string_view prefix, std::string_view text);
// The form detection and every check but the key check.
AddressResult<DecodedDestination> decode_payload(std::string_view prefix, std::string_view text);

}  // namespace address
}  // namespace vask::node
