/*
 * Turns an error variant's row and its named fields into the message, the debug form and the cause
 * of an error. Each field helper fills one Field with a display text and a debug text.
 * render_template picks one of the two texts for each placeholder, and render_debug lists the
 * debug text of every field. FieldError's constructor checks that the held or own error its rule
 * or empty template relies on is present, so message() and source() use them without checking.
 */
#include "common/error_fields.h"

#include <fmt/format.h>

#include "common/hex.h"

namespace vask {

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// fmt::join prints each byte as a decimal integer, so an id starting 00 ff reads [0, 255, ...].
std::string debug_bytes(const FieldId32& bytes) { return fmt::format("[{}]", fmt::join(bytes, ", ")); }

Field text_field(std::string_view name, std::string text) {
  std::string debug = debug_quote(text);
  return {name, std::move(text), std::move(debug)};
}

Field plain_field(std::string_view name, std::string text) {
  std::string debug = text;
  return {name, std::move(text), std::move(debug)};
}

Field count_field(std::string_view name, std::uint64_t value) {
  std::string text = fmt::format("{}", value);
  return {name, text, text};
}

Field path_field(std::string_view name, std::string path) {
  std::string debug = debug_quote(path);
  return {name, std::move(path), std::move(debug)};
}

Field hex_id_field(std::string_view name, const FieldId32& id) { return {name, to_hex(id), debug_bytes(id)}; }

Field list_id_field(std::string_view name, const FieldId32& id) {
  std::string list = debug_bytes(id);
  return {name, list, list};
}

Field error_field(std::string_view name, const Error& error) { return {name, error.message(), error.debug()}; }

Field error_message_field(std::string_view name, const Error& error) {
  std::string text = error.message();
  return {name, text, text};
}

// "{{" and "}}" in a template are literal braces ("[a-z]{{1,32}}").
std::string render_template(std::string_view templ, const std::vector<Field>& fields) {
  std::string out;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != '{') {
      // "}}" is a literal closing brace (a lone one is kept as it is).
      if (templ[i] == '}' && i + 1 < templ.size() && templ[i + 1] == '}') ++i;
      out += templ[i];
      continue;
    }
    if (i + 1 < templ.size() && templ[i + 1] == '{') {  // "{{": a literal opening brace
      out += '{';
      ++i;
      continue;
    }
    // A placeholder runs to the first closing brace after it, so "{a{b}" names the field "a{b".
    // With no closing brace at all, the template is a programming error and the process ends.
    std::size_t close = templ.find('}', i);
    if (close == std::string_view::npos) fatal(fmt::format("unclosed placeholder in error template: {}", templ));
    std::string_view ref = templ.substr(i + 1, close - i - 1);
    // A trailing ":?" selects the debug text: "{path:?}" looks up "path" and inserts its quoted
    // form.
    bool debug = ref.size() >= 2 && ref.substr(ref.size() - 2) == ":?";
    if (debug) ref.remove_suffix(2);
    const Field* found = nullptr;
    // The loop does not stop at a match, so of two fields with one name the last is used.
    for (const auto& f : fields)
      if (f.name == ref) found = &f;
    if (found == nullptr) fatal(fmt::format("error template refers to a missing field: {}", templ));
    out += debug ? found->debug : found->display;
    // Jumps to the closing brace; the loop's increment then steps past it.
    i = close;
  }
  return out;
}

std::string render_debug(std::string_view variant, const std::vector<Field>& fields) {
  if (fields.empty()) return std::string(variant);
  // A lone field named "0" is the unnamed payload, shown in parentheses: a text field "x" gives
  // Name("x").
  if (fields.size() == 1 && fields[0].name == "0") return fmt::format("{}({})", variant, fields[0].debug);
  std::string out = fmt::format("{} {{ ", variant);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}: {}", fields[i].name, fields[i].debug);
  }
  return out + " }";
}

FieldError::FieldError(const VariantRow& row, std::vector<Field> fields, SourceRule rule, ErrorPtr held, ErrorPtr own)
    : row_(row), fields_(std::move(fields)), rule_(rule), held_(std::move(held)), own_(std::move(own)) {
  // An empty template takes its message from the held error, so such a variant needs one whatever
  // its rule. Failing here ends the process at construction instead of dereferencing a null
  // pointer later in message() or source().
  if ((rule_ == SourceRule::Held || rule_ == SourceRule::HeldSource || row_.templ.empty()) && !held_)
    fatal(fmt::format("error variant {} needs its held error", row_.name));
  if (rule_ == SourceRule::Own && !own_) fatal(fmt::format("error variant {} needs its cause", row_.name));
}

std::string FieldError::message() const {
  if (row_.templ.empty()) return held_->message();
  return render_template(row_.templ, fields_);
}

std::string FieldError::field_text(std::string_view name) const {
  // Returns the first field of that name, whereas render_template uses the last.
  for (const auto& f : fields_)
    if (f.name == name) return f.display;
  return {};
}

std::string FieldError::debug() const { return render_debug(row_.name, fields_); }

const Error* FieldError::source() const {
  switch (rule_) {
    case SourceRule::None: return nullptr;
    case SourceRule::Held: return held_.get();
    case SourceRule::HeldSource: return held_->source();
    case SourceRule::Own: return own_.get();
  }
  // Reached only for a value outside the enumeration.
  return nullptr;
}

}  // namespace vask
