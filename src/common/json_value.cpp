// JSON errors, numbers, values and the writers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "common/json.h"
#include "common/utf8.h"

namespace vask::json {

// ---------------------------------------------------------------------------------------------
// Errors

JsonError JsonError::custom(std::string text) {
  JsonError e;
  e.text_ = std::move(text);
  return e;
}

JsonError JsonError::at(std::string text, std::uint64_t line, std::uint64_t column) {
  JsonError e;
  e.text_ = std::move(text);
  e.line_ = line;
  e.column_ = column;
  return e;
}

std::string JsonError::message() const {
  if (!has_position()) return text_;
  return fmt::format("{} at line {} column {}", text_, line_, column_);
}

std::string JsonError::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", describe_string(text_).substr(7), line_, column_);
}

// Quotes each name in backticks and joins them by count: one name gives "`a`", two give "`a` or
// `b`", and three or more give "one of `a`, `b`, `c`". An empty span leaves the bare "one of ", so
// unknown_field and unknown_variant test for emptiness before they call this.
std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

JsonError invalid_type(std::string_view unexpected, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

JsonError invalid_value(std::string_view unexpected, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return JsonError::custom(fmt::format("invalid length {}, expected {}", length, expected));
}

JsonError missing_field(std::string_view name) { return JsonError::custom(fmt::format("missing field `{}`", name)); }

// The names below come from the input: their control characters are escaped where the text is
// built, so that an error shown to the operator cannot carry terminal control sequences.

JsonError duplicate_field(std::string_view name) {
  return JsonError::custom(fmt::format("duplicate field `{}`", escape_controls(name)));
}

JsonError unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  const std::string shown = escape_controls(name);
  if (expected.empty()) return JsonError::custom(fmt::format("unknown field `{}`, there are no fields", shown));
  return JsonError::custom(fmt::format("unknown field `{}`, expected {}", shown, one_of(expected)));
}

JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  const std::string shown = escape_controls(name);
  if (expected.empty()) return JsonError::custom(fmt::format("unknown variant `{}`, there are no variants", shown));
  return JsonError::custom(fmt::format("unknown variant `{}`, expected {}", shown, one_of(expected)));
}

// Pluralises by count: kind "an array" with n 1 gives "an array with 1 element", and with n 3
// gives "an array with 3 elements".
std::string length_text(std::string_view kind, std::size_t n) {
  return fmt::format("{} with {} element{}", kind, n, n == 1 ? "" : "s");
}

namespace detail {
std::string array_kind(std::size_t n) { return fmt::format("an array of length {}", n); }
}  // namespace detail

namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes decode as themselves (one byte).
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  // The lead byte picks the length: below 0x80 is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
  // 4. Any other lead, or a sequence running past the end, returns that single byte and advances
  // by one.
  auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return b0;
  }
  // The lead keeps only its payload bits, and each following byte adds six bits. For example, 0xC3
  // 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
  std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += len;
  return cp;
}

}  // namespace

