// Runs a program to its end: arguments, extra environment and standard input given, standard
// output and error collected.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vask::test_support {

struct ProcessResult {
  int status = -1;  // the exit status; -1 when the program did not exit (a signal)
  std::string out;
  std::string err;
};

// `program` is a path, or a name looked up in PATH. `env` adds to (or replaces in) the test's own
// environment.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}, const std::string& input = "");

}  // namespace vask::test_support
