// Builders for the diagnostic text forms of plain records: "Name { field: value, ... }", byte
// lists as "[1, 2, 3]". Used by the marketplace records and the chain records built on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace vask::marketplace {

// "[b0, b1, ...]" in decimal; "[]" for an empty list.
std::string debug_bytes(ByteSpan bytes);

// "[a, b]" from the diagnostic forms of a list's records.
template <class List>
std::string debug_list(const List& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += item.debug();
  }
  return out + "]";
}

// Accumulates "Name { a: 1, b: [..] }"; a record without fields renders as "Name".
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : text_(name) {}
  DebugStruct& field(std::string_view name, std::string_view rendered);
  DebugStruct& field(std::string_view name, std::uint64_t value);
  DebugStruct& field(std::string_view name, ByteSpan bytes) { return field(name, debug_bytes(bytes)); }
  std::string finish() const { return has_fields_ ? text_ + " }" : text_; }

 private:
  std::string text_;
  bool has_fields_ = false;
};

}  // namespace vask::marketplace
