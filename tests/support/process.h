// The one child-process runner of the tests: a program started with its arguments, extra
// environment, standard input, signal dispositions, user, file-size and descriptor limits given,
// its standard output and error collected in files. `Child` keeps the program live (a test can signal it and
// read what it wrote so far);
// `run_process` runs it to its end.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vask::test_support {

struct ProcessResult {
  int status = -1;  // the exit status; -1 when the program did not exit (a signal)
  int signal = 0;   // the signal that ended the program, 0 when it exited
  std::string out;
  std::string err;
};

// A user and group to run a child as.
struct ChildUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct ChildOptions {
  // Added to (or replacing in) the test's own environment.
  std::map<std::string, std::string> env;
  std::string input;
  // Signals the child starts with ignored, as a parent may leave them.
  std::vector<int> ignored_signals;
  // The fields below have initializers, so designated initializers that name only the ones
  // above stay complete.
  // Signals the child starts with at their default action and unblocked, whatever the test
  // itself inherited.
  std::vector<int> default_signals{};
  // The user and group the child drops to (supplementary groups cleared) before it starts the
  // program; only a test running as root can set one. A child that cannot drop exits 126.
  std::optional<ChildUser> user{};
  // The child's file-size limit (RLIMIT_FSIZE, soft and hard), in bytes.
  std::optional<rlim_t> file_size_limit{};
  // The child's descriptor limit (RLIMIT_NOFILE, soft and hard). The program then starts with
  // its descriptors 0-2 only, as a service manager starts one, whatever the test holds open.
  std::optional<rlim_t> descriptor_limit{};
  // A descriptor of the test's that the child gets as its standard output instead of the file
  // that out() reads (a pipe, /dev/full).
  std::optional<int> out_fd{};
  // The same for its standard error and the file that err() reads.
  std::optional<int> err_fd{};
  // The same for its standard input, instead of a file holding `input` (a pipe the test writes
  // requests into and keeps open).
  std::optional<int> in_fd{};
};

// How long past its own bound a program (or a call) may take to stop in a test: far above the
// stop's own work (a poll slice, the worker's QUIT) on a loaded machine under the sanitizers,
// and below every time-out a held program could be waiting out instead.
inline constexpr std::chrono::seconds kStopBound{10};

class Child {
 public:
  // `program` is a path, or a name looked up in PATH. A program that cannot be started exits 127.
  Child(const std::string& program, const std::vector<std::string>& args, const ChildOptions& options = {});
  // A child still running is killed and reaped.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end (once; later calls return the same result).
  const ProcessResult& wait();
  // Whether the program has ended, or ends within `limit`; it stays to be reaped by wait().
  bool ended_within(std::chrono::milliseconds limit) const;
  // What the program has written so far.
  std::string out() const;
  std::string err() const;

 private:
  TempDir dir_{"vask-child"};
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  bool waited_ = false;
  ProcessResult result_;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {}, const std::string& input = "");

// The program run to its end with its standard output on the file at `output` (such as
// /dev/full, where every write fails); the result's `out` is empty.
ProcessResult run_process_writing_to(const std::string& output, const std::string& program,
                                     const std::vector<std::string>& args);

enum class StandardStream { Out, Err };

// The program run to its end with its standard output (or error) a pipe that is full and
// non-blocking when the program first writes to it (the flag belongs to the pipe's open file, so
// another program sharing the pipe may have set it): the pipe is read only once the program waits
// for it in poll, or has ended. The result's `out` (or `err`) is what the program wrote there.
// A program that neither waits in poll nor ends within 60 s (one that retries the write at
// once, again and again) fails the test: the helper throws, naming the program.
ProcessResult run_process_writing_to_a_stalled_pipe(const std::string& program, const std::vector<std::string>& args,
                                                    StandardStream stalled = StandardStream::Out,
                                                    ChildOptions options = {});

}  // namespace vask::test_support
