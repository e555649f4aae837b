/*
 * Tests hex encoding, strict and fixed-size hex decoding, the little- and big-endian writers and
 * the Reader that reads them back, including how a short read is reported.
 */
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/hex.h"

namespace vask {
namespace {

TEST(Hex, EncodesLowercase) {
  EXPECT_EQ(to_hex(Bytes{0x00, 0xab, 0xff, 0x10}), "00abff10");
  // Empty input encodes to an empty string.
  EXPECT_EQ(to_hex(Bytes{}), "");
}

TEST(Hex, StrictDecodeTable) {
  struct Case {
    const char* text;
    HexCase mode;
    bool ok;
  };
  // Decoding fails on odd length, non-hex characters, a leading space, and a 0x prefix even when
  // any case is allowed; LowerOnly also refuses any uppercase digit.
  const Case cases[] = {
      {"", HexCase::LowerOnly, true},    {"00ff7a", HexCase::LowerOnly, true}, {"00FF", HexCase::LowerOnly, false},
      {"00FF", HexCase::Any, true},      {"abc", HexCase::LowerOnly, false},   {"0g", HexCase::LowerOnly, false},
      {" 0", HexCase::LowerOnly, false}, {"0x00", HexCase::Any, false},        {"aB", HexCase::LowerOnly, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_hex(c.text, c.mode).has_value(), c.ok) << c.text;
  }
  EXPECT_EQ(*from_hex("00FF", HexCase::Any), (Bytes{0x00, 0xff}));
}

TEST(Hex, FixedSize) {
  auto a = from_hex_fixed<2>("beef");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[0], 0xbe);
  // The text must be exactly 2·N characters, and BEEF fails too, so fixed-size decoding accepts
  // lowercase only.
  EXPECT_FALSE(from_hex_fixed<2>("beefee"));
  EXPECT_FALSE(from_hex_fixed<2>("bee"));
  EXPECT_FALSE(from_hex_fixed<2>("BEEF"));
  std::string h(64, 'a');
  EXPECT_EQ(to_hex(*from_hex_fixed<32>(h)), h);
}

TEST(Endian, LittleAndBigEndianRoundTrip) {
  Bytes out;
  put_le<std::uint32_t>(out, 0x01020304);
  put_be<std::uint32_t>(out, 0x01020304);
  put_le<std::uint64_t>(out, 0x1122334455667788ULL);
  put_be<std::uint16_t>(out, 0xa1b2);
  // 4 + 4 + 8 + 2 bytes, written in call order.
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(to_hex(ByteSpan(out).first(8)), "0403020101020304");
  EXPECT_EQ(to_hex(ByteSpan(out).subspan(8, 8)), "8877665544332211");
  EXPECT_EQ(to_hex(ByteSpan(out).subspan(16)), "a1b2");

  // Reading back in the same order and widths must consume the buffer exactly.
  Reader r(out);
  EXPECT_EQ(*r.u32_le(), 0x01020304u);
  EXPECT_EQ(*r.be<std::uint32_t>(), 0x01020304u);
  EXPECT_EQ(*r.u64_le(), 0x1122334455667788ULL);
  EXPECT_EQ(*r.be<std::uint16_t>(), 0xa1b2u);
  EXPECT_TRUE(r.empty());
}

TEST(Reader, ReportsNeededAndRemaining) {
  Bytes data(15, 7);
  Reader r(data);
  auto a = r.take(4);
  ASSERT_TRUE(a.ok());
  // A 16-byte read with 11 bytes left fails and reports both counts.
  auto short_read = r.array<16>();
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error().needed, 16u);
  EXPECT_EQ(short_read.error().remaining, 11u);
  EXPECT_EQ(r.position(), 4u) << "a failed read consumes nothing";
  EXPECT_EQ(r.remaining(), 11u);
  auto rest = r.take(11);
  ASSERT_TRUE(rest.ok());
  // Once the reader is drained, even a single-byte read fails.
  EXPECT_FALSE(r.u8().ok());
}

}  // namespace
}  // namespace vask
