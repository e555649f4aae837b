// Strict JSON: a streaming (pull) reader with exact, positioned error messages, declarative
// record readers, a small value tree and the compact and pretty writers.
//
// Writing a record's reader and writer takes one function beside the record, found by
// argument-dependent lookup:
//
//   struct Coinbase { std::uint64_t height; std::vector<TxOutput> outputs; };
//
//   inline auto json_record(json::Tag<Coinbase>) {
//     return json::record("struct Coinbase", json::Unknown::Skip,
//                         json::member("height", &Coinbase::height),
//                         json::member("outputs", &Coinbase::outputs));
//   }
//
//   auto coinbase = json::from_json<Coinbase>(text);         // Result<Coinbase, JsonError>
//   VASK_TRY(json::read(reader, coinbase.value()));         // inside a larger document
//   auto again = json::from_value<Coinbase>(parsed_member);  // from an already parsed Value
//   std::string text = json::to_pretty(coinbase.value());    // or to_compact; Order::Sorted
//
// The kind text ("struct Coinbase") names the record in type errors; the length text of the
// positional (array) form is derived from it: "struct Coinbase with 2 elements". Unknown::Refuse
// makes unknown member names an error ("unknown field `x`, expected `height` or `outputs`"),
// Unknown::Skip skips their (well-formed) values. A record that must validate itself after
// reading adds `.validated(fn)`, fn(const T&) -> std::optional<std::string> (the failure
// message); one that is read only in its object form, never positionally, adds
// `.objects_only()`. Members of type std::optional<...> may be absent (read as nullopt). Types
// that are not records provide `JsonResult<void> json_read(json::Reader&, T&)` and
// `json::Value json_write(const T&)` instead; one-of types ({"Variant": content}) use
// json::read_one_of and json::one_of_value; messages tagged by a member ({"type": "job", ...})
// use json::read_tagged.
//
// Built-in value types: std::uint8_t/16/32/64 ("u8" ... "u64"), bool, std::string,
// std::vector<T> ("a sequence"), std::array<T, N> ("an array of length N"), std::optional<T>
// (null or T) and json::Value; double is written only (shortest text that reads back the same
// value, null when not finite).
//
// Error conventions (the ones of the widely used Rust reader whose messages these are):
//  * A message is followed by " at line L column C". Lines and columns are 1-based and the
//    column counts bytes within the line. An error is placed at the last byte consumed when it
//    was detected (so a missing member is reported at the closing brace and an error at the
//    end of the input at its last byte; column 0 means "before the first byte of the line"),
//    except errors about the next, not yet consumed byte (syntax errors such as "expected
//    `:`", "trailing characters"), which are placed on that byte.
//  * Errors raised by a record about its own shape (missing, duplicate or unknown member, short
//    array, failed validation) are positioned by the enclosing container after it has
//    consumed its closing bracket, if that follows; at the top level a validation failure
//    carries no position. Errors of reading from a parsed Value carry no position.
//  * What an "invalid type"/"invalid value" message found is described as: null, boolean
//    `true`, integer `5`, integer `-1`, floating point `1.0`, string "5", sequence, map.
//  * Numbers keep their raw text. An integer without fraction or exponent is an unsigned
//    integer up to 2^64-1 or a negative integer down to -2^63 (-0 reads as 0); anything else,
//    including larger integers, is a floating-point number.
//  * Objects and arrays nest at most 128 levels in the whole input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/result.h"

namespace vask::json {

// ---------------------------------------------------------------------------------------------
// Errors

class JsonError : public vask::Error {
 public:
  JsonError() = default;
  // An error whose position is not known yet (the enclosing reader may place it).
  static JsonError custom(std::string text);
  static JsonError at(std::string text, std::uint64_t line, std::uint64_t column);

