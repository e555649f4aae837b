// The streaming JSON reader.
#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

#include "common/json.h"
#include "common/utf8.h"

namespace vask::json {

namespace {

// Both character tests accept only ASCII bytes, so a byte of a multi-byte UTF-8 sequence is never
// taken for a digit or for whitespace.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Encodes one code point as one to four UTF-8 bytes, chosen by its size. For example, 0xE9 becomes
// 0xC3 0xA9 (0xC0|3, then 0x80|0x29), and 0x1F600 becomes 0xF0 0x9F 0x98 0x80.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Returns the value of one hexadecimal digit in either case, or -1 for any other character, which
// parse_hex4 counts as a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True if the floating-point text (already known to be out of the double range) is too large
// rather than too small.
bool overflows(std::string_view raw) {
  // The sign does not change the magnitude, so it is dropped before the mantissa and exponent are
  // split.
  if (!raw.empty() && raw.front() == '-') raw.remove_prefix(1);
  std::size_t e = raw.find_first_of("eE");
  std::string_view mantissa = raw.substr(0, e);
  std::int64_t exp = 0;
  if (e != std::string_view::npos) {
    std::string_view t = raw.substr(e + 1);
    bool neg = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
      neg = t.front() == '-';
      t.remove_prefix(1);
    }
    for (char c : t) {
      // Clamping at 2^40 keeps exp * 10 inside int64 for any run of exponent digits, while still
      // leaving a value far beyond any double exponent.
      exp = std::min<std::int64_t>(exp * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    if (neg) exp = -exp;
  }
  std::size_t dot = mantissa.find('.');
  std::size_t int_len = dot == std::string_view::npos ? mantissa.size() : dot;
  std::string digits(mantissa.substr(0, int_len));
  if (dot != std::string_view::npos) digits += mantissa.substr(dot + 1);
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return false;
  // This is the decimal exponent of the first nonzero digit. For "1.5e400" it is 1-0-1+400 = 400,
  // so the number overflows. For "0.001e-400" it is 1-3-1-400 = -403, so the number underflows to
  // zero.
  std::int64_t magnitude = static_cast<std::int64_t>(int_len) - static_cast<std::int64_t>(first) - 1 + exp;
  return magnitude > 0;
}

}  // namespace

Position Reader::position_of(std::size_t index) const {
  // Lines are counted from the last position asked for, so that the error paths of nested
  // containers, which ask at increasing offsets, scan the input once.
  if (index < line_cache_.index) {
    // A step back within the same line keeps the count; anything else counts again.
    if (in_.substr(index, line_cache_.index - index).find('\n') != std::string_view::npos) {
      // The cache is reset and the scan restarts from the beginning of the input, because a
      // newline lies between the two offsets and the stored line number no longer holds.
      line_cache_ = LineCache{};
    } else {
      // No newline was crossed, so the line and line_start stay valid and only the scan point
      // moves back.
      line_cache_.index = index;
    }
  }
  for (std::size_t i = line_cache_.index; i < index; ++i) {
    if (in_[i] == '\n') {
      ++line_cache_.line;
      line_cache_.line_start = i + 1;
    }
  }
  line_cache_.index = index;
  // The column is the distance from the first byte after the last newline, counted in bytes rather
  // than characters.
  return Position{line_cache_.line, index - line_cache_.line_start};
}

Position Reader::position() const { return position_of(pos_); }

// This points one byte past the current character, clamped to the input length, so errors about
// the token just looked at land after it.
Position Reader::peek_position() const { return position_of(std::min(in_.size(), pos_ + 1)); }

JsonError Reader::error(std::string_view text) const {
  Position p = position();
  return JsonError::at(std::string(text), p.line, p.column);
}

JsonError Reader::peek_error(std::string_view text) const {
  Position p = peek_position();
  return JsonError::at(std::string(text), p.line, p.column);
}

// Errors built without a location, such as duplicate_field or invalid_type, get the reader's
// current position here. An error that already has a location keeps it.
JsonError Reader::fix(JsonError e) const {
  if (e.has_position()) return e;
  Position p = position();
  return JsonError::at(e.text(), p.line, p.column);
}

// Skipping whitespace moves pos_ itself, so after peek the reader sits on the next token and eat()
// consumes exactly that character.
std::optional<char> Reader::peek() {
  while (pos_ < in_.size() && is_space(in_[pos_])) ++pos_;
  if (pos_ >= in_.size()) return std::nullopt;
  return in_[pos_];
}

// Matches the rest of a literal whose first letter the caller has already eaten. For example,
// "nul" followed by the end of input gives kEofValue, and "nulx" gives kExpectedIdent.
JsonResult<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= in_.size()) return Err{error(msg::kEofValue)};
    char c = in_[pos_++];
    if (c != expected) return Err{error(msg::kExpectedIdent)};
  }
  return ok_void;
}

