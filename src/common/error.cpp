#include "common/error.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/descriptor_output.h"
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
  const Error* first = error.source();
  if (first == nullptr) return out;
  out += "\n\nCaused by:";
  // Causes are numbered only when there are two or more; a cause's further lines start under the
  // first character of its first line.
  const bool numbered = first->source() != nullptr;
  int i = 0;
  for (const Error* e = first; e != nullptr; e = e->source(), ++i) {
    const std::string lead = numbered ? "    " + std::to_string(i) + ": " : std::string("    ");
    const std::string under(lead.size(), ' ');
    out += '\n';
    out += lead;
    for (char c : e->message()) {
      out += c;
      if (c == '\n') out += under;
    }
  }
  return out;
}

void fatal(std::string_view message) noexcept {
  // Written whole, and waited for where standard error was left non-blocking: stdio's unbuffered
  // standard error would drop the message there, the last words of the program. The line goes
  // out in one write, so that on a standard error shared with another program (the miner and its
  // worker) no other line lands inside it; it is put together on the stack, since the invariant
  // broken may be the heap's. A message too long for one pipe write goes in pieces all the same.
  static constexpr std::string_view kLead = "fatal: ";
  char line[PIPE_BUF];
  if (kLead.size() + message.size() + 1 <= sizeof line) {
    std::memcpy(line, kLead.data(), kLead.size());
    std::memcpy(line + kLead.size(), message.data(), message.size());
    line[kLead.size() + message.size()] = '\n';
    (void)write_all(STDERR_FILENO, std::string_view(line, kLead.size() + message.size() + 1));
  } else {
    (void)write_all(STDERR_FILENO, kLead);
    (void)write_all(STDERR_FILENO, message);
    (void)write_all(STDERR_FILENO, "\n");
  }
  std::abort();
}

void fatal_result_access(const char* what) noexcept { fatal(what); }

}  // namespace vask
