// The replay worker's failures: a runtime error whose message is the fixed step text, and for
// CUDA failures ": " and the runtime's error text. The program prints "error: " and the message.
#pragma once

#include <stdexcept>
#include <string>

namespace vask::vask_v4_replay {

class ReplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw ReplayError(message); }

}  // namespace vask::vask_v4_replay
