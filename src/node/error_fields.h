// The building blocks of the node library's error types: named payload fields, each with its
// display and debug rendering, and message templates that refer to them.
//
// A template refers to a field by name ("{operation}") or, for a variant with one unnamed
// payload, by "{0}"; the suffix ":?" selects the debug rendering ("{path:?}"). Debug forms are
// "Name", "Name(payload)" for one unnamed payload and "Name { a: x, b: y }" for named fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error.h"

namespace vask::node {

struct Field {
  std::string_view name;  // "0" for the single unnamed payload
  std::string display;
  std::string debug;
};

// A text in debug form: between double quotes, with quotes, backslashes and control characters
// escaped.
std::string debug_quote(std::string_view text);
// A 32-byte identifier in debug form: "[0, 1, ..., 31]".
std::string debug_bytes(const Hash32& bytes);

Field text_field(std::string_view name, std::string text);
Field count_field(std::string_view name, std::uint64_t value);
// A path: displayed plain, debug form quoted.
Field path_field(std::string_view name, std::string path);
// An identifier whose display is 64 lowercase hexadecimal digits (debug: the byte list).
Field hex_id_field(std::string_view name, const Hash32& id);
// An identifier whose display is its debug form, the byte list.
Field list_id_field(std::string_view name, const Hash32& id);
// Another error: its message and its debug form.
Field error_field(std::string_view name, const Error& error);

// Fills a template from the fields. An unknown placeholder is a programming error (fatal).
std::string render_template(std::string_view templ, const std::vector<Field>& fields);
// The debug form of a variant with these fields.
std::string render_debug(std::string_view variant, const std::vector<Field>& fields);

// An operating-system input/output error, kept as the errno value.
class IoError final : public Error {
 public:
  explicit IoError(int sys_errno) : errno_(sys_errno) {}
  int sys_errno() const { return errno_; }
  // The system's own text and the code: "No such file or directory (os error 2)".
  std::string message() const override;
  // Os { code: 2, message: "No such file or directory" }
  std::string debug() const override;

 private:
  int errno_;
};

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

  const std::vector<Field>& fields() const { return fields_; }
  // The wrapped or boxed error, if the variant holds one.
  const ErrorPtr& held() const { return held_; }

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

}  // namespace vask::node
