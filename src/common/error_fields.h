// The one way to build an error type (see common/result.h): a table of variant rows, one per
// variant in declaration order, each with the variant's name and message template, and named
// payload fields, each with its display and debug rendering.
//
// A template refers to a field by name ("{operation}") or, for a variant with one unnamed
// payload, by "{0}"; the suffix ":?" selects the debug rendering ("{path:?}"). Debug forms are
// "Name", "Name(payload)" for one unnamed payload and "Name { a: x, b: y }" for named fields.
// A field a template does not mention still appears in the debug form.
//
// A module's error type derives from FieldError, keeps its variant enumeration and picks the
// row of the variant from its table:
//
//   constexpr VariantRow kRows[] = {{"TooLarge", "message exceeds {limit} bytes"}, ...};
//   class ThingError final : public FieldError {
//     ThingError(Kind k, std::vector<Field> f) : FieldError(kRows[index(k)], std::move(f), SourceRule::None) ...
//   };
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vask {

// A 32-byte identifier (Hash32 of common/bytes.h, which includes this header).
using FieldId32 = std::array<std::uint8_t, 32>;

struct Field {
  std::string_view name;  // "0" for the single unnamed payload
  std::string display;
  std::string debug;
};

// A text in debug form: between double quotes, with quotes, backslashes and control characters
// escaped.
std::string debug_quote(std::string_view text);
// A 32-byte identifier in debug form: "[0, 1, ..., 31]".
std::string debug_bytes(const FieldId32& bytes);

Field text_field(std::string_view name, std::string text);
// A text shown as it is in both forms (a fixed name such as a field identifier, or a value whose
// debug form is its text).
Field plain_field(std::string_view name, std::string text);
Field count_field(std::string_view name, std::uint64_t value);
// A path: displayed plain, debug form quoted.
Field path_field(std::string_view name, std::string path);
// An identifier whose display is 64 lowercase hexadecimal digits (debug: the byte list).
Field hex_id_field(std::string_view name, const FieldId32& id);
// An identifier whose display is its debug form, the byte list.
Field list_id_field(std::string_view name, const FieldId32& id);
// Another error: its message and its debug form.
Field error_field(std::string_view name, const Error& error);
// Another error shown by its message in both forms (the launcher's name forms).
Field error_message_field(std::string_view name, const Error& error);

// Fills a template from the fields. An unknown placeholder is a programming error (fatal).
std::string render_template(std::string_view templ, const std::vector<Field>& fields);
// The debug form of a variant with these fields.
std::string render_debug(std::string_view variant, const std::vector<Field>& fields);

// Where an error's cause comes from.
enum class SourceRule : std::uint8_t {
  None,        // no cause
  Held,        // the held error itself
  HeldSource,  // the held error's own cause (transparent wrappers)
  Own,         // a separately kept cause (an I/O error)
};

// The row of one variant in an error type's table.
struct VariantRow {
  std::string_view name;
  std::string_view templ;  // empty: the message is the held error's message (transparent)
};

// An error value built from a variant row, its fields, an optional held error (a wrapped or
// boxed error of another type) and an optional separate cause.
class FieldError : public Error {
 public:
  std::string message() const override;
  std::string debug() const override;
  const Error* source() const override;

  // The variant's identifier ("TooLarge").
  std::string_view variant_name() const { return row_.name; }
  const std::vector<Field>& fields() const { return fields_; }
  // The display text of the named field; empty when the variant has no such field.
  std::string field_text(std::string_view name) const;
  // The wrapped or boxed error, if the variant holds one.
  const ErrorPtr& held() const { return held_; }
  // The separately kept cause, if any.
  const ErrorPtr& own() const { return own_; }

 protected:
  FieldError(const VariantRow& row, std::vector<Field> fields, SourceRule rule, ErrorPtr held = nullptr,
             ErrorPtr own = nullptr);

 private:
  VariantRow row_;
  std::vector<Field> fields_;
  SourceRule rule_;
  ErrorPtr held_;
  ErrorPtr own_;
};

}  // namespace vask
