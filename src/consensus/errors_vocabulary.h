// Table-driven error vocabularies.
//
// Many consensus error types are pure vocabulary: an enumeration of variants, each carrying
// nothing, one other error (which is then the source), one text, or one or two named numbers,
// with one fixed message per variant. VocabularyError<Traits> implements the message, the debug
// form and the source of such a type from a table of VariantSpec rows, one per variant in
// declaration order.
//
// Message placeholders "{}" take, in order: the carried error's message, the carried text, or
// the numbers in the row's display order. Debug forms: "Name", "Name(inner debug)",
// "Name(\"text\")", "Name { a: 1, b: 2 }" (numbers in declaration order).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.h"

namespace vask::consensus {

enum class Carry : std::uint8_t { Nothing, Error, Text, Numbers };

struct VariantSpec {
  std::string_view name;
  Carry carry;
  std::string_view message;
  // For Carry::Error: whether an error value is of the carried type.
  bool (*accepts)(const Error&) = nullptr;
  // For Carry::Numbers: the field names in declaration order (one or two; the second may be empty).
  std::string_view field0 = {};
  std::string_view field1 = {};
  // For two numbers: true when the message shows field1 before field0.
  bool second_shown_first = false;
};

template <class T>
bool carries_type(const Error& e) {
  return dynamic_cast<const T*>(&e) != nullptr;
}

namespace vocabulary_detail {
std::string format_message(const VariantSpec& spec, const Error* carried, std::string_view text, std::uint64_t n0,
                           std::uint64_t n1);
std::string format_debug(const VariantSpec& spec, const Error* carried, std::string_view text, std::uint64_t n0,
                         std::uint64_t n1);
[[noreturn]] void wrong_carry(std::string_view type_name, std::size_t variant);
}  // namespace vocabulary_detail

// Traits: `using Kind = <enum class>;`, `static constexpr std::string_view kTypeName`,
// `static std::span<const VariantSpec> specs();` (one row per Kind value, in order).
template <class Traits>
class VocabularyError final : public Error {
 public:
  using Kind = typename Traits::Kind;

  // A variant that carries nothing.
  explicit VocabularyError(Kind kind) : kind_(kind) { expect(Carry::Nothing); }
  // A variant that carries an error.
  template <class E, std::enable_if_t<std::is_base_of_v<Error, std::decay_t<E>>, int> = 0>
  VocabularyError(Kind kind, E&& carried)
      : VocabularyError(kind, ErrorPtr(std::make_shared<const std::decay_t<E>>(std::forward<E>(carried)))) {}
  VocabularyError(Kind kind, ErrorPtr carried) : kind_(kind), carried_(std::move(carried)) {
    expect(Carry::Error);
    if (!carried_ || !spec().accepts(*carried_))
      vocabulary_detail::wrong_carry(Traits::kTypeName, static_cast<std::size_t>(kind_));
  }
  // A variant that carries a text.
  VocabularyError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) { expect(Carry::Text); }
  // A variant that carries numbers, in declaration order.
  VocabularyError(Kind kind, std::uint64_t n0, std::uint64_t n1 = 0) : kind_(kind), n0_(n0), n1_(n1) {
    expect(Carry::Numbers);
  }

  Kind kind() const { return kind_; }
  const ErrorPtr& carried() const { return carried_; }
  const std::string& text() const { return text_; }
  std::uint64_t number(int i) const { return i == 0 ? n0_ : n1_; }

  std::string message() const override {
    return vocabulary_detail::format_message(spec(), carried_.get(), text_, n0_, n1_);
  }
  std::string debug() const override {
    return vocabulary_detail::format_debug(spec(), carried_.get(), text_, n0_, n1_);
  }
  const Error* source() const override { return carried_.get(); }

  static std::size_t variant_count() { return Traits::specs().size(); }

 private:
  const VariantSpec& spec() const { return Traits::specs()[static_cast<std::size_t>(kind_)]; }
  void expect(Carry c) const {
    if (static_cast<std::size_t>(kind_) >= Traits::specs().size() || spec().carry != c)
      vocabulary_detail::wrong_carry(Traits::kTypeName, static_cast<std::size_t>(kind_));
  }

  Kind kind_;
  ErrorPtr carried_;
  std::string text_;
  std::uint64_t n0_ = 0;
  std::uint64_t n1_ = 0;
};

}  // namespace vask::consensus
