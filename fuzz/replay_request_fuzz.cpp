// The replay worker's request reader and parser on arbitrary input: every line is either refused
// with the worker's own error or parsed into a request whose fields hold no line break, no TAB and
// no other control byte (a path cut short or split by one would name another file).
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "replay/errors.h"
#include "replay/program.h"

namespace {

bool clean(const std::string& field) {
  for (const char c : field) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vask::vask_v4_replay;
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  for (;;) {
    try {
      if (!read_request_line(input, line)) return 0;
    } catch (const ReplayError&) {
      return 0;  // an over-long line ends the session
    }
    if (line.size() > kMaxRequestLineBytes) std::abort();
    try {
      const Request r = parse_request(line);
      if (!clean(r.coefficients) || !clean(r.output) || !clean(r.challenges)) std::abort();
      const bool batch = r.kind == Request::Kind::RunBatch || r.kind == Request::Kind::RunBatchDigest;
      if (batch != (r.batch != 0) || r.batch > 64) std::abort();
      const bool paths = r.kind != Request::Kind::Quit && r.kind != Request::Kind::Evict;
      if (paths == (r.coefficients.empty() || r.output.empty())) std::abort();
      if ((r.kind == Request::Kind::RunBatchDigest) == r.challenges.empty()) std::abort();
    } catch (const ReplayError&) {}
  }
}