JsonResult<Number> Reader::parse_number(bool negative, bool check_range) {
  // When negative, the caller has already eaten the '-', so start backs up one byte and raw keeps
  // the sign.
  const std::size_t start = negative ? pos_ - 1 : pos_;
  if (pos_ >= in_.size()) return Err{error(msg::kEofValue)};
  char c = in_[pos_++];
  if (c == '0') {
    // A leading zero may not be followed by another digit, so "01" is rejected at the second
    // digit.
    if (pos_ < in_.size() && is_digit(in_[pos_])) return Err{peek_error(msg::kInvalidNumber)};
  } else if (c >= '1' && c <= '9') {
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  } else {
    return Err{error(msg::kInvalidNumber)};
  }
  bool is_float = false;
  if (pos_ < in_.size() && in_[pos_] == '.') {
    ++pos_;
    if (pos_ >= in_.size()) return Err{peek_error(msg::kEofValue)};
    // A dot needs at least one digit after it, so "1." and "1.e5" are rejected.
    if (!is_digit(in_[pos_])) return Err{peek_error(msg::kInvalidNumber)};
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    is_float = true;
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (pos_ >= in_.size()) return Err{error(msg::kEofValue)};
    if (!is_digit(in_[pos_++])) return Err{error(msg::kInvalidNumber)};
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    is_float = true;
  }
  std::string raw(in_.substr(start, pos_ - start));
  if (!is_float) {
    std::string_view digits = raw;
    if (negative) digits.remove_prefix(1);
    std::uint64_t u = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (res.ec == std::errc()) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // "-0" takes this path too and is stored as Unsigned zero; only a nonzero magnitude becomes
      // Negative.
      if (!negative || u == 0) return Number::parsed(Number::Kind::Unsigned, u, 0, 0, std::move(raw));
      if (u <= kMinMagnitude) {
        // 2^63 is mapped straight to the int64 minimum, because negating it as a signed value
        // would overflow. So "-9223372036854775808" is still accepted as Negative.
        std::int64_t i = u == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
        return Number::parsed(Number::Kind::Negative, 0, i, 0, std::move(raw));
      }
    }
    // Integers beyond 64 bits are floating-point numbers.
  }
  double f = 0;
  auto res = std::from_chars(raw.data(), raw.data() + raw.size(), f);
  // An out-of-range result is not accepted as given: it is split into overflow and underflow by
  // overflows. Overflow becomes an error when check_range is set, or a signed infinity when it is
  // not. Underflow becomes a zero with the sign of the input.
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(raw)) {
      if (check_range) return Err{error(msg::kNumberOutOfRange)};
      f = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      f = negative ? -0.0 : 0.0;
    }
  }
  return Number::parsed(Number::Kind::Float, 0, 0, f, std::move(raw));
}

JsonResult<std::uint32_t> Reader::parse_hex4() {
  // With fewer than four characters left, pos_ moves to the end of the input so that the EOF error
  // points there.
  if (in_.size() - pos_ < 4) {
    pos_ = in_.size();
    return Err{error(msg::kEofString)};
  }
  std::uint32_t v = 0;
  bool good = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(in_[pos_ + static_cast<std::size_t>(k)]);
    if (h < 0) good = false;
    // All four digits are read, and pos_ moves past them, before a bad digit is reported, so the
    // error position falls after the escape.
    v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!good) return Err{error(msg::kInvalidEscape)};
  return v;
}

