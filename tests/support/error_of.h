// The message of the exception of type E that `f` throws, or "no error" when it returns. Any
// other exception passes through, so the test reports it instead of comparing its text.
#pragma once

#include <string>
#include <utility>

namespace vask::test_support {

template <class E, class F>
std::string error_of(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const E& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace vask::test_support
