// vask-launch: the shipped launcher, with the compiled beacon identity, relays and curl.
#include <unistd.h>

#include <string>
#include <vector>

#include "common/descriptor_output.h"
#include "common/process.h"
#include "launch/cli.h"

int main(int argc, char** argv) {
  vask::open_missing_standard_descriptors();
  vask::reset_inherited_signals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Written with write(2): a failed write is seen with its cause, and exit writes nothing again.
  vask::DescriptorStream out(STDOUT_FILENO);
  vask::DescriptorStream err(STDERR_FILENO);
  return vask::launch::run(args, vask::launch::LaunchConfig{}, out, err);
}