  const std::string& text() const { return text_; }
  bool has_position() const { return line_ != 0; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  JsonError without_position() const { return custom(text_); }

  // "text at line L column C", or the text alone when the error has no position.
  std::string message() const override;
  // Error("text", line: L, column: C)
  std::string debug() const override;

 private:
  std::string text_;
  std::uint64_t line_ = 0;
  std::uint64_t column_ = 0;
};

template <class T>
using JsonResult = Result<T, JsonError>;

// The reader's fixed texts.
namespace msg {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace msg

// The data errors, without position (the reader places them).
JsonError invalid_type(std::string_view unexpected, std::string_view expected);
JsonError invalid_value(std::string_view unexpected, std::string_view expected);
JsonError invalid_length(std::size_t length, std::string_view expected);
JsonError missing_field(std::string_view name);
// The member or variant name of the three below is written with its control characters escaped
// as \u00XX (escape_controls of common/utf8.h); a name without any is written as it is.
JsonError duplicate_field(std::string_view name);
JsonError unknown_field(std::string_view name, std::span<const std::string_view> expected);
JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);
// How a found string is described: string "text" (with the debug escapes of the messages).
std::string describe_string(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Numbers and values

// The shortest text that reads back as the same double, in the form the messages and the
// writers use: "1.0", "1000.0", "0.001", "1e300", "1.8446744073709552e19", "-0.0".
std::string format_f64(double value);

class Number {
 public:
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };

  Number() = default;
  static Number from_u64(std::uint64_t v);
  static Number from_i64(std::int64_t v);  // non-negative values become Unsigned
  static Number from_f64(double v);        // v must be finite
  // A number read from text: `raw` is the text as written.
  static Number parsed(Kind kind, std::uint64_t u, std::int64_t i, double f, std::string raw);

  Kind kind() const { return kind_; }
  bool is_unsigned() const { return kind_ == Kind::Unsigned; }
  std::uint64_t as_u64() const { return u_; }  // Unsigned only
  std::int64_t as_i64() const { return i_; }   // Negative only
  double as_f64() const;                       // any kind, converted
  const std::string& raw() const { return raw_; }
  // The written form: decimal integers, floating point as format_f64.
  std::string canonical() const;
  // "integer `5`", "integer `-1`", "floating point `1.0`"
  std::string unexpected() const;

  friend bool operator==(const Number& a, const Number& b);

 private:
  Kind kind_ = Kind::Unsigned;
  std::uint64_t u_ = 0;
  std::int64_t i_ = 0;
  double f_ = 0;
  std::string raw_ = "0";
};

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;  // null
  static Value null();
  static Value boolean(bool b);
  static Value number(Number n);
  static Value u64(std::uint64_t v);
  static Value i64(std::int64_t v);
  static Value f64(double v);  // non-finite values become null, as the writers of the format do
  static Value string(std::string s);
  // Overloads rather than default arguments: `Member` is still incomplete here.
  static Value array();
  static Value array(std::vector<Value> items);
  static Value object();
  static Value object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool as_bool() const { return bool_; }
  const Number& as_number() const { return number_; }
  const std::string& as_string() const { return string_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The member named `key` of an object, or nullptr.
  const Value* find(std::string_view key) const;
  // Appends an element to an array.
  Value& push(Value v);
  // Appends a member to an object (no check for an existing one) and returns *this.
  Value& set(std::string key, Value v);

  // Numbers compare by value within their kind; objects compare as maps (member order aside).
  friend bool operator==(const Value& a, const Value& b);

  // What an "invalid type" message says it found: null, boolean `true`, ..., sequence, map.
  std::string unexpected() const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  Number number_;
  std::string string_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

// ---------------------------------------------------------------------------------------------
// Writers

enum class Order { Declared, Sorted };  // Sorted: member names in byte order at every level

// No white space outside strings, no final line feed.
std::string write_compact(const Value& v, Order order = Order::Declared);
// Two spaces per level, one member or element per line, ": " after names, "[]"/"{}" for empty
// containers, one final line feed.
std::string write_pretty(const Value& v, Order order = Order::Declared);
// Appends `s` as a JSON string: \" \\ \b \t \n \f \r, other controls below 0x20 as \u00xx,
// everything else (solidus, DEL, non-ASCII) unchanged.
void append_string(std::string& out, std::string_view s);

// ---------------------------------------------------------------------------------------------
// The streaming reader

struct Position {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
};

class Reader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view input) : in_(input) {}

  std::size_t offset() const { return pos_; }
  Position position() const;       // of the last byte consumed
  Position peek_position() const;  // of the next byte
  JsonError error(std::string_view text) const;
  JsonError peek_error(std::string_view text) const;
  // Places an error that has no position yet at the last byte consumed.
  JsonError fix(JsonError e) const;

  // Skips white space (space, tab, line feed, carriage return); the next byte, not consumed.
  std::optional<char> peek();
  void eat() { ++pos_; }

