#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vask {
namespace {

TEST(Utf8, StrictValidity) {
  EXPECT_TRUE(valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  for (const std::string bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\xff"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(valid_utf8(bad));
  }
}

// One replacement character per maximal ill-formed subpart.
TEST(Utf8, LossyReplacement) {
  const std::string r = "\xef\xbf\xbd";
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  EXPECT_EQ(utf8_lossy("a\xffz"), "a" + r + "z");
  EXPECT_EQ(utf8_lossy("a\xe2\x82z"), "a" + r + "z");  // a truncated sequence
  EXPECT_EQ(utf8_lossy("\xf0\x9f\x98"), r);            // truncated at the end
  EXPECT_EQ(utf8_lossy("\xe0\x80\xaf"), r + r + r);    // overlong: no valid prefix
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), r + r + r);    // surrogate
}

TEST(Utf8, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\n opencl \r\n"), "opencl");
  EXPECT_EQ(trim_white_space("\xe2\x80\x83x y\xc2\xa0\xe3\x80\x80"), "x y");
  EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero-width space is not white space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(ascii_lowercase("OpenCL-\xc3\x89"), "opencl-\xc3\x89");
}

// Control characters as \u00XX: C0, DEL and C1 (U+0080 to U+009F); everything else, the
// character after the C1 range and a lone lead byte included, unchanged.
TEST(Utf8, EscapeControls) {
  EXPECT_EQ(escape_controls("plain \xc3\xa9 text"), "plain \xc3\xa9 text");
  EXPECT_EQ(escape_controls(std::string("\x00\x1f\x20\x7f", 4)), "\\u0000\\u001f \\u007f");
  EXPECT_EQ(escape_controls("\xc2\x80\xc2\x9f\xc2\xa0"), "\\u0080\\u009f\xc2\xa0");
  EXPECT_EQ(escape_controls("a\xc2"), "a\xc2");
}

}  // namespace
}  // namespace vask
