#include "common/error.h"

#include <cstdio>
#include <cstdlib>

#include "common/result.h"

namespace vask {

std::string format_chain(const Error& error, std::string_view separator) {
  std::string out = error.message();
  for (const Error* e = error.source(); e != nullptr; e = e->source()) {
    out.append(separator);
    out.append(e->message());
  }
  return out;
}

std::string format_report(const Error& error) {
  std::string out = "Error: " + error.message();
  const Error* e = error.source();
  if (e != nullptr) {
    out += "\n\nCaused by:";
    int i = 0;
    for (; e != nullptr; e = e->source(), ++i) {
      out += "\n    " + std::to_string(i) + ": " + e->message();
    }
  }
  return out;
}

void fatal(std::string_view message) noexcept {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void fatal_result_access(const char* what) noexcept { fatal(what); }

}  // namespace vask