  // Scalars (white space first). Another kind of value is an "invalid type" error naming
  // `expected`, placed after that value.
  JsonResult<Number> read_number(std::string_view expected);
  JsonResult<std::string> read_string(std::string_view expected);
  JsonResult<bool> read_bool(std::string_view expected);
  // If the next value is null, consumes it and yields true.
  JsonResult<bool> read_null();
  // The "invalid type" error for the value that follows, consuming a scalar; an opening
  // bracket is not consumed; a byte that begins no value gives "expected value".
  JsonError invalid_type_here(std::string_view expected);

  JsonResult<Value> read_value();
  JsonResult<void> skip_value();

  // Containers, step by step. enter() consumes the opening bracket (checking the depth),
  // leave() undoes the depth count.
  JsonResult<void> enter();
  void leave() { --depth_; }
  // Inside an array: true if an element follows (nothing of it consumed).
  JsonResult<bool> next_element(bool& first);
  // Inside an object: the next member name, or nullopt at the closing brace (not consumed).
  JsonResult<std::optional<std::string>> next_key(bool& first);
  JsonResult<void> colon();
  // Consume the closing bracket; an extra element gives "trailing characters".
  JsonResult<void> end_array();
  JsonResult<void> end_object();
  // Only white space may follow.
  JsonResult<void> finish();

 private:
  // `skipping`: the value is being skipped, whose comma errors read differently.
  JsonResult<bool> next_element_impl(bool& first, bool skipping);
  JsonResult<std::optional<std::string>> next_key_impl(bool& first, bool skipping);
  JsonResult<Number> parse_number(bool negative, bool check_range);
  JsonResult<std::string> parse_string();  // after the opening quote
  JsonResult<void> parse_ident(std::string_view rest);
  JsonResult<void> parse_any(Value* out);
  JsonResult<void> parse_array(Value* out);
  JsonResult<void> parse_object(Value* out);
  JsonResult<std::uint32_t> parse_hex4();

  Position position_of(std::size_t index) const;

  struct LineCache {
    std::size_t index = 0;       // offset counted up to
    std::uint64_t line = 1;      // line at that offset
    std::size_t line_start = 0;  // offset where that line starts
  };

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  mutable LineCache line_cache_;
};

// ---------------------------------------------------------------------------------------------
// Records

template <class T>
struct Tag {};

enum class Unknown { Refuse, Skip };

template <class T, class M>
struct MemberSpec {
  std::string_view name;
  M T::*field;
};

template <class T, class M>
constexpr MemberSpec<T, M> member(std::string_view name, M T::*field) {
  return {name, field};
}

template <class T, class... Ms>
struct RecordSpec {
  using Type = T;
  static constexpr std::size_t size = sizeof...(Ms);
  std::string_view kind;
  Unknown unknown;
  std::tuple<MemberSpec<T, Ms>...> members;
  std::array<std::string_view, sizeof...(Ms)> names;
  std::optional<std::string> (*validate)(const T&) = nullptr;
  bool positional = true;  // the array form [member, ...] is read too

  RecordSpec validated(std::optional<std::string> (*fn)(const T&)) const {
    RecordSpec copy = *this;
    copy.validate = fn;
    return copy;
  }
  // Only the object form is read; an array is the type error ("invalid type: sequence, expected
  // struct X") that any other value which is not an object gets.
  RecordSpec objects_only() const {
    RecordSpec copy = *this;
    copy.positional = false;
    return copy;
  }
};

template <class T, class... Ms>
constexpr RecordSpec<T, Ms...> record(std::string_view kind, Unknown unknown, MemberSpec<T, Ms>... ms) {
  return RecordSpec<T, Ms...>{kind, unknown, std::tuple<MemberSpec<T, Ms>...>(ms...), {ms.name...}, nullptr};
}

// "struct X with N elements" (1: "element").
std::string length_text(std::string_view kind, std::size_t n);

template <class T>
concept HasRecord = requires {
  json_record(Tag<T>{});
};
template <class T>
concept HasJsonRead = requires(Reader& r, T& v) {
  json_read(r, v);
};
template <class T>
concept HasJsonWrite = requires(const T& v) {
  json_write(v);
};

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
constexpr std::string_view uint_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  return "";
}
template <class T>
constexpr bool is_uint = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                         std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

