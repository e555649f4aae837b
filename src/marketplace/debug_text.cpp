/*
 * Builds diagnostic text step by step. The first field opens " { ", later fields add ", ", and
 * finish() closes the braces only if a field was added. For example, fields a=1 and b=2 on "P"
 * give "P { a: 1, b: 2 }".
 */
#include "marketplace/debug_text.h"

namespace vask::marketplace {

std::string debug_bytes(ByteSpan bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += "]";
  return out;
}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view rendered) {
  text_ += has_fields_ ? ", " : " { ";
  has_fields_ = true;
  text_.append(name);
  text_ += ": ";
  text_.append(rendered);
  return *this;
}

DebugStruct& DebugStruct::field(std::string_view name, std::uint64_t value) {
  return field(name, std::string_view(std::to_string(value)));
}

}  // namespace vask::marketplace
