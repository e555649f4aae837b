// The strict reader: messages and positions, record rules, one-of values, nesting limit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"

namespace vask::json_test {
namespace json = vask::json;

// A strict record of two members.
struct Pair {
  std::string first;
  std::uint64_t second = 0;
  bool operator==(const Pair&) const = default;
};
// Declares first, then second; that order fixes the positional array form, so ["a",1] reads as
// first then second. Unknown::Refuse makes any other member name an error.
inline auto json_record(json::Tag<Pair>) {
  return json::record("struct Pair", json::Unknown::Refuse, json::member("first", &Pair::first),
                      json::member("second", &Pair::second));
}

// A strict record with every built-in member type.
struct Widths {
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  bool operator==(const Widths&) const = default;
};
// With four members the unknown-field message switches from the "`x` or `y`" wording to a "one of"
// list.
inline auto json_record(json::Tag<Widths>) {
  return json::record("struct Widths", json::Unknown::Refuse, json::member("a", &Widths::a),
                      json::member("b", &Widths::b), json::member("c", &Widths::c), json::member("d", &Widths::d));
}

// A lenient record that skips unknown members, with nested lists.
struct Coin {
  std::uint64_t height = 0;
  std::vector<Pair> outputs;
  bool operator==(const Coin&) const = default;
};
// Unknown::Skip lets unknown members pass, yet their values are still parsed for syntax and
// nesting; outputs holds strict Pair records, which keep refusing unknown members of their own.
inline auto json_record(json::Tag<Coin>) {
  return json::record("struct Coin", json::Unknown::Skip, json::member("height", &Coin::height),
                      json::member("outputs", &Coin::outputs));
}

// Fixed arrays, byte lists, an optional member and a nested record.
struct Doc {
  std::uint16_t format_version = 0;
  std::array<std::uint8_t, 4> id{};
  std::vector<std::uint8_t> signature;
  std::optional<std::string> note;
  Coin coin;
  bool operator==(const Doc&) const = default;
};
// note is a std::optional, so it may be left out of the object form while the other members stay
// required; the positional case further down fills it with a string.
inline auto json_record(json::Tag<Doc>) {
  return json::record("struct Doc", json::Unknown::Refuse, json::member("format_version", &Doc::format_version),
                      json::member("id", &Doc::id), json::member("signature", &Doc::signature),
                      json::member("note", &Doc::note), json::member("coin", &Doc::coin));
}

// A record that validates itself after reading.
struct Even {
  std::uint64_t n = 0;
};
inline auto json_record(json::Tag<Even>) {
  // validated attaches a check to the finished record; a returned message fails the read, and
  // std::nullopt accepts the value.
  return json::record("struct Even", json::Unknown::Refuse, json::member("n", &Even::n))
      .validated([](const Even& e) -> std::optional<std::string> {
        if (e.n % 2 != 0) return "the number must be even";
        return std::nullopt;
      });
}
// Nests Even so the tests can see where a validation message is placed when it comes from inside
// another record.
struct EvenHolder {
  Even even;
  std::uint8_t tail = 0;
};
inline auto json_record(json::Tag<EvenHolder>) {
  return json::record("struct EvenHolder", json::Unknown::Refuse, json::member("even", &EvenHolder::even),
                      json::member("tail", &EvenHolder::tail));
}

// A one-of: {"Key": [4 bytes]} or {"Channel": {"channel_id": [4 bytes]}}.
struct ChannelLock {
  std::array<std::uint8_t, 4> channel_id{};
};
inline auto json_record(json::Tag<ChannelLock>) {
  // The record name given here is the one quoted in length and type errors for this variant, as in
  // "expected struct variant Lock::Channel with 1 element".
  return json::record("struct variant Lock::Channel", json::Unknown::Skip,
                      json::member("channel_id", &ChannelLock::channel_id));
}
// is_key records which variant was read; both variants carry four bytes, so one array serves for
// both.
struct Lock {
  bool is_key = true;
  std::array<std::uint8_t, 4> bytes{};
};
// Variant names in index order; read_one_of hands the callback the index of the matched name, so 0
// means Key and 1 means Channel.
inline constexpr std::array<std::string_view, 2> kLockVariants = {"Key", "Channel"};
// A json_read overload gives Lock its own reading rule, and Output's lock member is read through
// it.
inline json::JsonResult<void> json_read(json::Reader& r, Lock& out) {
  return json::read_one_of(r, kLockVariants, [&](std::size_t index, json::VariantAccess& v) -> json::JsonResult<void> {
    out.is_key = index == 0;
    // Key is a newtype variant: its value is read straight into the byte array, so
    // {"Key":[1,2,3,4]} fills bytes with 1, 2, 3, 4.
    if (index == 0) return v.newtype(out.bytes);
    // Channel is a struct variant, read through the ChannelLock record and then copied out;
    // fields() takes its object form and its positional form, as [[9,9,9,9]] shows.
    ChannelLock channel;
    VASK_TRY(v.fields(channel));
    out.bytes = channel.channel_id;
    return ok_void;
  });
}
struct Output {
  Lock lock;
  std::uint64_t value = 0;
};
inline auto json_record(json::Tag<Output>) {
  return json::record("struct Output", json::Unknown::Skip, json::member("lock", &Output::lock),
                      json::member("value", &Output::value));
}

// Reduces a read to "ok" or to the full error message, so each case can be compared as one string.
template <class T>
std::string outcome(std::string_view text) {
  auto r = json::from_json<T>(text);
  return r.ok() ? std::string("ok") : r.error().message();
}

struct Case {
  std::string_view input;
  std::string expected;  // "ok" or the error message with its position
};

// Positions in these messages are the line and the column of the last byte consumed, counting from
// 1, with column 0 before any byte on the line: "-1" fails at column 2, its last digit, and "" at
// column 0.
TEST(JsonReader, UnsignedIntegersTakeOnlyExactIntegersOfTheirWidth) {
  // Numbers beyond the u64 range are taken as floating point and refused as a type error, while a
  // negative integer is refused as a value error; "-0" counts as the unsigned zero.
  const Case u64_cases[] = {
      {"18446744073709551615", "ok"},
      {"0", "ok"},
      {"-0", "ok"},
      {"  7\n", "ok"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected u64 at line 1 column 20"},
      {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"\"5\"", "invalid type: string \"5\", expected u64 at line 1 column 3"},
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected u64 at line 1 column 0"},
      {" {}", "invalid type: map, expected u64 at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"5 x", "trailing characters at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
  };
  for (const Case& c : u64_cases) EXPECT_EQ(outcome<std::uint64_t>(c.input), c.expected) << c.input;
  // The largest u64 reads back exactly, with no loss through floating point.
  EXPECT_EQ(json::from_json<std::uint64_t>("18446744073709551615").value(), 18446744073709551615ull);
  EXPECT_EQ(json::from_json<std::uint64_t>("-0").value(), 0u);

  // Narrower widths are range checks on the same integer: 256 parses as an integer and then fails
  // u8 at column 3, its last digit.
  EXPECT_EQ(outcome<std::uint8_t>("255"), "ok");
  EXPECT_EQ(outcome<std::uint8_t>("256"), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(outcome<std::uint16_t>("65535"), "ok");
  EXPECT_EQ(outcome<std::uint16_t>("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 5");
  EXPECT_EQ(outcome<std::uint32_t>("4294967295"), "ok");
  EXPECT_EQ(outcome<std::uint32_t>("4294967296"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(outcome<std::uint8_t>("-5"), "invalid value: integer `-5`, expected u8 at line 1 column 2");
}

TEST(JsonReader, StringsDecodeEscapesAndRefuseMalformedText) {
  auto s = json::from_json<std::string>(R"("a\u00e9\n\"\\\/\t\ud83d\ude00 \u0041")");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s.value(), "a\xc3\xa9\n\"\\/\t\xf0\x9f\x98\x80 A");

  // Malformed strings fail at the byte that settles the error: a raw control byte, an unknown
  // escape letter, a bad hex digit, a surrogate escape without a partner, or bytes that are not
  // valid UTF-8.
  const Case cases[] = {
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<std::string>(c.input), c.expected) << c.input;
}

TEST(JsonReader, SyntaxErrorsArePlacedOnTheOffendingByte) {
  // json::parse builds a generic value, so these cases check syntax alone; each error sits on the
  // byte that made it certain, e.g. {"a" 1} fails at column 6, the 1 standing where the colon
  // should be.
  const Case cases[] = {
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"[1]\n\n  x", "trailing characters at line 3 column 3"},
      {"{\"a\":1}\n", "ok"},
      {"\r\n\t {\"a\": [true, false, null, -1.5e-3, \"\"]} ", "ok"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.input);
    EXPECT_EQ(v.ok() ? std::string("ok") : v.error().message(), c.expected) << c.input;
  }
  // A repeated member name is refused in a parsed value too.
  auto dup = json::parse("{\"a\":1,\"a\" :2}");
  ASSERT_FALSE(dup.ok());
  // Column 11 is the blank after the repeated name, because the blank before the colon is read
  // first; with no blank the error sits on the closing quote, as in the record case at column 20.
  EXPECT_EQ(dup.error().message(), "duplicate field `a` at line 1 column 11");
}

TEST(JsonReader, RecordRulesNameTheMemberAndStopAtTheRightByte) {
  // Pair takes an object in any member order or an array in declaration order; the array must hold
  // exactly two elements, so a short one fails on its length and a third element counts as
  // trailing characters.
  const Case pair_cases[] = {
      {R"({"second":1,"first":"a"})", "ok"},
      {R"(["a",1])", "ok"},
      {R"({"first":"a","second":1,"third":2})",
       "unknown field `third`, expected `first` or `second` at line 1 column 31"},
      {R"({"first":"a","first":"b"})", "duplicate field `first` at line 1 column 20"},
      {R"({"first":"a","first" :"b","second":1})", "duplicate field `first` at line 1 column 21"},
      {R"({"second":1})", "missing field `first` at line 1 column 12"},
      {"{\n  \"second\": 1\n}", "missing field `first` at line 3 column 1"},
      {R"({})", "missing field `first` at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {R"(["a",1,2])", "trailing characters at line 1 column 8"},
      {R"(["a",1,])", "trailing comma at line 1 column 8"},
      {R"(5)", "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
      {R"({"first":1,"second":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"first":"a","second":1} {})", "trailing characters at line 1 column 26"},
  };
  for (const Case& c : pair_cases) EXPECT_EQ(outcome<Pair>(c.input), c.expected) << c.input;

  // Integers in a record are checked against the width of their own member.
  const Case widths_cases[] = {
      {R"({"a":255,"b":65535,"c":4294967295,"d":18446744073709551615})", "ok"},
      {R"({"a":256,"b":0,"c":0,"d":0})", "invalid value: integer `256`, expected u8 at line 1 column 8"},
      {R"({"x":1})", "unknown field `x`, expected one of `a`, `b`, `c`, `d` at line 1 column 4"},
      // The first missing member in declaration order is named.
      {R"({"b":1,"d":1})", "missing field `a` at line 1 column 13"},
      {R"({"a":1,"b":1,"d":1})", "missing field `c` at line 1 column 19"},
      // A member value is read when its name is met, before later names are looked at.
      {R"({"b":-1,"zz":1})", "invalid value: integer `-1`, expected u16 at line 1 column 7"},
  };
  for (const Case& c : widths_cases) EXPECT_EQ(outcome<Widths>(c.input), c.expected) << c.input;
  // The positional form reads each element into the member in the same place, from a up to d.
  EXPECT_EQ(json::from_json<Widths>(R"([1,2,3,18446744073709551615])").value(),
            (Widths{1, 2, 3, 18446744073709551615ull}));
}

// A record read only in its object form refuses the positional form with the type error any
// other value that is not an object gets; its members keep their own forms.
struct Framed {
  Pair pair;
};
inline auto json_record(json::Tag<Framed>) {
  // objects_only turns off the positional form for Framed alone; the nested Pair keeps it, so
  // {"pair":["a",1]} still reads.
  return json::record("struct Framed", json::Unknown::Refuse, json::member("pair", &Framed::pair)).objects_only();
}

TEST(JsonReader, ObjectOnlyRecordsRefuseThePositionalForm) {
  const Case cases[] = {
      {R"({"pair":{"first":"a","second":1}})", "ok"},
      {R"({"pair":["a",1]})", "ok"},
      {R"([{"first":"a","second":1}])", "invalid type: sequence, expected struct Framed at line 1 column 0"},
      {R"([])", "invalid type: sequence, expected struct Framed at line 1 column 0"},
      {R"(5)", "invalid type: integer `5`, expected struct Framed at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Framed>(c.input), c.expected) << c.input;
}

TEST(JsonReader, LenientRecordsSkipUnknownMembersButStillCheckThem) {
  // The unknown member x is read and thrown away even though it nests arrays, objects and 1e999,
  // which would be out of range if read as a value; skipping checks syntax, not range. outputs
  // mixes both forms of Pair.
  auto coin = json::from_json<Coin>(
      R"({"x":{"y":[1,{"z":null}],"w":1e999},"outputs":[{"first":"a","second":2},["b",3]],"height":7})");
  ASSERT_TRUE(coin.ok()) << coin.error().message();
  EXPECT_EQ(coin.value(), (Coin{7, {{"a", 2}, {"b", 3}}}));
  // In positional form a lenient record still needs every member: [7,[]] gives height 7 and no
  // outputs, while [7] fails on its length.
  EXPECT_EQ(json::from_json<Coin>(R"([7,[]])").value(), (Coin{7, {}}));

  // Syntax errors inside a skipped member are still reported at their own byte, such as the brace
  // in [1,} at column 9.
  const Case cases[] = {
      {R"([7])", "invalid length 1, expected struct Coin with 2 elements at line 1 column 3"},
      {R"({"height":7})", "missing field `outputs` at line 1 column 12"},
      {R"({"x":[1,}],"height":7,"outputs":[]})", "expected value at line 1 column 9"},
      {R"({"x":tru,"height":7,"outputs":[]})", "expected ident at line 1 column 9"},
      {R"({"x":[1,],"height":7,"outputs":[]})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,},"height":7,"outputs":[]})", "key must be a string at line 1 column 13"},
      {R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
      // Unknown members inside a nested record of a lenient record are skipped too, but a
      // strict nested record still refuses them.
      {R"({"height":7,"outputs":[{"first":"a","second":2,"q":0}]})",
       "unknown field `q`, expected `first` or `second` at line 1 column 50"},
      {R"({"height":7,"outputs":{}})", "invalid type: map, expected a sequence at line 1 column 22"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Coin>(c.input), c.expected) << c.input;
}

TEST(JsonReader, ArraysOptionalsAndNestedRecords) {
  // note is absent here and the read still succeeds, leaving it empty.
  auto doc =
      json::from_json<Doc>(R"({"format_version":1,"id":[1,2,3,255],"signature":[],"coin":{"height":1,"outputs":[]}})");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc.value().id, (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_FALSE(doc.value().note.has_value());
  // The positional form gives all five members in order, with coin itself positional as [2,[]].
  auto noted = json::from_json<Doc>(R"([1,[0,0,0,0],[9],"hi",[2,[]]])");
  ASSERT_TRUE(noted.ok()) << noted.error().message();
  EXPECT_EQ(noted.value().note, std::optional<std::string>("hi"));
  EXPECT_EQ(noted.value().signature, std::vector<std::uint8_t>{9});

  // A fixed array of four needs exactly four elements: three fails on length at the closing
  // bracket, five fails at the fifth element as trailing characters, and each element is checked
  // as a u8.
  const Case cases[] = {
      {R"({"format_version":1,"id":[1,2,3],"signature":[],"coin":[1,[]]})",
       "invalid length 3, expected an array of length 4 at line 1 column 32"},
      {R"({"format_version":1,"id":[1,2,3,4,5],"signature":[],"coin":[1,[]]})",
       "trailing characters at line 1 column 35"},
      {R"({"format_version":1,"id":[1,2,3,256],"signature":[],"coin":[1,[]]})",
       "invalid value: integer `256`, expected u8 at line 1 column 35"},
      {R"({"format_version":1,"id":[1,2,3,1.0],"signature":[],"coin":[1,[]]})",
       "invalid type: floating point `1.0`, expected u8 at line 1 column 35"},
      {R"({"format_version":1,"id":"x","signature":[],"coin":[1,[]]})",
       "invalid type: string \"x\", expected an array of length 4 at line 1 column 28"},
      {R"({"format_version":70000,"id":[0,0,0,0],"signature":[],"coin":[1,[]]})",
       "invalid value: integer `70000`, expected u16 at line 1 column 23"},
      {R"({"format_version":1,"id":[0,0,0,0],"signature":[],"note":null,"coin":[1]})",
       "invalid length 1, expected struct Coin with 2 elements at line 1 column 72"},
      {R"({"format_version":1,"id":[0,0,0,0],"signature":[],"coin":[1,[]],"extra":0})",
       "unknown field `extra`, expected one of `format_version`, `id`, `signature`, `note`, `coin` at line 1 column "
       "71"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Doc>(c.input), c.expected) << c.input;
}

TEST(JsonReader, ValidationFailuresBecomeJsonErrors) {
  EXPECT_EQ(outcome<Even>(R"({"n":2})"), "ok");
  // At the top level the validation message stands alone, and comes before trailing text.
  EXPECT_EQ(outcome<Even>(R"({"n":3})"), "the number must be even");
  EXPECT_EQ(outcome<Even>(R"({"n":3} x)"), "the number must be even");
  // Nested, it is placed where the enclosing record stopped.
  EXPECT_EQ(outcome<EvenHolder>(R"({"even":{"n":3},"tail":1})"), "the number must be even at line 1 column 15");
  EXPECT_EQ(outcome<EvenHolder>(R"([{"n":3}])"), "the number must be even at line 1 column 9");
}

TEST(JsonReader, OneOfValues) {
  // A one-of value is an object with one member whose name picks the variant; lock may come after
  // value because Output is read by name.
  auto key = json::from_json<Output>(R"({"value":5,"lock":{"Key":[1,2,3,4]}})");
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_TRUE(key.value().lock.is_key);
  EXPECT_EQ(key.value().lock.bytes, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  // Channel is given here in positional form: the outer array is the struct variant's member list
  // and the inner one its four bytes.
  auto channel = json::from_json<Output>(R"({"value":5,"lock":{"Channel":[[9,9,9,9]]}})");
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  EXPECT_FALSE(channel.value().lock.is_key);

  // A bare name is refused because both variants carry data; an empty object, a second member or a
  // non-object value fails as "expected value", and a numeric key fails as a variant identifier.
  const Case cases[] = {
      {R"({"value":5,"lock":"Key"})", "invalid type: unit variant, expected newtype variant at line 1 column 24"},
      {R"({"value":5,"lock":"Channel"})", "invalid type: unit variant, expected struct variant at line 1 column 28"},
      {R"({"value":5,"lock":{}})", "expected value at line 1 column 20"},
      {R"({"value":5,"lock":{"Nope":1}})", "unknown variant `Nope`, expected `Key` or `Channel` at line 1 column 25"},
      {R"({"value":5,"lock":{"Key":[1,2,3,4],"Channel":[[1,1,1,1]]}})", "expected value at line 1 column 34"},
      {R"({"value":5,"lock":{"Key":{"a":1}}})", "invalid type: map, expected an array of length 4 at line 1 column 25"},
      {R"({"value":5,"lock":{"Channel":[]}})",
       "invalid length 0, expected struct variant Lock::Channel with 1 element at line 1 column 31"},
      {R"({"value":5,"lock":{"Channel":5}})",
       "invalid type: integer `5`, expected struct variant Lock::Channel at line 1 column 30"},
      {R"({"value":5,"lock":5})", "expected value at line 1 column 19"},
      {R"({"value":5,"lock":{5:1}})", "invalid type: integer `5`, expected variant identifier at line 1 column 20"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome<Output>(c.input), c.expected) << c.input;
}

TEST(JsonReader, ReadingFromAParsedValue) {
  // The whole message is parsed first; the coin member is then read from the parsed tree, and its
  // extra member is skipped because Coin is lenient.
  auto job = json::parse(R"({"type":"job","coin":{"height":3,"extra":[1],"outputs":[["x",1]]}})");
  ASSERT_TRUE(job.ok());
  // find returns a pointer, which is checked before it is dereferenced.
  const json::Value* coin_value = job.value().find("coin");
  ASSERT_NE(coin_value, nullptr);
  auto coin = json::from_value<Coin>(*coin_value);
  ASSERT_TRUE(coin.ok()) << coin.error().message();
  EXPECT_EQ(coin.value(), (Coin{3, {{"x", 1}}}));

  auto bad = json::parse(R"({"coin":{"height":-3,"outputs":[]}})");
  ASSERT_TRUE(bad.ok());
  auto refused = json::from_value<Coin>(*bad.value().find("coin"));
  ASSERT_FALSE(refused.ok());
  // Reading from a parsed value has no text to point into, so the error carries no position and
  // the message has no line and column suffix.
  EXPECT_FALSE(refused.error().has_position());
  EXPECT_EQ(refused.error().message(), "invalid value: integer `-3`, expected u64");
}

// The content of a tagged message: {"type": "job", "height": ..., "id": [...]}.
struct JobMessage {
  std::uint64_t height = 0;
  std::vector<std::uint8_t> id;
};
inline auto json_record(json::Tag<JobMessage>) {
  return json::record("struct variant ServerMessage::Job", json::Unknown::Refuse,
                      json::member("height", &JobMessage::height), json::member("id", &JobMessage::id));
}

TEST(JsonReader, TaggedMessagesTakeTheTagAnywhere) {
  // The variant index returned by read_tagged is the position in this list, so 1 is job and 2 is
  // error.
  static constexpr std::array<std::string_view, 3> kVariants = {"hello_ack", "job", "error"};
  auto read = [](std::string_view text) -> std::string {
    json::Reader r(text);
    // read_tagged reads one object, finds the type member wherever it stands, and returns the
    // variant index with the other members as a parsed value.
    auto tagged = json::read_tagged(r, "type", "internally tagged enum ServerMessage", kVariants);
    if (!tagged.ok()) return tagged.error().message();
    // read_tagged stops after the object, so finish() is what reports any text left after it.
    if (auto end = r.finish(); !end.ok()) return end.error().message();
    if (tagged.value().variant != 1) return "variant " + std::to_string(tagged.value().variant);
    // The content lacks the tag member, so JobMessage, which refuses unknown members, still reads
    // it; errors raised from here carry no position.
    auto job = json::from_value<JobMessage>(tagged.value().content);
    if (!job.ok()) return job.error().message();
    return "job " + std::to_string(job.value().height);
  };
  // Errors about the tag itself carry positions because they come from the reader; errors in the
  // content come from the parsed value and carry none.
  const Case cases[] = {
      {R"({"height":5,"id":[1],"type":"job"})", "job 5"},
      {R"( {"type":"error"} )", "variant 2"},
      {R"({"type":"job","height":5})", "missing field `id`"},
      {R"({"type":"job","height":5,"id":[],"x":1})", "unknown field `x`, expected `height` or `id`"},
      {R"({"type":"job","height":5,"height":6,"id":[]})", "duplicate field `height`"},
      {R"({"type":"job","height":5,"id":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"height":5})", "missing field `type` at line 1 column 12"},
      {R"({"type":"nope"})", "unknown variant `nope`, expected one of `hello_ack`, `job`, `error` at line 1 column 14"},
      {R"({"type":"job","type":"job"})", "duplicate field `type` at line 1 column 20"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"([1])", "invalid type: sequence, expected internally tagged enum ServerMessage at line 1 column 0"},
      {R"({"type":"job","height":5,"id":[]} x)", "trailing characters at line 1 column 35"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.input), c.expected) << c.input;
}

// A member or variant name quoted in an error comes from the input: its control characters (C0,
// DEL, C1) are written as \u00XX so the message cannot drive a terminal; other names are
// written as they are.
TEST(JsonReader, NamesFromTheInputHaveTheirControlCharactersEscaped) {
  EXPECT_EQ(outcome<Pair>(R"({"\u001b]0;x\u0007":1})"),
            "unknown field `\\u001b]0;x\\u0007`, expected `first` or `second` at line 1 column 19");
  EXPECT_EQ(outcome<Pair>(R"({"\u00e9\u00a0\u007f":1})"),
            "unknown field `\xc3\xa9\xc2\xa0\\u007f`, expected `first` or `second` at line 1 column 21");
  EXPECT_EQ(outcome<Output>(R"({"value":5,"lock":{"\u009b31m":1}})"),
            "unknown variant `\\u009b31m`, expected `Key` or `Channel` at line 1 column 30");
  EXPECT_EQ(json::parse(R"({"\r\n":1,"\r\n":2})").error().message(),
            "duplicate field `\\u000d\\u000a` at line 1 column 16");
  static constexpr std::array<std::string_view, 1> kVariants = {"job"};
  // A tag value is quoted in the unknown-variant message too, and gets the same escaping.
  json::Reader r(R"({"type":"\u001b[31mRED"})");
  EXPECT_EQ(json::read_tagged(r, "type", "internally tagged enum ServerMessage", kVariants).error().message(),
            "unknown variant `\\u001b[31mRED`, expected `job` at line 1 column 23");
}

TEST(JsonReader, NestingIsLimitedTo128Levels) {
  // Builds depth opening brackets followed by depth closing ones, so nested(2) is [[]].
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  // 128 levels are allowed; the 129th opening bracket, at column 129, is the one refused.
  EXPECT_TRUE(json::parse(nested(128)).ok());
  auto deep = json::parse(nested(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 129");
  // Far deeper input, also where a lenient record skips it, is refused without exhausting the stack.
  const std::string huge(1 << 20, '[');
  // The limit is reached after 129 bytes whatever follows, so a megabyte of brackets fails at the
  // same column.
  EXPECT_EQ(json::parse(huge).error().message(), "recursion limit exceeded at line 1 column 129");
  const std::string skipped = "{\"deep\":" + std::string(200000, '{');
  // A run of braces never reaches the limit: the second brace stands where a member name must be,
  // at column 10, after the eight bytes of {"deep": and the first brace.
  EXPECT_EQ(outcome<Coin>(skipped), "key must be a string at line 1 column 10");
  const std::string skipped_arrays = "{\"deep\":" + std::string(200000, '[');
  // Arrays do nest, and the record's own brace counts as level 1, so the 128th bracket, at column
  // 8 + 128 = 136, makes level 129.
  EXPECT_EQ(outcome<Coin>(skipped_arrays), "recursion limit exceeded at line 1 column 136");
  // The count is for the whole input: a record's own levels count too.
  std::string in_record = "{\"height\":1,\"outputs\":[],\"x\":" + nested(127) + "}";
  // The prefix before the nesting is 29 bytes; 127 levels under the record's own level stay within
  // 128.
  EXPECT_EQ(outcome<Coin>(in_record), "ok");
  in_record = "{\"height\":1,\"outputs\":[],\"x\":" + nested(128) + "}";
  // With 128 levels under the record, the 128th bracket, at column 29 + 128 = 157, is level 129.
  EXPECT_EQ(outcome<Coin>(in_record), "recursion limit exceeded at line 1 column 157");
}

TEST(JsonReader, DamagedInputIsRefusedWithAPositionNeverACrash) {
  // A valid Doc with escapes, a surrogate pair, numbers of several kinds and a skipped member;
  // every damaged copy starts from it.
  const std::string base = R"({"format_version":1,"id":[1,2,3,4],"signature":[5],"note":"n\u00e9","coin":{"height":2,)"
                           R"("outputs":[["a",1]],"skip":{"k":[1.5e3,-0,true,null,"\ud83d\ude00"]}}})";
  ASSERT_TRUE(json::from_json<Doc>(base).ok());
  // A fixed seed keeps the damaged inputs the same on every run, so a failure can be replayed.
  std::mt19937 rng(11);
  // Edits draw from JSON punctuation, digits, letters of the literals, a blank, a newline and two
  // high bytes.
  const std::string alphabet = "{}[]\",:\\0123456789-+.eEtrufalsnu \n\xff\xc3";
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    // Each round makes one to three edits; the empty check guards the modulo by text.size(), which
    // erasing could bring to zero.
    for (unsigned edits = 1 + rng() % 3; edits > 0 && !text.empty(); --edits) {
      std::size_t at = rng() % text.size();
      char c = alphabet[rng() % alphabet.size()];
      // Each edit replaces, inserts or erases one byte at a random index.
      switch (rng() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1); break;
      }
    }
    // Any refusal must still carry a position and a non-empty text, and no damaged input may crash
    // the reader.
    auto doc = json::from_json<Doc>(text);
    if (!doc.ok()) {
      EXPECT_TRUE(doc.error().has_position()) << text;
      EXPECT_FALSE(doc.error().text().empty()) << text;
    }
    auto value = json::parse(text);
    if (!value.ok()) {
      EXPECT_TRUE(value.error().has_position()) << text;
    } else {
      // Whatever parses must come back unchanged through the compact writer and a second parse.
      auto again = json::parse(json::write_compact(value.value()));
      ASSERT_TRUE(again.ok()) << text;
      EXPECT_EQ(again.value(), value.value()) << text;
    }
  }
}

TEST(JsonReader, ErrorFormsAndNumbersKeepTheirText) {
  // at() builds an error with a position; message() appends it as "at line L column C", and
  // debug() shows the same parts in the Error(...) form.
  auto e = json::JsonError::at("expected value", 2, 5);
  EXPECT_EQ(e.message(), "expected value at line 2 column 5");
  EXPECT_EQ(e.debug(), "Error(\"expected value\", line: 2, column: 5)");
  // custom() has no position, so its message is the text alone.
  EXPECT_EQ(json::JsonError::custom("x").message(), "x");

  // Parsed numbers keep their source text and a kind: -0 stays Unsigned with raw text "-0", 1.50
  // keeps its trailing zero, 2^64 becomes Float, and the smallest int64 stays Negative and exact.
  auto v = json::parse(R"([-0, 1.50, 1E2, 18446744073709551616, -9223372036854775808])");
  ASSERT_TRUE(v.ok());
  const auto& items = v.value().items();
  EXPECT_EQ(items[0].as_number().raw(), "-0");
  EXPECT_EQ(items[0].as_number().kind(), json::Number::Kind::Unsigned);
  EXPECT_EQ(items[1].as_number().raw(), "1.50");
  EXPECT_EQ(items[1].as_number().kind(), json::Number::Kind::Float);
  EXPECT_EQ(items[2].as_number().as_f64(), 100.0);
  EXPECT_EQ(items[3].as_number().kind(), json::Number::Kind::Float);
  EXPECT_EQ(items[4].as_number().kind(), json::Number::Kind::Negative);
  EXPECT_EQ(items[4].as_number().as_i64(), INT64_MIN);
  // Positions asked for out of order agree with a plain count of lines and bytes.
  const std::string text = "ab\ncd\n\nef";
  // A plain reference count: the line is one plus the newlines before index, and the column is the
  // number of bytes since the last newline.
  auto naive = [&](std::size_t index) {
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < index; ++i)
      if (text[i] == '\n') ++line, start = i + 1;
    return std::pair<std::uint64_t, std::uint64_t>(line, index - start);
  };
  // Each step asks for the next byte, then steps back to the last one consumed.
  json::Reader one(text);
  for (std::size_t index = 0; index < text.size(); ++index, one.eat()) {
    auto peeked = one.peek_position();
    auto here = one.position();
    EXPECT_EQ(std::make_pair(here.line, here.column), naive(index)) << index;
    EXPECT_EQ(std::make_pair(peeked.line, peeked.column), naive(index + 1)) << index;
  }
  EXPECT_EQ(json::describe_string("a\"b\\c\n\x01\x7f\xc3\xa9"), "string \"a\\\"b\\\\c\\n\\u{1}\\u{7f}\xc3\xa9\"");
}

}  // namespace vask::json_test
