#include "consensus/errors_vocabulary.h"

#include <fmt/format.h>

namespace vask::consensus::vocabulary_detail {
namespace {

// Replaces each "{}" in order with the next argument.
std::string fill(std::string_view message, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '{' && i + 1 < message.size() && message[i + 1] == '}' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += message[i];
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string format_message(const VariantSpec& spec, const Error* carried, std::string_view text, std::uint64_t n0,
                           std::uint64_t n1) {
  switch (spec.carry) {
    case Carry::Nothing:
      return std::string(spec.message);
    case Carry::Error:
      return fill(spec.message, {carried ? carried->message() : std::string()});
    case Carry::Text:
      return fill(spec.message, {text});
    case Carry::Numbers: {
      const std::string a = fmt::format("{}", n0), b = fmt::format("{}", n1);
      if (spec.field1.empty()) return fill(spec.message, {a});
      return spec.second_shown_first ? fill(spec.message, {b, a}) : fill(spec.message, {a, b});
    }
  }
  return {};
}

std::string format_debug(const VariantSpec& spec, const Error* carried, std::string_view text, std::uint64_t n0,
                         std::uint64_t n1) {
  switch (spec.carry) {
    case Carry::Nothing:
      return std::string(spec.name);
    case Carry::Error:
      return fmt::format("{}({})", spec.name, carried ? carried->debug() : std::string());
    case Carry::Text:
      return fmt::format("{}({})", spec.name, quoted(text));
    case Carry::Numbers:
      if (spec.field1.empty()) return fmt::format("{} {{ {}: {} }}", spec.name, spec.field0, n0);
      return fmt::format("{} {{ {}: {}, {}: {} }}", spec.name, spec.field0, n0, spec.field1, n1);
  }
  return {};
}

void wrong_carry(std::string_view type_name, std::size_t variant) {
  fatal(fmt::format("{} variant {} built with the wrong carried value", type_name, variant));
}

}  // namespace vask::consensus::vocabulary_detail
