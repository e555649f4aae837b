// The writers: layouts, member order, escaping, floating-point text and round trips.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"

namespace vask::json_writer_test {
namespace json = vask::json;

// zeta is declared before alpha so that the declared and sorted member orders differ.
struct Leaf {
  std::uint64_t zeta = 0;
  std::string alpha;
  bool operator==(const Leaf&) const = default;
};
inline auto json_record(json::Tag<Leaf>) {
  return json::record("struct Leaf", json::Unknown::Refuse, json::member("zeta", &Leaf::zeta),
                      json::member("alpha", &Leaf::alpha));
}

struct Tree {
  std::string name;
  std::array<std::uint8_t, 3> id{};
  std::vector<Leaf> leaves;
  std::vector<std::uint8_t> empty;
  std::uint64_t big = 0;
  bool operator==(const Tree&) const = default;
};
inline auto json_record(json::Tag<Tree>) {
  return json::record("struct Tree", json::Unknown::Refuse, json::member("name", &Tree::name),
                      json::member("id", &Tree::id), json::member("leaves", &Tree::leaves),
                      json::member("empty", &Tree::empty), json::member("big", &Tree::big));
}

Tree sample() {
  // The name holds a quote, backslash, newline, control byte, slash, DEL and a two-byte UTF-8
  // sequence; the leaves include the u64 maximum and an empty string.
  return Tree{"t\"\\\n\x01/\x7f\xc3\xa9", {0, 7, 255}, {{1, "a"}, {18446744073709551615ull, ""}}, {}, 42};
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  const Tree t = sample();
  EXPECT_EQ(json::to_compact(t),
            "{\"name\":\"t\\\"\\\\\\n\\u0001/\x7f\xc3\xa9\",\"id\":[0,7,255],\"leaves\":[{\"zeta\":1,\"alpha\":\"a\"},"
            "{\"zeta\":18446744073709551615,\"alpha\":\"\"}],\"empty\":[],\"big\":42}");
  // Sorted order applies at every level, so the members inside each leaf are sorted as well.
  EXPECT_EQ(json::to_compact(t, json::Order::Sorted),
            "{\"big\":42,\"empty\":[],\"id\":[0,7,255],\"leaves\":[{\"alpha\":\"a\",\"zeta\":1},"
            "{\"alpha\":\"\",\"zeta\":18446744073709551615}],\"name\":\"t\\\"\\\\\\n\\u0001/\x7f\xc3\xa9\"}");
  // Pretty layout indents by two spaces per level and puts each element on its own line; an empty
  // container stays [] on one line, and the text ends with a newline.
  const std::string pretty =
      "{\n"
      "  \"name\": \"t\\\"\\\\\\n\\u0001/\x7f\xc3\xa9\",\n"
      "  \"id\": [\n"
      "    0,\n"
      "    7,\n"
      "    255\n"
      "  ],\n"
      "  \"leaves\": [\n"
      "    {\n"
      "      \"zeta\": 1,\n"
      "      \"alpha\": \"a\"\n"
      "    },\n"
      "    {\n"
      "      \"zeta\": 18446744073709551615,\n"
      "      \"alpha\": \"\"\n"
      "    }\n"
      "  ],\n"
      "  \"empty\": [],\n"
      "  \"big\": 42\n"
      "}\n";
  EXPECT_EQ(json::to_pretty(t), pretty);
  const std::string sorted_start = "{\n  \"big\": 42,\n  \"empty\": [],\n  \"id\": [\n";
  EXPECT_EQ(json::to_pretty(t, json::Order::Sorted).substr(0, sorted_start.size()), sorted_start);
  // Empty containers stay on one line even at the top level, and only the pretty writer adds the
  // final newline.
  EXPECT_EQ(json::write_pretty(json::Value::object()), "{}\n");
  EXPECT_EQ(json::write_compact(json::Value::array()), "[]");
}

TEST(JsonWriter, StringEscapingFollowsTheFixedRule) {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  all += "\"\\/\x7f\xe2\x82\xac";
  std::string out;
  json::append_string(out, all);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\\\"\\\\/\x7f\xe2\x82\xac\"");
  // And it reads back to the same text.
  EXPECT_EQ(json::from_json<std::string>(out).value(), all);
}

TEST(JsonWriter, EveryWriterReReadsToAnEqualValueAndCanonicalFormsAreStable) {
  const Tree t = sample();
  for (json::Order order : {json::Order::Declared, json::Order::Sorted}) {
    for (bool pretty : {false, true}) {
      std::string text = pretty ? json::to_pretty(t, order) : json::to_compact(t, order);
      auto back = json::from_json<Tree>(text);
      ASSERT_TRUE(back.ok()) << back.error().message();
      EXPECT_EQ(back.value(), t);
      std::string again = pretty ? json::to_pretty(back.value(), order) : json::to_compact(back.value(), order);
      // Writing the re-read value gives the same text again, so each layout and order is stable.
      EXPECT_EQ(again, text);
      auto value = json::parse(text);
      ASSERT_TRUE(value.ok());
      // Parsing the written text equals to_value of the record, which ties the typed writer to the
      // generic value.
      EXPECT_EQ(value.value(), json::to_value(t));
    }
  }
  // A parsed document with every kind of value.
  const std::string doc = R"({"z":[true,false,null,-5,0.25,1e300,{"b":{},"a":[]}],"y":"\u00e9","x":-0})";
  auto v = json::parse(doc);
  ASSERT_TRUE(v.ok());
  for (json::Order order : {json::Order::Declared, json::Order::Sorted}) {
    for (const std::string& text : {json::write_compact(v.value(), order), json::write_pretty(v.value(), order)}) {
      auto back = json::parse(text);
      ASSERT_TRUE(back.ok()) << text;
      EXPECT_EQ(back.value(), v.value());
    }
  }
  // Sorted order reaches the nested object too, and the source -0 comes back as 0.
  EXPECT_EQ(json::write_compact(v.value(), json::Order::Sorted),
            "{\"x\":0,\"y\":\"\xc3\xa9\",\"z\":[true,false,null,-5,0.25,1e300,{\"a\":[],\"b\":{}}]}");
}

TEST(JsonWriter, FloatingPointTextIsShortestAndReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values get a trailing .0; plain notation runs from 1e-5 up to 1e15 and exponent notation
  // is used outside it, each with the fewest digits that read back exactly.
  const Case cases[] = {
      {1.0, "1.0"},
      {1000.0, "1000.0"},
      {0.1, "0.1"},
      {0.25, "0.25"},
      {123.456, "123.456"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e300, "1e300"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::format_f64(c.value), c.text);
  // NaN and infinity have no JSON number form and are written as null.
  EXPECT_EQ(json::write_compact(json::Value::f64(std::nan(""))), "null");
  EXPECT_EQ(json::to_compact(std::vector<double>{1.5, 2.0, 1e-9, std::numeric_limits<double>::infinity()}),
            "[1.5,2.0,1e-9,null]");

  // Random bit patterns are taken as doubles and non-finite ones are skipped; each finite one must
  // format and parse back to the same value.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    auto back = json::parse(json::format_f64(d));
    ASSERT_TRUE(back.ok()) << json::format_f64(d);
    EXPECT_EQ(back.value().as_number().as_f64(), d) << json::format_f64(d);
  }
}

}  // namespace vask::json_writer_test
