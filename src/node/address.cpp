/*
 * Decodes a miner payout destination into a 32-byte key from either 64 hexadecimal digits or a
 * bech32m text whose prefix must equal the one given. decode_payload picks the form and runs every
 * textual, checksum and payload check. decode adds the x-only key check, and decode_any_case_hex
 * lowers 64-digit hex first. parse_miner_destination runs that chain with the mainnet prefix and
 * collapses every refusal into one node error.
 */
#include "node/address.h"

#include <algorithm>
#include <array>
#include <vector>

#include "consensus/network_params.h"

namespace vask::node {
namespace address {
namespace {

constexpr std::string_view kBech32Alphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kBech32mConstant = 0x2bc830a3;
// Longest checksummed text accepted, checked before any symbol is decoded.
constexpr std::size_t kMaxAddressLength = 90;
constexpr std::size_t kChecksumSymbols = 6;
constexpr std::size_t kPayloadSymbols = 52;  // 256 key bits and 4 zero bits

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Handles digits and lowercase letters only; decode_payload reaches it only after uppercase hex
// has been refused.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return c - 'a' + 10;
}

// Feeds five bits in per value, and for each of the five bits shifted out of the top (bits 25 to
// 29) xors in the matching generator word.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  static constexpr std::array<std::uint32_t, 5> kGenerator{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (std::size_t i = 0; i < kGenerator.size(); ++i)
      if ((top >> i) & 1) chk ^= kGenerator[i];
  }
  return chk;
}

// Expands the prefix: each character's high three bits, a zero, then its low five bits, followed
// by the data and checksum symbols. A 4-character prefix gives 9 + data.size() values.
bool bech32m_verifies(std::string_view hrp, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> values;
  values.reserve(2 * hrp.size() + 1 + data.size());
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  values.push_back(0);
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
  values.insert(values.end(), data.begin(), data.end());
  return polymod(values) == kBech32mConstant;
}

AddressError error(AddressErrorKind kind) { return {kind, {}, {}}; }

}  // namespace

AddressResult<DecodedDestination> decode_payload(std::string_view prefix, std::string_view text) {
  if (text.empty()) return Err{AddressError{AddressErrorKind::NotAnAddress, std::string(prefix), {}}};

  // Text made only of hex digits is settled here and never reaches the checksummed path. "abc1"
  // contains a '1' but is all hex, so it is NotAnAddress.
  if (std::all_of(text.begin(), text.end(), is_hex_digit)) {
    // Hexadecimal digits alone are never read as an address.
    if (text.size() != 64) return Err{AddressError{AddressErrorKind::NotAnAddress, std::string(prefix), {}}};
    if (std::any_of(text.begin(), text.end(), is_upper)) return Err{error(AddressErrorKind::UppercaseHex)};
    DecodedDestination out;
    for (std::size_t i = 0; i < 32; ++i)
      out.key[i] = static_cast<std::uint8_t>((hex_value(text[2 * i]) << 4) | hex_value(text[2 * i + 1]));
    return out;
  }

  // Without a '1' separator there is no prefix to split off.
  if (text.find('1') == std::string_view::npos)
    return Err{AddressError{AddressErrorKind::NotAnAddress, std::string(prefix), {}}};
  if (text.size() > kMaxAddressLength) return Err{error(AddressErrorKind::InvalidLength)};
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Only printable ASCII 33 through 126 is accepted.
    if (u < 33 || u > 126) return Err{error(AddressErrorKind::InvalidCharacter)};
  }
  if (std::any_of(text.begin(), text.end(), is_lower) && std::any_of(text.begin(), text.end(), is_upper))
    return Err{error(AddressErrorKind::MixedCase)};

  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), to_lower);
  // The last '1' is the separator, since the prefix may contain '1' but the data alphabet has
  // none.
  const std::size_t separator = lower.rfind('1');
  const std::string_view hrp = std::string_view(lower).substr(0, separator);
  const std::string_view data_part = std::string_view(lower).substr(separator + 1);
  if (hrp.empty() || data_part.size() < kChecksumSymbols) return Err{error(AddressErrorKind::InvalidLength)};

  std::vector<std::uint8_t> data;
  data.reserve(data_part.size());
  for (char c : data_part) {
    const auto at = kBech32Alphabet.find(c);
    if (at == std::string_view::npos) return Err{error(AddressErrorKind::InvalidCharacter)};
    data.push_back(static_cast<std::uint8_t>(at));
  }
  // The checksum is checked before the prefix, so a valid address for another prefix reports
  // WrongPrefix with the prefix found.
  if (!bech32m_verifies(hrp, data)) return Err{error(AddressErrorKind::InvalidChecksum)};
  if (hrp != prefix) return Err{AddressError{AddressErrorKind::WrongPrefix, std::string(prefix), std::string(hrp)}};
  // 52 payload plus 6 checksum symbols, with no version symbol.
  if (data.size() != kPayloadSymbols + kChecksumSymbols) return Err{error(AddressErrorKind::InvalidPayload)};

  // Regroup the 52 five-bit symbols into 32 bytes; the 4 bits left over must be zero.
  DecodedDestination out;
  out.checksummed = true;
  std::uint32_t acc = 0;
  unsigned bits = 0;
  std::size_t next = 0;
  // 52 × 5 = 260 bits: 32 whole bytes (256 bits) are emitted, leaving 4 bits in acc.
  for (std::size_t i = 0; i < kPayloadSymbols; ++i) {
    acc = (acc << 5) | data[i];
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.key[next++] = static_cast<std::uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  if (next != 32 || bits != 4 || acc != 0) return Err{error(AddressErrorKind::InvalidPayload)};
  return out;
}

AddressResult<DecodedDestination> decode(std::string_view prefix, std::string_view text) {
  DecodedDestination out = VASK_TRY(decode_payload(prefix, text));
  if (!consensus::is_valid_xonly_public_key(out.key)) return Err{error(AddressErrorKind::InvalidKey)};
  return out;
}

AddressResult<DecodedDestination> decode_any_case_hex(std::string_view prefix, std::string_view text) {
  // Only exactly 64 hex digits are lowered; shorter hex still reaches decode and is NotAnAddress.
  if (text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex_digit)) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), to_lower);
    return decode(prefix, lower);
  }
  return decode(prefix, text);
}

}  // namespace address

NodeResult<Hash32> parse_miner_destination(std::string_view text) {
  auto decoded = address::decode_any_case_hex(address::kMainnetPrefix, text);
  // The address error kind is dropped here; callers see only InvalidMinerDestination.
  if (!decoded) return Err{NodeError(NodeErrorKind::InvalidMinerDestination)};
  return decoded->key;
}

}  // namespace vask::node
