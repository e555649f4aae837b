// The prover's report lines with their durations (six-decimal seconds) replaced by "T", so tests
// can compare whole reports whatever the timings were.
#pragma once

#include <cctype>
#include <string>

namespace vask::prover::testing {

inline std::string lines_of(const std::string& report) {
  std::string out;
  for (std::size_t i = 0; i < report.size();) {
    out += report[i];
    std::size_t j = i + 1;
    if (report[i] == '=') {
      while (j < report.size() && std::isdigit(static_cast<unsigned char>(report[j]))) ++j;
      const std::size_t dot = j;
      std::size_t k = dot + 1;
      while (k < report.size() && std::isdigit(static_cast<unsigned char>(report[k]))) ++k;
      if (dot > i + 1 && dot < report.size() && report[dot] == '.' && k - dot - 1 == 6) {
        out += 'T';
        j = k;
      } else {
        j = i + 1;
      }
    }
    i = j;
  }
  return out;
}

}  // namespace vask::prover::testing
