/*
 * Holds the out-of-line checks that every VocabularyError constructor runs, so a variant built
 * with the wrong kind of carried value ends the program instead of producing a malformed error.
 */
#include "consensus/errors_vocabulary.h"

#include <fmt/format.h>

namespace vask::consensus::vocabulary_detail {
namespace {

[[noreturn]] void wrong_carry(std::string_view type_name, std::size_t variant) {
  fatal(fmt::format("{} variant {} built with the wrong carried value", type_name, variant));
}

}  // namespace

const VariantSpec& checked_spec(std::span<const VariantSpec> specs, std::string_view type_name, std::size_t variant,
                                Carry carry) {
  // Both an index past the table and a carry mismatch are rejected, e.g. calling the
  // nothing-carrying constructor for a Carry::Error row.
  if (variant >= specs.size() || specs[variant].carry != carry) wrong_carry(type_name, variant);
  return specs[variant];
}

std::vector<Field> carried_error_fields(const VariantSpec& spec, std::string_view type_name, std::size_t variant,
                                        const ErrorPtr& carried) {
  if (!carried || !spec.accepts(*carried)) wrong_carry(type_name, variant);
  return {error_field("0", *carried)};
}

std::vector<Field> number_fields(const VariantSpec& spec, std::uint64_t n0, std::uint64_t n1) {
  std::vector<Field> fields{count_field(spec.field0, n0)};
  // The second number becomes a field only when the row names one, so one-number variants drop n1.
  if (!spec.field1.empty()) fields.push_back(count_field(spec.field1, n1));
  return fields;
}

}  // namespace vask::consensus::vocabulary_detail