JsonResult<std::string> Reader::parse_string() {
  std::string out;
  while (true) {
    std::size_t run = pos_;
    // Plain bytes are copied in runs up to the next quote, backslash or control byte, instead of
    // one character at a time.
    while (pos_ < in_.size()) {
      auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(in_.substr(run, pos_ - run));
    if (pos_ >= in_.size()) return Err{error(msg::kEofString)};
    char c = in_[pos_++];
    if (c == '"') {
      // UTF-8 is checked once over the whole decoded string at the closing quote. This covers raw
      // input bytes and escape output alike.
      if (!valid_utf8(out)) return Err{error(msg::kInvalidCodePoint)};
      return out;
    }
    // Only a backslash can reach here besides the quote, or else a raw byte below 0x20, which JSON
    // does not allow inside a string.
    if (c != '\\') return Err{error(msg::kControlCharacter)};
    if (pos_ >= in_.size()) return Err{error(msg::kEofString)};
    char e = in_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t n = VASK_TRY(parse_hex4());
        // A low surrogate that comes first cannot start a pair, so it is rejected at once.
        if (n >= 0xdc00 && n <= 0xdfff) return Err{error(msg::kLoneLeadingSurrogate)};
        if (n >= 0xd800 && n <= 0xdbff) {
          // A character beyond the basic plane: a second escape with the low surrogate.
          if (pos_ >= in_.size()) return Err{error(msg::kEofString)};
          if (in_[pos_++] != '\\') return Err{error(msg::kUnexpectedEndOfHexEscape)};
          if (pos_ >= in_.size()) return Err{error(msg::kEofString)};
          if (in_[pos_++] != 'u') return Err{error(msg::kUnexpectedEndOfHexEscape)};
          std::uint32_t n2 = VASK_TRY(parse_hex4());
          if (n2 < 0xdc00 || n2 > 0xdfff) return Err{error(msg::kLoneLeadingSurrogate)};
          n = (((n - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000;
        }
        append_utf8(out, n);
        break;
      }
      default: return Err{error(msg::kInvalidEscape)};
    }
  }
}

// Builds a type-mismatch error that names what was actually found. Scalars are consumed so that
// they can be described and are checked as they go, so a malformed literal reports its own syntax
// error instead. Arrays and objects are only named and are not read.
JsonError Reader::invalid_type_here(std::string_view expected) {
  auto p = peek();
  if (!p) return peek_error(msg::kExpectedValue);
  JsonError e;
  switch (*p) {
    case 'n': {
      eat();
      auto r = parse_ident("ull");
      if (!r.ok()) return std::move(r).error();
      e = invalid_type("null", expected);
      break;
    }
    case 't':
    case 'f': {
      eat();
      // p is a copy made before eat(), so *p still holds the first letter here.
      auto r = parse_ident(*p == 't' ? "rue" : "alse");
      if (!r.ok()) return std::move(r).error();
      e = invalid_type(*p == 't' ? "boolean `true`" : "boolean `false`", expected);
      break;
    }
    case '-': {
      eat();
      auto n = parse_number(true, true);
      if (!n.ok()) return std::move(n).error();
      e = invalid_type(n.value().unexpected(), expected);
      break;
    }
    case '"': {
      eat();
      auto s = parse_string();
      if (!s.ok()) return std::move(s).error();
      e = invalid_type(describe_string(s.value()), expected);
      break;
    }
    case '[': e = invalid_type("sequence", expected); break;
    case '{': e = invalid_type("map", expected); break;
    default:
      if (is_digit(*p)) {
        auto n = parse_number(false, true);
        if (!n.ok()) return std::move(n).error();
        e = invalid_type(n.value().unexpected(), expected);
        break;
      }
      return peek_error(msg::kExpectedValue);
  }
  return fix(std::move(e));
}

// Accepts only a number token and always checks its range. Any other token becomes an invalid-type
// error described by invalid_type_here.
JsonResult<Number> Reader::read_number(std::string_view expected) {
  auto p = peek();
  if (!p) return Err{peek_error(msg::kEofValue)};
  if (*p == '-') {
    eat();
    return parse_number(true, true);
  }
  if (is_digit(*p)) return parse_number(false, true);
  return Err{invalid_type_here(expected)};
}

JsonResult<std::string> Reader::read_string(std::string_view expected) {
  auto p = peek();
  if (!p) return Err{peek_error(msg::kEofValue)};
  if (*p != '"') return Err{invalid_type_here(expected)};
  eat();
  return parse_string();
}

JsonResult<bool> Reader::read_bool(std::string_view expected) {
  auto p = peek();
  if (!p) return Err{peek_error(msg::kEofValue)};
  if (*p == 't') {
    eat();
    VASK_TRY(parse_ident("rue"));
    return true;
  }
  if (*p == 'f') {
    eat();
    VASK_TRY(parse_ident("alse"));
    return false;
  }
  return Err{invalid_type_here(expected)};
}

// Consumes a null if one is next and returns true. For any other token it returns false and leaves
// the token unread for the caller.
JsonResult<bool> Reader::read_null() {
  auto p = peek();
  if (p != 'n') return false;
  eat();
  VASK_TRY(parse_ident("ull"));
  return true;
}

JsonResult<void> Reader::enter() {
  // The depth limit is checked before the bracket is eaten, so nesting beyond kMaxDepth fails
  // without consuming anything.
  if (depth_ >= kMaxDepth) return Err{peek_error(msg::kRecursionLimit)};
  ++depth_;
  eat();
  return ok_void;
}

JsonResult<bool> Reader::next_element(bool& first) { return next_element_impl(first, false); }

// first is kept by the caller across calls. A comma is accepted only after the first element, and
// the flag is cleared on the first call that finds an element.
JsonResult<bool> Reader::next_element_impl(bool& first, bool skipping) {
  auto p = peek();
  if (!p) return Err{peek_error(msg::kEofList)};
  if (*p == ']') return false;
  if (*p == ',' && !first) {
    eat();
    p = peek();
  } else if (first) {
    first = false;
  } else {
    return Err{peek_error(msg::kExpectedListCommaOrEnd)};
  }
  if (!p) return Err{peek_error(msg::kEofValue)};
  // A skipped value reports a comma before the closing bracket as a missing value.
  if (*p == ']') return Err{peek_error(skipping ? msg::kExpectedValue : msg::kTrailingComma)};
  return true;
}

JsonResult<std::optional<std::string>> Reader::next_key(bool& first) { return next_key_impl(first, false); }

// Works like next_element_impl but for objects, and returns the decoded key, or an empty optional
// at the closing brace.
JsonResult<std::optional<std::string>> Reader::next_key_impl(bool& first, bool skipping) {
  auto p = peek();
  if (!p) return Err{peek_error(msg::kEofObject)};
  if (*p == '}') return std::optional<std::string>();
  if (*p == ',' && !first) {
    eat();
    p = peek();
  } else if (first) {
    first = false;
  } else {
    return Err{peek_error(msg::kExpectedObjectCommaOrEnd)};
  }
  if (!p) return Err{peek_error(skipping ? msg::kEofObject : msg::kEofValue)};
  if (*p == '"') {
    eat();
    std::string key = VASK_TRY(parse_string());
    return std::optional<std::string>(std::move(key));
  }
  // A skipped value reports a comma before the closing brace as a key that is not a string.
  if (*p == '}' && !skipping) return Err{peek_error(msg::kTrailingComma)};
  return Err{peek_error(msg::kKeyMustBeString)};
}

JsonResult<void> Reader::colon() {
  auto p = peek();
  if (!p) return Err{peek_error(msg::kEofObject)};
  if (*p != ':') return Err{peek_error(msg::kExpectedColon)};
  eat();
  return ok_void;
}

// Runs after the element loop, which stops either at the closing bracket or at an error. A comma
// followed by a bracket is reported as a trailing comma, and anything else as trailing characters.
JsonResult<void> Reader::end_array() {
  auto p = peek();
  if (!p) return Err{peek_error(msg::kEofList)};
  if (*p == ']') {
    eat();
    return ok_void;
  }
  if (*p == ',') {
    eat();
    auto q = peek();
    if (q == ']') return Err{peek_error(msg::kTrailingComma)};
  }
  return Err{peek_error(msg::kTrailingCharacters)};
}

JsonResult<void> Reader::end_object() {
  auto p = peek();
  if (!p) return Err{peek_error(msg::kEofObject)};
  if (*p == '}') {
    eat();
    return ok_void;
  }
  // A comma left at this point means the object loop stopped before the member after it.
  if (*p == ',') return Err{peek_error(msg::kTrailingComma)};
  return Err{peek_error(msg::kTrailingCharacters)};
}

JsonResult<void> Reader::finish() {
  if (peek()) return Err{peek_error(msg::kTrailingCharacters)};
  return ok_void;
}

// With a null out, the array is only checked for syntax, nothing is stored, and number range
// checks are skipped.
JsonResult<void> Reader::parse_array(Value* out) {
  VASK_TRY(enter());
  std::vector<Value> items;
  auto visit = [&]() -> JsonResult<void> {
    bool first = true;
    while (true) {
      bool more = VASK_TRY(next_element_impl(first, out == nullptr));
      if (!more) return ok_void;
      if (out != nullptr) {
        Value item;
        VASK_TRY(parse_any(&item));
        items.push_back(std::move(item));
      } else {
        VASK_TRY(parse_any(nullptr));
      }
    }
  };
  JsonResult<void> ret = visit();
  // The depth is released and the closing bracket is checked even when the body failed. The body's
  // error is still the one returned, and it is placed by fix only if it has no position of its
  // own.
  leave();
  JsonResult<void> end = end_array();
  if (!ret.ok()) return Err{fix(std::move(ret).error())};
  if (!end.ok()) return Err{std::move(end).error()};
  if (out != nullptr) *out = Value::array(std::move(items));
  return ok_void;
}

JsonResult<void> Reader::parse_object(Value* out) {
  VASK_TRY(enter());
  std::vector<Member> members;
  std::unordered_set<std::string> names;
  auto visit = [&]() -> JsonResult<void> {
    bool first = true;
    while (true) {
      std::optional<std::string> key = VASK_TRY(next_key_impl(first, out == nullptr));
      if (!key) return ok_void;
      // Duplicate keys are detected only while a Value is being built; skipping does not track
      // names.
      if (out != nullptr && !names.insert(*key).second) return Err{duplicate_field(*key)};
      // The duplicate check runs before the colon, so the error is placed right after the repeated
      // key.
      VASK_TRY(colon());
      if (out != nullptr) {
        Value value;
        VASK_TRY(parse_any(&value));
        members.push_back(Member{std::move(*key), std::move(value)});
      } else {
        VASK_TRY(parse_any(nullptr));
      }
    }
  };
  JsonResult<void> ret = visit();
  leave();
  JsonResult<void> end = end_object();
  if (!ret.ok()) return Err{fix(std::move(ret).error())};
  if (!end.ok()) return Err{std::move(end).error()};
  if (out != nullptr) *out = Value::object(std::move(members));
  return ok_void;
}

JsonResult<void> Reader::parse_any(Value* out) {
  auto p = peek();
  if (!p) return Err{peek_error(msg::kEofValue)};
  switch (*p) {
    case 'n':
      eat();
      VASK_TRY(parse_ident("ull"));
      if (out != nullptr) *out = Value::null();
      return ok_void;
    case 't':
      eat();
      VASK_TRY(parse_ident("rue"));
      if (out != nullptr) *out = Value::boolean(true);
      return ok_void;
    case 'f':
      eat();
      VASK_TRY(parse_ident("alse"));
      if (out != nullptr) *out = Value::boolean(false);
      return ok_void;
    case '"': {
      eat();
      std::string s = VASK_TRY(parse_string());
      if (out != nullptr) *out = Value::string(std::move(s));
      return ok_void;
    }
    case '[': return parse_array(out);
    case '{': return parse_object(out);
    default: break;
  }
  if (*p == '-' || is_digit(*p)) {
    bool negative = *p == '-';
    if (negative) eat();
    // out != nullptr doubles as check_range, so a skipped number such as 1e400 becomes infinity
    // instead of an error.
    Number n = VASK_TRY(parse_number(negative, out != nullptr));
    if (out != nullptr) *out = Value::number(std::move(n));
    return ok_void;
  }
  return Err{peek_error(msg::kExpectedValue)};
}

JsonResult<Value> Reader::read_value() {
  Value v;
  VASK_TRY(parse_any(&v));
  return v;
}

JsonResult<void> Reader::skip_value() { return parse_any(nullptr); }

// Reads exactly one value and then requires that only whitespace remains. For example, "1 2" fails
// with kTrailingCharacters.
JsonResult<Value> parse(std::string_view text) {
  Reader r(text);
  Value v = VASK_TRY(r.read_value());
  VASK_TRY(r.finish());
  return v;
}

// Reads an object whose member named tag selects one entry of variants by its index. All other
// members are collected, in order, into content.
JsonResult<Tagged> read_tagged(Reader& r, std::string_view tag, std::string_view kind,
                               std::span<const std::string_view> variants) {
  auto p = r.peek();
  if (!p) return Err{r.peek_error(msg::kEofValue)};
  if (*p != '{') return Err{r.invalid_type_here(kind)};
  VASK_TRY(r.enter());
  Tagged out{0, Value::object()};
  auto visit = [&]() -> JsonResult<void> {
    bool first = true;
    bool have_tag = false;
    while (true) {
      std::optional<std::string> key = VASK_TRY(r.next_key(first));
      if (!key) break;
      // The tag may appear anywhere among the members, but only once; a second one fails before
      // its value is read.
      if (*key == tag && have_tag) return Err{duplicate_field(tag)};
      VASK_TRY(r.colon());
      if (*key == tag) {
        std::string name = VASK_TRY(r.read_string("variant identifier"));
        auto found = std::find(variants.begin(), variants.end(), name);
        // Names are compared exactly, and the variant index is the name's position in variants.
        if (found == variants.end()) return Err{r.fix(unknown_variant(name, variants))};
        out.variant = static_cast<std::size_t>(found - variants.begin());
        have_tag = true;
      } else {
        // Kept as given, repeated names included: the content's record reader judges them.
        Value value = VASK_TRY(r.read_value());
        out.content.set(std::move(*key), std::move(value));
      }
    }
    // A missing tag can only be known once the closing brace is reached, so this check comes after
    // the loop.
    if (!have_tag) return Err{missing_field(tag)};
    return ok_void;
  };
  JsonResult<void> ret = visit();
  r.leave();
  JsonResult<void> end = r.end_object();
  if (!ret.ok()) return Err{r.fix(std::move(ret).error())};
  if (!end.ok()) return Err{std::move(end).error()};
  return out;
}

namespace detail {
// Unsigned values above max and any negative value fail as invalid values, while any float, such
// as 1.0, fails as an invalid type.
JsonResult<std::uint64_t> read_uint(Reader& r, std::uint64_t max, std::string_view name) {
  Number n = VASK_TRY(r.read_number(name));
  switch (n.kind()) {
    case Number::Kind::Unsigned:
      if (n.as_u64() <= max) return n.as_u64();
      return Err{r.fix(invalid_value(n.unexpected(), name))};
    case Number::Kind::Negative: return Err{r.fix(invalid_value(n.unexpected(), name))};
    case Number::Kind::Float: break;
  }
  return Err{r.fix(invalid_type(n.unexpected(), name))};
}
}  // namespace detail

}  // namespace vask::json