std::string describe_string(std::string_view text) {
  // The debug form of a text: quoted, with \0 \t \r \n \" \\ and \u{hex} for other control
  // characters; printable characters unchanged.
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::uint32_t cp = next_code_point(text, i);
    switch (cp) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) {
          out += fmt::format("\\u{{{:x}}}", cp);
        } else {
          // Copies the original bytes from start to i, so a multi-byte character keeps its
          // encoding rather than being re-encoded.
          out.append(text.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Numbers

std::string format_f64(double value) {
  // Zeros and non-finite values are settled first, because the scientific text parsed below is
  // assumed to hold digits and an exponent. Negative zero keeps its sign as "-0.0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading '+', so it is removed before the exponent is read.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  // value = digits * 10^k, with 10^(kk-1) <= value < 10^kk
  const int length = static_cast<int>(digits.size());
  // With to_chars giving "1.2345e+03", digits is "12345" and exp10 is 3. So k = 3 - 4 = -1 and kk
  // = 4, which is the count of digits before the point.
  const int k = exp10 - (length - 1);
  const int kk = length + k;
  // Whole numbers with at most 16 integer digits are padded with zeros and end in ".0": 1e+02
  // gives k = 2 and kk = 3, written as "100.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

Number Number::from_u64(std::uint64_t v) {
  Number n;
  n.kind_ = Kind::Unsigned;
  n.u_ = v;
  n.raw_ = std::to_string(v);
  return n;
}

Number Number::from_i64(std::int64_t v) {
  // Non-negative values become Unsigned, so 5 built from an i64 equals 5 built from a u64 under
  // operator==, which requires equal kinds.
  if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
  Number n;
  n.kind_ = Kind::Negative;
  n.i_ = v;
  n.raw_ = std::to_string(v);
  return n;
}

Number Number::from_f64(double v) {
  Number n;
  n.kind_ = Kind::Float;
  n.f_ = v;
  n.raw_ = format_f64(v);
  return n;
}

// Stores every field as given and keeps raw as the caller supplied it. canonical() rebuilds the
// text from the kind's field for all three kinds and does not use raw.
Number Number::parsed(Kind kind, std::uint64_t u, std::int64_t i, double f, std::string raw) {
  Number n;
  n.kind_ = kind;
  n.u_ = u;
  n.i_ = i;
  n.f_ = f;
  n.raw_ = std::move(raw);
  return n;
}

// Unsigned and Negative values above 2^53 in magnitude are rounded to the nearest double.
double Number::as_f64() const {
  switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Negative: return static_cast<double>(i_);
    case Kind::Float: return f_;
  }
  return f_;
}

// The text is regenerated from the stored value, so a Float holding 1.5 writes as "1.5" whatever
// its raw text was. raw_ is returned only when kind_ matches no case.
std::string Number::canonical() const {
  switch (kind_) {
    case Kind::Unsigned: return std::to_string(u_);
    case Kind::Negative: return std::to_string(i_);
    case Kind::Float: return format_f64(f_);
  }
  return raw_;
}

std::string Number::unexpected() const {
  switch (kind_) {
    case Kind::Unsigned: return fmt::format("integer `{}`", u_);
    case Kind::Negative: return fmt::format("integer `{}`", i_);
    case Kind::Float: return fmt::format("floating point `{}`", format_f64(f_));
  }
  return {};
}

// Numbers of different kinds never compare equal, so 1 is not equal to 1.0. Floats compare with
// ==, so NaN differs from itself and 0.0 equals -0.0.
bool operator==(const Number& a, const Number& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Number::Kind::Unsigned: return a.u_ == b.u_;
    case Number::Kind::Negative: return a.i_ == b.i_;
    case Number::Kind::Float: return a.f_ == b.f_;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Values

Value Value::null() { return Value(); }
Value Value::u64(std::uint64_t v) { return number(Number::from_u64(v)); }
Value Value::i64(std::int64_t v) { return number(Number::from_i64(v)); }

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::number(Number n) {
  Value v;
  v.kind_ = Kind::Number;
  v.number_ = std::move(n);
  return v;
}

Value Value::f64(double d) {
  // JSON has no text for NaN or infinity, so non-finite values become null rather than a Number.
  if (!std::isfinite(d)) return Value();
  return number(Number::from_f64(d));
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.string_ = std::move(s);
  return v;
}

Value Value::array() { return array(std::vector<Value>{}); }
Value Value::object() { return object(std::vector<Member>{}); }

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

// A linear search in insertion order; with duplicate keys, the first member wins.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

Value& Value::push(Value v) {
  items_.push_back(std::move(v));
  return *this;
}

// Appends without looking for the key, so setting an existing key adds a second member, and find()
// keeps returning the earlier one.
Value& Value::set(std::string key, Value v) {
  members_.push_back(Member{std::move(key), std::move(v)});
  return *this;
}

namespace {
// A stable sort on byte order of the keys, so members with equal keys keep their relative order.
// The pointers refer into `members` and are valid only while that vector is unchanged.
std::vector<const Member*> sorted_members(const std::vector<Member>& members) {
  std::vector<const Member*> out;
  out.reserve(members.size());
  for (const Member& m : members) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  return out;
}
}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.bool_ == b.bool_;
    case Value::Kind::Number: return a.number_ == b.number_;
    case Value::Kind::String: return a.string_ == b.string_;
    case Value::Kind::Array: return a.items_ == b.items_;
    // Object equality ignores member order: {"a":1,"b":2} equals {"b":2,"a":1}. Array equality at
    // 344 does depend on order.
    case Value::Kind::Object: {
      if (a.members_.size() != b.members_.size()) return false;
      auto sa = sorted_members(a.members_);
      auto sb = sorted_members(b.members_);
      for (std::size_t i = 0; i < sa.size(); ++i)
        if (sa[i]->key != sb[i]->key || !(sa[i]->value == sb[i]->value)) return false;
      return true;
    }
  }
  return false;
}

// Gives the phrase for the found value in invalid_type or invalid_value. For example,
// invalid_type(v.unexpected(), "a string") on true reads "invalid type: boolean `true`, expected a
// string".
std::string Value::unexpected() const {
  switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return bool_ ? "boolean `true`" : "boolean `false`";
    case Kind::Number: return number_.unexpected();
    case Kind::String: return describe_string(string_);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Writers

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    char buf[7];
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\t': esc = "\\t"; break;
      case '\n': esc = "\\n"; break;
      case '\f': esc = "\\f"; break;
      case '\r': esc = "\\r"; break;
      default:
        if (c < 0x20) {
          buf[0] = '\\';
          buf[1] = 'u';
          buf[2] = '0';
          buf[3] = '0';
          buf[4] = kHex[c >> 4];
          buf[5] = kHex[c & 0xf];
          buf[6] = 0;
          esc = buf;
        }
    }
    if (esc != nullptr) {
      out.append(s.substr(run, i - run));
      out += esc;
      run = i + 1;
    }
  }
  out.append(s.substr(run));
  out += '"';
}