JsonResult<std::uint64_t> read_uint(Reader& r, std::uint64_t max, std::string_view name);
std::string array_kind(std::size_t n);
}  // namespace detail

template <class T>
JsonResult<void> read(Reader& r, T& out);

template <class T, class... Ms>
JsonResult<void> read_record(Reader& r, const RecordSpec<T, Ms...>& spec, T& out);

// Reads a sequence (array) of any length into `out` (cleared first).
template <class T>
JsonResult<void> read_sequence(Reader& r, std::vector<T>& out) {
  out.clear();
  auto peek = r.peek();
  if (!peek) return Err{r.peek_error(msg::kEofValue)};
  if (*peek != '[') return Err{r.invalid_type_here("a sequence")};
  VASK_TRY(r.enter());
  auto visit = [&]() -> JsonResult<void> {
    bool first = true;
    while (true) {
      bool more = VASK_TRY(r.next_element(first));
      if (!more) return ok_void;
      T item{};
      VASK_TRY(read(r, item));
      out.push_back(std::move(item));
    }
  };
  JsonResult<void> ret = visit();
  r.leave();
  JsonResult<void> end = r.end_array();
  if (!ret.ok()) return Err{r.fix(std::move(ret).error())};
  if (!end.ok()) return Err{std::move(end).error()};
  return ok_void;
}

template <class T, std::size_t N>
JsonResult<void> read_fixed_array(Reader& r, std::array<T, N>& out) {
  auto peek = r.peek();
  if (!peek) return Err{r.peek_error(msg::kEofValue)};
  if (*peek != '[') return Err{r.invalid_type_here(detail::array_kind(N))};
  VASK_TRY(r.enter());
  auto visit = [&]() -> JsonResult<void> {
    bool first = true;
    for (std::size_t i = 0; i < N; ++i) {
      bool more = VASK_TRY(r.next_element(first));
      if (!more) return Err{invalid_length(i, detail::array_kind(N))};
      VASK_TRY(read(r, out[i]));
    }
    return ok_void;
  };
  JsonResult<void> ret = visit();
  r.leave();
  JsonResult<void> end = r.end_array();
  if (!ret.ok()) return Err{r.fix(std::move(ret).error())};
  if (!end.ok()) return Err{std::move(end).error()};
  return ok_void;
}

