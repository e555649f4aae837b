// Runs a program where a kill of its own process group does not reach it (test target):
//   vask_leave_group PROGRAM [ARGS...]
// moves itself into its parent's process group and then runs PROGRAM in its place (same process
// id). It stands in for a child that a kill of its group does not end, as a process stuck in
// the kernel (a hung driver call) is not ended until the call returns.
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: vask_leave_group PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  if (::setpgid(0, ::getpgid(::getppid())) != 0) {
    std::perror("vask_leave_group: setpgid");
    return 1;
  }
  ::execv(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