namespace {

// Appends to out in one recursive pass. order chooses between insertion order and sorted keys for
// objects, and pretty adds a newline plus two spaces per nesting level before each element and
// each closing bracket.
struct Writer {
  std::string out;
  Order order;
  bool pretty;

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(2 * level), ' ');
  }

  void write(const Value& v, int level) {
    switch (v.kind()) {
      case Value::Kind::Null: out += "null"; return;
      case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
      case Value::Kind::Number: out += v.as_number().canonical(); return;
      case Value::Kind::String: append_string(out, v.as_string()); return;
      case Value::Kind::Array: {
        out += '[';
        // Empty containers are written as [] or {} with no newline, even in pretty mode.
        if (v.items().empty()) {
          out += ']';
          return;
        }
        bool first = true;
        for (const Value& item : v.items()) {
          if (!first) out += ',';
          first = false;
          if (pretty) newline(level + 1);
          write(item, level + 1);
        }
        // In pretty mode, [1,2] at level 0 becomes "[\n  1,\n  2\n]", with the closing bracket at
        // the parent's indent.
        if (pretty) newline(level);
        out += ']';
        return;
      }
      case Value::Kind::Object: {
        out += '{';
        if (v.members().empty()) {
          out += '}';
          return;
        }
        std::vector<const Member*> members;
        // Sorting only affects the output order; the Value itself is not reordered.
        if (order == Order::Sorted) {
          members = sorted_members(v.members());
        } else {
          for (const Member& m : v.members()) members.push_back(&m);
        }
        bool first = true;
        for (const Member* m : members) {
          if (!first) out += ',';
          first = false;
          if (pretty) newline(level + 1);
          append_string(out, m->key);
          out += pretty ? ": " : ":";
          write(m->value, level + 1);
        }
        if (pretty) newline(level);
        out += '}';
        return;
      }
    }
  }
};

}  // namespace

// Compact output has no whitespace and no trailing newline.
std::string write_compact(const Value& v, Order order) {
  Writer w{{}, order, false};
  w.write(v, 0);
  return std::move(w.out);
}

// Pretty output uses ": " after keys and ends with one newline after the top-level value.
std::string write_pretty(const Value& v, Order order) {
  Writer w{{}, order, true};
  w.write(v, 0);
  w.out += '\n';
  return std::move(w.out);
}

}  // namespace vask::json