template <class T>
JsonResult<void> read(Reader& r, T& out) {
  if constexpr (detail::is_uint<T>) {
    std::uint64_t v = VASK_TRY(detail::read_uint(r, static_cast<std::uint64_t>(T(~T(0))), detail::uint_name<T>()));
    out = static_cast<T>(v);
    return ok_void;
  } else if constexpr (std::is_same_v<T, bool>) {
    out = VASK_TRY(r.read_bool("a boolean"));
    return ok_void;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = VASK_TRY(r.read_string("a string"));
    return ok_void;
  } else if constexpr (std::is_same_v<T, Value>) {
    out = VASK_TRY(r.read_value());
    return ok_void;
  } else if constexpr (detail::IsOptional<T>::value) {
    bool is_null = VASK_TRY(r.read_null());
    if (is_null) {
      out.reset();
      return ok_void;
    }
    typename T::value_type inner{};
    VASK_TRY(read(r, inner));
    out = std::move(inner);
    return ok_void;
  } else if constexpr (detail::IsVector<T>::value) {
    return read_sequence(r, out);
  } else if constexpr (detail::IsArray<T>::value) {
    return read_fixed_array(r, out);
  } else if constexpr (HasRecord<T>) {
    return read_record(r, json_record(Tag<T>{}), out);
  } else if constexpr (HasJsonRead<T>) {
    return json_read(r, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type: add json_record or json_read");
  }
}

namespace detail {
// Calls fn(index_constant, member_spec) for each member.
template <class Tuple, class Fn, std::size_t... I>
void for_each_member(const Tuple& t, Fn&& fn, std::index_sequence<I...>) {
  (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
}
}  // namespace detail

template <class T, class... Ms>
JsonResult<void> read_record(Reader& r, const RecordSpec<T, Ms...>& spec, T& out) {
  constexpr std::size_t n = sizeof...(Ms);
  using Seq = std::index_sequence_for<Ms...>;
  auto peek = r.peek();
  if (!peek) return Err{r.peek_error(msg::kEofValue)};
  JsonResult<void> ret = ok_void;
  JsonResult<void> end = ok_void;
  if (*peek == '[' && spec.positional) {
    VASK_TRY(r.enter());
    auto visit = [&]() -> JsonResult<void> {
      bool first = true;
      JsonResult<void> status = ok_void;
      detail::for_each_member(
          spec.members,
          [&](auto index, const auto& m) {
            if (!status.ok()) return;
            auto more = r.next_element(first);
            if (!more.ok()) {
              status = Err{std::move(more).error()};
              return;
            }
            if (!more.value()) {
              status = Err{invalid_length(decltype(index)::value, length_text(spec.kind, n))};
              return;
            }
            auto value = read(r, out.*(m.field));
            if (!value.ok()) status = Err{std::move(value).error()};
          },
          Seq{});
      return status;
    };
    ret = visit();
    r.leave();
    end = r.end_array();
  } else if (*peek == '{') {
    VASK_TRY(r.enter());
    auto visit = [&]() -> JsonResult<void> {
      bool first = true;
      std::array<bool, n> seen{};
      while (true) {
        std::optional<std::string> key = VASK_TRY(r.next_key(first));
        if (!key) break;
        std::size_t index = n;
        for (std::size_t i = 0; i < n; ++i) {
          if (spec.names[i] == *key) {
            index = i;
            break;
          }
        }
        if (index == n) {
          if (spec.unknown == Unknown::Refuse) return Err{unknown_field(*key, spec.names)};
          VASK_TRY(r.colon());
          VASK_TRY(r.skip_value());
          continue;
        }
        if (seen[index]) return Err{duplicate_field(spec.names[index])};
        VASK_TRY(r.colon());
        JsonResult<void> status = ok_void;
        detail::for_each_member(
            spec.members,
            [&](auto i, const auto& m) {
              if (decltype(i)::value == index) status = read(r, out.*(m.field));
            },
            Seq{});
        VASK_TRY(std::move(status));
        seen[index] = true;
      }
      JsonResult<void> status = ok_void;
      detail::for_each_member(
          spec.members,
          [&](auto i, const auto& m) {
            if (!status.ok() || seen[decltype(i)::value]) return;
            using M = std::remove_cvref_t<decltype(out.*(m.field))>;
            if constexpr (detail::IsOptional<M>::value) {
              (out.*(m.field)).reset();
            } else {
              status = Err{missing_field(m.name)};
            }
          },
          Seq{});
      return status;
    };
    ret = visit();
    r.leave();
    end = r.end_object();
  } else {
    return Err{r.invalid_type_here(spec.kind)};
  }
  if (!ret.ok()) return Err{r.fix(std::move(ret).error())};
  if (!end.ok()) return Err{std::move(end).error()};
  if (spec.validate != nullptr) {
    if (auto failure = spec.validate(out)) return Err{JsonError::custom(std::move(*failure))};
  }
  return ok_void;
}

// ---------------------------------------------------------------------------------------------
// One-of values written as {"Variant": content} (or, for the reader, a bare "Variant" string).

class VariantAccess {
 public:
  enum class Form { Object, Bare };
  VariantAccess(Reader& r, Form form) : r_(r), form_(form) {}
  Form form() const { return form_; }
  Reader& reader() { return r_; }
  // The content is one value of type T.
  template <class T>
  JsonResult<void> newtype(T& out) {
    if (form_ == Form::Bare) return Err{invalid_type("unit variant", "newtype variant")};
    return read(r_, out);
  }
  // The content is a record (a struct variant); T's record gives its kind text.
  template <class T>
  JsonResult<void> fields(T& out) {
    if (form_ == Form::Bare) return Err{invalid_type("unit variant", "struct variant")};
    return read(r_, out);
  }

 private:
  Reader& r_;
  Form form_;
};

// `on_variant(std::size_t index, VariantAccess&) -> JsonResult<void>` reads the content of the
// variant named names[index].
template <class F>
JsonResult<void> read_one_of(Reader& r, std::span<const std::string_view> names, F&& on_variant) {
  auto lookup = [&](const std::string& name) -> JsonResult<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return Err{r.fix(unknown_variant(name, names))};
  };
  auto peek = r.peek();
  if (!peek) return Err{r.peek_error(msg::kEofValue)};
  if (*peek == '{') {
    VASK_TRY(r.enter());
    auto body = [&]() -> JsonResult<void> {
      std::string name = VASK_TRY(r.read_string("variant identifier"));
      std::size_t index = VASK_TRY(lookup(name));
      VASK_TRY(r.colon());
      VariantAccess access(r, VariantAccess::Form::Object);
      return on_variant(index, access);
    };
    JsonResult<void> ret = body();
    r.leave();
    VASK_TRY(std::move(ret));
    auto close = r.peek();
    if (!close) return Err{r.error(msg::kEofObject)};
    if (*close != '}') return Err{r.error(msg::kExpectedValue)};
    r.eat();
    return ok_void;
  }
  if (*peek == '"') {
    std::string name = VASK_TRY(r.read_string("variant identifier"));
    std::size_t index = VASK_TRY(lookup(name));
    VariantAccess access(r, VariantAccess::Form::Bare);
    return on_variant(index, access);
  }
  return Err{r.peek_error(msg::kExpectedValue)};
}

// ---------------------------------------------------------------------------------------------
// Whole documents and writing

// The whole input is one value of type T; only white space may follow it.
template <class T>
JsonResult<T> from_json(std::string_view text) {
  Reader r(text);
  T value{};
  VASK_TRY(read(r, value));
  VASK_TRY(r.finish());
  return value;
}

// Parses a whole document into a Value (members kept in document order; a repeated member
// name is refused as "duplicate field `x`").
JsonResult<Value> parse(std::string_view text);

// Input held as bytes.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline JsonResult<Value> parse(std::span<const std::uint8_t> bytes) { return parse(as_text(bytes)); }
template <class T>
JsonResult<T> from_json(std::span<const std::uint8_t> bytes) {
  return from_json<T>(as_text(bytes));
}

// A message object whose member `tag` (a string) names its variant and whose other members,
// in any order with the tag among them, are the variant's content. The content is kept as a
// value (repeated names included) for json::from_value of the variant's record, whose errors
// carry no position. `kind` names the whole ("internally tagged enum ServerMessage") in type
// errors; a missing tag is "missing field `type`", an unknown name "unknown variant `x`, ...".
struct Tagged {
  std::size_t variant;
  Value content;
};
JsonResult<Tagged> read_tagged(Reader& r, std::string_view tag, std::string_view kind,
                               std::span<const std::string_view> variants);

template <class T>
Value to_value(const T& v);

// Reads T from an already parsed value; errors carry no position.
template <class T>
JsonResult<T> from_value(const Value& v) {
  std::string text = write_compact(v);
  Reader r(text);
  T value{};
  auto status = read(r, value);
  if (!status.ok()) return Err{status.error().without_position()};
  return value;
}

template <class T>
Value to_value(const T& v) {
  if constexpr (detail::is_uint<T>) {
    return Value::u64(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Value::boolean(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return Value::f64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value::string(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (detail::IsOptional<T>::value) {
    return v ? to_value(*v) : Value::null();
  } else if constexpr (detail::IsVector<T>::value || detail::IsArray<T>::value) {
    Value out = Value::array();
    out.items().reserve(v.size());
    for (const auto& item : v) out.push(to_value(item));
    return out;
  } else if constexpr (HasRecord<T>) {
    const auto spec = json_record(Tag<T>{});
    Value out = Value::object();
    out.members().reserve(spec.size);
    detail::for_each_member(
        spec.members, [&](auto, const auto& m) { out.set(std::string(m.name), to_value(v.*(m.field))); },
        std::make_index_sequence<std::tuple_size_v<decltype(spec.members)>>{});
    return out;
  } else if constexpr (HasJsonWrite<T>) {
    return json_write(v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON writer for this type: add json_record or json_write");
  }
}

template <class T>
std::string to_compact(const T& v, Order order = Order::Declared) {
  if constexpr (std::is_same_v<T, Value>)
    return write_compact(v, order);
  else
    return write_compact(to_value(v), order);
}

template <class T>
std::string to_pretty(const T& v, Order order = Order::Declared) {
  if constexpr (std::is_same_v<T, Value>)
    return write_pretty(v, order);
  else
    return write_pretty(to_value(v), order);
}

// {"Name": content}: the written form of a one-of.
inline Value one_of_value(std::string name, Value content) {
  Value out = Value::object();
  out.set(std::move(name), std::move(content));
  return out;
}

}  // namespace vask::json
