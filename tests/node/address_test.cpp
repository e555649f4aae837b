/*
 * Checks the node's payout-address decoding against a table of hex keys and bech32m addresses, and
 * against the published bech32m vectors. A small encoder in the test builds addresses for chosen
 * keys, prefixes, checksum constants and padding bits, so each failure kind can be reached on
 * purpose. The function outcome turns every decoder result into one string: the kind, then its
 * expected and found texts. The strict decoder, the any-case hex decoder and decode_payload run
 * side by side to show which checks each one applies and in what order.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "node/address.h"

namespace vask::node {
namespace {

using address::AddressErrorKind;
using address::AddressResult;
using address::DecodedDestination;

// The x coordinate of the secp256k1 generator: a valid x-only key.
constexpr std::string_view kKeyHex = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

Hash32 key() { return *from_hex_fixed<32>(kKeyHex); }

// A small bech32 / bech32m encoder of the test's own, for addresses of chosen keys and prefixes.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  // These are the five bech32 generator values. Each step shifts the top 5 bits out of the 30-bit
  // checksum, then XORs in the generator for every bit set among them.
  const std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (auto v : values) {
    std::uint32_t b = chk >> 25;
    // Keeps the low 25 bits before shifting, so the checksum stays within 30 bits, then mixes in
    // the next 5-bit value.
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i) chk ^= ((b >> i) & 1) ? gen[i] : 0;
  }
  return chk;
}

// Feeds the checksum the expanded prefix, then the data, then six zero symbols. The expanded
// prefix is each character's high 3 bits, a zero separator, then each character's low 5 bits.
// XORing the result with `constant` selects bech32 (1) or bech32m. `data` is taken by value
// because the six checksum symbols are appended to this copy.
std::string encode_symbols(const std::string& hrp, std::vector<std::uint8_t> data, std::uint32_t constant) {
  std::vector<std::uint8_t> values;
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(c >> 5));
  values.push_back(0);
  for (char c : hrp) values.push_back(static_cast<std::uint8_t>(c & 31));
  values.insert(values.end(), data.begin(), data.end());
  values.insert(values.end(), 6, 0);
  const std::uint32_t mod = polymod(values) ^ constant;
  // Symbol i takes bits 25-5i through 29-5i of the 30-bit value. So i = 0 gives the top five bits
  // and i = 5 the bottom five.
  for (int i = 0; i < 6; ++i) data.push_back(static_cast<std::uint8_t>((mod >> (5 * (5 - i))) & 31));
  static constexpr char kAlphabet[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  std::string out = hrp + "1";
  for (auto d : data) out += kAlphabet[d];
  return out;
}

// This is the bech32m checksum constant. kBech32 below is the constant of the earlier bech32
// checksum, used to build addresses that carry the wrong checksum kind.
constexpr std::uint32_t kBech32m = 0x2bc830a3;
constexpr std::uint32_t kBech32 = 1;

// The 32 bytes as 52 five-bit symbols (4 zero bits appended), optionally with `pad` in the
// padding bits.
std::vector<std::uint8_t> key_symbols(const Hash32& k, std::uint8_t pad = 0) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  // The 256 key bits yield 51 full symbols (255 bits) and leave 1 bit in acc. Only the low bits of
  // acc are ever read, so the high bits lost as it shifts left do not matter.
  for (auto byte : k) {
    acc = (acc << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back((acc >> bits) & 31);
    }
  }
  // The leftover bit moves to the top of the final symbol, and its low 4 bits become padding. pad
  // 1 sets the lowest padding bit and pad 8 the highest.
  out.push_back(static_cast<std::uint8_t>(((acc << (5 - bits)) & 31) | pad));
  return out;
}

// With the default prefix the result is "vask", "1", 52 key symbols and 6 checksum symbols: 63
// characters, as the table test asserts.
std::string address_of(const Hash32& k, const std::string& hrp = "vask", std::uint32_t constant = kBech32m) {
  return encode_symbols(hrp, key_symbols(k), constant);
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string outcome(const AddressResult<DecodedDestination>& r) {
  if (r.ok()) return r->checksummed ? "checksummed " + to_hex(r->key) : "hex " + to_hex(r->key);
  // The array is indexed by the kind's integer value, so these names must stay in the order of
  // AddressErrorKind.
  static constexpr const char* kNames[] = {"NotAnAddress",     "UppercaseHex",    "MixedCase",
                                           "InvalidCharacter", "InvalidChecksum", "WrongPrefix",
                                           "InvalidLength",    "InvalidPayload",  "InvalidKey"};
  std::string out = kNames[static_cast<int>(r.error().kind)];
  if (!r.error().expected.empty()) out += " " + r.error().expected;
  if (!r.error().found.empty()) out += " " + r.error().found;
  return out;
}

TEST(PayoutAddress, DestinationTable) {
  const std::string hex(kKeyHex);
  const std::string addr = address_of(key());
  ASSERT_EQ(addr.size(), 63u);
  ASSERT_EQ(addr.substr(0, 5), "vask1");
  const std::string mixed_hex = "79BE" + hex.substr(4);
  // Upper-cases the address, then lowers one character in its data part to get a single mixed-case
  // letter. The ASSERT_NE below fails if position 10 holds a digit, because tolower leaves digits
  // unchanged.
  std::string one_case_flip = upper(addr);
  one_case_flip[10] = static_cast<char>(std::tolower(static_cast<unsigned char>(one_case_flip[10])));
  ASSERT_NE(one_case_flip, upper(addr));

  Hash32 all_ff;
  all_ff.fill(0xff);
  // Five prefix characters plus 86 symbols make 91, longer than any accepted address. Its size is
  // asserted after the loop.
  std::string long91 = "vask1" + std::string(86, 'q');
  const std::string ok_hex = "hex " + hex;
  const std::string ok_addr = "checksummed " + hex;

  struct Case {
    std::string text;
    std::string any_case;  // decode_any_case_hex
    std::string strict;    // decode
  };
  // Uppercase hex passes decode_any_case_hex but decode refuses it. A string of 64 f's is
  // well-formed hex yet not a valid key. In uppercase, the strict decoder reports its case before
  // it reaches the key check. The two padding cases set nonzero padding bits. The lambda drops the
  // padding symbol, so only 255 payload bits remain.
  const Case cases[] = {
      {hex, ok_hex, ok_hex},
      {upper(hex), ok_hex, "UppercaseHex"},
      {mixed_hex, ok_hex, "UppercaseHex"},
      {hex.substr(0, 63), "NotAnAddress vask", "NotAnAddress vask"},
      {hex + "0", "NotAnAddress vask", "NotAnAddress vask"},
      {std::string(63, 'a') + "g", "NotAnAddress vask", "NotAnAddress vask"},  // no character 1
      {"", "NotAnAddress vask", "NotAnAddress vask"},
      {std::string(64, 'f'), "InvalidKey", "InvalidKey"},
      {std::string(64, 'F'), "InvalidKey", "UppercaseHex"},
      {addr, ok_addr, ok_addr},
      {upper(addr), ok_addr, ok_addr},
      {one_case_flip, "MixedCase", "MixedCase"},
      {address_of(key(), "tvask"), "WrongPrefix vask tvask", "WrongPrefix vask tvask"},
      {upper(address_of(key(), "tvask")), "WrongPrefix vask tvask", "WrongPrefix vask tvask"},
      {address_of(key(), "vask", kBech32), "InvalidChecksum", "InvalidChecksum"},
      {addr.substr(0, 62) + (addr[62] == 'q' ? "p" : "q"), "InvalidChecksum", "InvalidChecksum"},
      {long91, "InvalidLength", "InvalidLength"},
      {encode_symbols("vask", key_symbols(key(), 1), kBech32m), "InvalidPayload", "InvalidPayload"},
      {encode_symbols("vask", key_symbols(key(), 8), kBech32m), "InvalidPayload", "InvalidPayload"},
      {[] {
         auto s = key_symbols(key());
         s.pop_back();
         return encode_symbols("vask", s, kBech32m);
       }(),
       "InvalidPayload", "InvalidPayload"},
      {address_of(all_ff), "InvalidKey", "InvalidKey"},
      {"vask1 qqqqqq", "InvalidCharacter", "InvalidCharacter"},
      {"vask1bqqqqqq", "InvalidCharacter", "InvalidCharacter"},
      {"vask1qqqqq", "InvalidLength", "InvalidLength"},
      {"1qqqqqqqq", "InvalidLength", "InvalidLength"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(address::decode_any_case_hex("vask", c.text)), c.any_case) << c.text;
    EXPECT_EQ(outcome(address::decode("vask", c.text)), c.strict) << c.text;
  }
  ASSERT_EQ(long91.size(), 91u);

  // decode_payload stops before the key check.
  EXPECT_EQ(outcome(address::decode_payload("vask", std::string(64, 'f'))), "hex " + std::string(64, 'f'));

  // parse_miner_destination keeps the key, and folds every refusal into one NodeError.
  auto parsed = parse_miner_destination(upper(hex));
  // Uppercase hex is accepted here although decode refuses it, so parsing goes by the any-case
  // rules for hex.
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, key());
  EXPECT_EQ(*parse_miner_destination(addr), key());
  // The refusals include the empty string and a well-formed hex string that is not a key, and all
  // four map to the same kind and text.
  for (const std::string& bad : {address_of(key(), "tvask"), std::string(64, 'f'), one_case_flip, std::string()}) {
    auto r = parse_miner_destination(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), NodeErrorKind::InvalidMinerDestination);
    EXPECT_EQ(r.error().message(),
              "miner destination must be a checksummed address (vask1..., tvask1... on test networks) or a "
              "64-character hex Schnorr public key");
  }
}

// The published bech32m test vectors: the valid ones verify (so the decoder moves on to the
// prefix and the payload), the invalid ones fail where they break.
TEST(PayoutAddress, PublishedBech32mVectors) {
  // Each of these carries a valid bech32m checksum, but none has the prefix "vask" or a payload
  // that forms a 32-byte key.
  const char* valid[] = {
      "A1LQFN3A",
      "a1lqfn3a",
      "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
      "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
      "11"
      "lllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllll"
      "udsr8",
      "split1checkupstagehandshakeupstreamerranterredcaperredlc445v",
      "?1v759aa",
  };
  for (const char* v : valid) {
    std::string text(v);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The prefix ends at the last '1', because '1' may also occur inside it. For the vector
    // starting "11", the prefix is "1".
    const std::string hrp = lower.substr(0, lower.rfind('1'));
    EXPECT_EQ(outcome(address::decode_payload("vask", text)), "WrongPrefix vask " + hrp) << v;
    // Given its own prefix, each vector passes the checksum and prefix checks. Failing as
    // InvalidPayload shows the decoder reached the payload.
    EXPECT_EQ(outcome(address::decode_payload(hrp, text)), "InvalidPayload") << v;
  }

  struct Invalid {
    std::string text;
    std::string expected;
  };
  // 0x20, 0x7f and 0x80 are refused as characters. Strings with no separator, an empty prefix or
  // too few symbols for a checksum fail on form or length. The letters b, i and o are outside the
  // data alphabet.
  const Invalid invalid[] = {
      {"\x20"
       "1xj0phk",
       "InvalidCharacter"},
      {"\x7f"
       "1g6xzxy",
       "InvalidCharacter"},
      {"\x80"
       "1vctc34",
       "InvalidCharacter"},
      {"an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4", "InvalidLength"},
      {"qyrz8wqd2c9m", "NotAnAddress vask"},
      {"1qyrz8wqd2c9m", "InvalidLength"},
      {"y1b0jsk6g", "InvalidCharacter"},
      {"lt1igcx5c0", "InvalidCharacter"},
      {"in1muywd", "InvalidLength"},
      {"mm1crxm3i", "InvalidCharacter"},
      {"au1s5cgom", "InvalidCharacter"},
      {"M1VUXWEZ", "InvalidChecksum"},
      {"16plkw9", "InvalidLength"},
      {"1p2gdwpf", "InvalidLength"},
      // Valid bech32 (not bech32m) strings from the earlier standard.
      {"A12UEL5L", "InvalidChecksum"},
      {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "InvalidChecksum"},
  };
  // M1VUXWEZ fails as InvalidChecksum rather than WrongPrefix. So the checksum is checked before
  // the prefix is compared with "vask".
  for (const auto& c : invalid) EXPECT_EQ(outcome(address::decode_payload("vask", c.text)), c.expected) << c.text;
}

}  // namespace
}  // namespace vask::node
