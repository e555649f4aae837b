// Table-driven error vocabularies on the common error helper (common/error_fields.h).
//
// Many consensus error types are pure vocabulary: an enumeration of variants, each carrying
// nothing, one other error (which is then the source), one text, or one or two named numbers,
// with one fixed message per variant. VocabularyError<Traits> is such a type: a FieldError whose
// row comes from a table of VariantSpec rows, one per variant in declaration order, each giving
// the common VariantRow (name and message template) and what the variant carries.
//
// Templates refer to the carried error's message or the carried text as "{0}" and to numbers by
// their field names ("{required}"). Debug forms: "Name", "Name(inner debug)", "Name(\"text\")",
// "Name { a: 1, b: 2 }" (numbers in declaration order).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error_fields.h"

namespace vask::consensus {

enum class Carry : std::uint8_t { Nothing, Error, Text, Numbers };

struct VariantSpec {
  VariantRow row;
  Carry carry;
  // For Carry::Error: whether an error value is of the carried type.
  bool (*accepts)(const Error&) = nullptr;
  // For Carry::Numbers: the field names in declaration order (one or two; the second may be empty).
  std::string_view field0 = {};
  std::string_view field1 = {};
};

template <class T>
bool carries_type(const Error& e) {
  if constexpr (std::is_same_v<T, Error>) {
    return true;
  } else {
    return dynamic_cast<const T*>(&e) != nullptr;
  }
}

namespace vocabulary_detail {
// The spec of `variant`, checked to exist and to carry `carry` (fatal otherwise).
const VariantSpec& checked_spec(std::span<const VariantSpec> specs, std::string_view type_name, std::size_t variant,
                                Carry carry);
// The fields of a variant carrying an error (checked against the spec), a text or numbers.
std::vector<Field> carried_error_fields(const VariantSpec& spec, std::string_view type_name, std::size_t variant,
                                        const ErrorPtr& carried);
std::vector<Field> number_fields(const VariantSpec& spec, std::uint64_t n0, std::uint64_t n1);
}  // namespace vocabulary_detail

// Traits: `using Kind = <enum class>;`, `static constexpr std::string_view kTypeName`,
// `static std::span<const VariantSpec> specs();` (one row per Kind value, in order).
template <class Traits>
class VocabularyError final : public FieldError {
 public:
  using Kind = typename Traits::Kind;

  // A variant that carries nothing.
  explicit VocabularyError(Kind kind) : FieldError(spec(kind, Carry::Nothing).row, {}, SourceRule::None), kind_(kind) {}
  // A variant that carries an error.
  template <class E, std::enable_if_t<std::is_base_of_v<Error, std::decay_t<E>>, int> = 0>
  VocabularyError(Kind kind, E&& carried)
      : VocabularyError(kind, ErrorPtr(std::make_shared<const std::decay_t<E>>(std::forward<E>(carried)))) {}
  VocabularyError(Kind kind, ErrorPtr carried)
      : FieldError(spec(kind, Carry::Error).row,
                   vocabulary_detail::carried_error_fields(spec(kind, Carry::Error), Traits::kTypeName,
                                                           static_cast<std::size_t>(kind), carried),
                   SourceRule::Held, carried),
        kind_(kind) {}
  // A variant that carries a text.
  VocabularyError(Kind kind, std::string text)
      : FieldError(spec(kind, Carry::Text).row, {text_field("0", text)}, SourceRule::None),
        kind_(kind),
        text_(std::move(text)) {}
  // A variant that carries numbers, in declaration order.
  VocabularyError(Kind kind, std::uint64_t n0, std::uint64_t n1 = 0)
      : FieldError(spec(kind, Carry::Numbers).row, vocabulary_detail::number_fields(spec(kind, Carry::Numbers), n0, n1),
                   SourceRule::None),
        kind_(kind),
        n0_(n0),
        n1_(n1) {}

  Kind kind() const { return kind_; }
  const ErrorPtr& carried() const { return held(); }
  const std::string& text() const { return text_; }
  std::uint64_t number(int i) const { return i == 0 ? n0_ : n1_; }

  static std::size_t variant_count() { return Traits::specs().size(); }

 private:
  static const VariantSpec& spec(Kind kind, Carry carry) {
    return vocabulary_detail::checked_spec(Traits::specs(), Traits::kTypeName, static_cast<std::size_t>(kind), carry);
  }

  Kind kind_;
  std::string text_;
  std::uint64_t n0_ = 0;
  std::uint64_t n1_ = 0;
};

}  // namespace vask::consensus
