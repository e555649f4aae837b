// A pipe between a test and a program it starts as the program's standard output: the test can
// fill it, so that the program's blocking writes wait, read it when it chooses, or close its
// reading end, so that the program's writes fail.
#pragma once

#include <string>

namespace vask::test_support {

// The filler fill() writes; the program's own bytes are the others.
inline constexpr char kPipeFiller = '#';

class TestPipe {
 public:
  // Both ends close on exec: a child gets the writing end only as the descriptor it is given.
  TestPipe();
  ~TestPipe();
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;

  int read_end() const { return read_; }
  int write_end() const { return write_; }

  // Shrinks the pipe to one page and fills it up with kPipeFiller through an opening of its own
  // that does not block, so that the writing end, as a program holds it, stays blocking. True when
  // the pipe holds all it can (FIONREAD).
  bool fill();
  // What the pipe holds now, read without waiting.
  std::string read_available();
  void close_read();
  void close_write();

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace vask::test_support
