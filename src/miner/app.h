// The miner program: parses the command line, applies the launch gate, runs the subcommand and
// reports a failure. The shipped main and the test flavour are thin shells over run().
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "miner/command.h"
#include "miner/command_error.h"
#include "miner/config.h"
#include "miner/gpu_backend.h"

namespace vask::miner {

// Runs the program on its arguments (without the program name). Returns the exit status:
// 0 success, help or version; 1 a failed command (its report on `err`), a failed write of
// standard output included; 2 a usage error. The pool command writes through a PoolOutput over
// `out` and `err` (their descriptors, when they are DescriptorStreams).
int run(std::span<const std::string> args, const MinerConfig& config, std::ostream& out, std::ostream& err);

// Parses the command line into a Command; help, version and usage errors are written here and
// give their exit status instead (0, 1 for a help or version that standard output did not
// take, or 2 for a usage error).
std::variant<Command, int> parse_command_line(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// Runs one parsed command other than pool (run() runs that one with its output writer): the
// launch gate first for every subcommand but network-info, mainnet-launch-info and devices.
CommandResult<void> dispatch(Command command, const MinerConfig& config, std::ostream& out);

// The network-info document: one line of compact JSON and a line feed.
CommandResult<std::string> network_info_document(const MinerConfig& config);

// The devices listing for a library: the library line, then a line per device or the
// no-devices line.
std::string device_listing(std::string_view backend, std::string_view library_path,
                           const std::vector<CudaDevice>& devices);

}  // namespace vask::miner
