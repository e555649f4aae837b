// The replay worker as a process: start-up sequence, command line, persistent server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "common/replay_protocol.h"
#include "replay/shape.h"

namespace vask::vask_v4_replay {

// The fields of a request line between TABs; empty fields are kept, a TAB at the very end adds
// none, an empty line gives none.
std::vector<std::string> split_command(const std::string& line);

// A batch field: decimal 1..64 ("stoul" without digits or on overflow, "invalid persistent
// replay batch size" for trailing characters or a value out of range).
uint32_t parse_batch_size(const std::string& field);

// The longest request line, without its line feed. Valid requests hold a few paths; anything
// longer is refused before it is read whole.
inline constexpr size_t kMaxRequestLineBytes = replay_protocol::kMaxRequestLineBytes;

// Reads the next request line (the bytes before the next line feed) into `line`. Returns false
// at end of input or on a read failure, and also when the input ends inside a line: a line
// without its line feed is never served. A line longer than kMaxRequestLineBytes raises
// "invalid persistent replay command" as soon as its first byte over the limit is read.
bool read_request_line(std::istream& input, std::string& line);

// One request of the persistent replay protocol, parsed from its line (a trailing carriage return
// removed). Lines of no known form, and lines holding a control byte other than the field
// separator (NUL or any other byte below 0x20), raise "invalid persistent replay command".
struct Request {
  enum class Kind { Quit, Evict, Run, RunBatch, RunBatchDigest };
  Kind kind = Kind::Quit;
  bool full = false;   // RUN: mode "full"
  uint32_t batch = 0;  // RUNBATCH, RUNBATCHDIGEST
  std::string coefficients;
  std::string output;
  std::string challenges;  // RUNBATCHDIGEST
};
Request parse_request(std::string line);

// An environment value as a signed 32-bit decimal (leading white space and a sign accepted,
// conversion stops at the first non-digit, no digits gives 0).
int32_t parse_environment_integer(const char* text);

// Serves the persistent replay protocol on `input` until QUIT or end of input.
void run_persistent_server(const std::string& model_path, std::istream& input, const ReplayShape& shape);

// The whole program: start-up, then the mode the arguments select. Returns the exit status;
// errors are printed as "error: <message>".
int run_program(const std::vector<std::string>& args, const ReplayShape& shape);

}  // namespace vask::vask_v4_replay
