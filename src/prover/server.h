// The persistent proof server: start-up costs paid once (resident weight banks, page-locked trace
// staging), then one proof job per request line read from standard input, answered on standard
// output. The server ends at end of input, at "QUIT", or at its first error of any kind; there is
// no error reply, the client starts a new process.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "consensus/v4_shape.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/task.h"
#include "prover/cli.h"
#include "prover/errors.h"
#include "prover/job.h"
#include "prover/job_inputs.h"
#include "prover/prepared.h"

namespace vask::prover {

inline constexpr std::string_view kReadyLine = "VASK_V4_PROOF_READY";
inline constexpr std::string_view kDoneLine = "VASK_V4_PROOF_DONE";
inline constexpr std::string_view kQuitRequest = "QUIT";
inline constexpr std::string_view kRunRequest = "RUN";
inline constexpr char kRequestFieldSeparator = '\t';
// A valid request is four paths; a longer line is refused once its first byte over the limit
// arrives, so a client cannot make the server hold an unbounded line.
inline constexpr std::size_t kMaxRequestLineBytes = std::size_t{64} << 10;
// The read buffer of standard input.
inline constexpr std::size_t kRequestReadBufferBytes = 8192;

// The three weight banks copied to device memory once for all jobs.
using ResidentBanks = std::array<gpu::prove::DeviceBuffer<std::uint8_t>, kBankCount>;

// ---- request lines ----

// A stream buffer over a file descriptor (standard input) that reports a failed read as
// std::system_error instead of ending the input quietly, so a read error is never taken for end
// of input.
class FdReadBuffer final : public std::streambuf {
 public:
  explicit FdReadBuffer(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override;

 private:
  int fd_;
  std::array<char, kRequestReadBufferBytes> buffer_{};
};

// Reads request lines: the bytes up to the next line feed, without it and without one carriage
// return just before it. Input that ends inside a line ends as at end of input: that line is
// never served.
class RequestLineReader {
 public:
  explicit RequestLineReader(std::istream& in) : in_(in) {}
  // The next line, or nullopt at end of input. A line over kMaxRequestLineBytes (counted before
  // the line feed) gives "invalid persistent proof command"; a read error or a line that is not
  // UTF-8 gives the read error.
  ProverResult<std::optional<std::string>> next();

 private:
  std::istream& in_;
};

struct Quit {};
using Request = std::variant<Quit, JobOperands>;
// One line as the reader gave it: a further trailing carriage return dropped, then exactly
// "QUIT", or "RUN" and four non-empty fields separated by single TABs, taken as they are.
// Anything else, and a field holding a control byte (NUL or any other byte below 0x20, a
// carriage return inside the line included), is "invalid persistent proof command".
ProverResult<Request> parse_request(std::string_view line);

// ---- the server ----

// Runs one accepted request; production runs prove_job with the server's resident banks and
// staging, tests may run anything in its place.
using ServerJob = std::function<ProverResult<void>(const JobOperands& operands, const JobOptions& options)>;

struct ServerStreams {
  std::istream& in;
  std::ostream& out;  // the protocol lines only
  std::ostream& err;  // the report lines
};

// The request loop after the ready line: one job per request until end of input or "QUIT", the
// done line after each job that succeeded. `options` are handed to every job.
ProverResult<void> serve_requests(const ServerJob& job, const JobOptions& options, const ServerStreams& streams);

// Start-up inside the scope (resident banks from VASK_V4_PROOF_RESIDENT_BANKS, then the trace
// staging from VASK_V4_PROOF_PINNED_TRACES, each with its report line), the ready line, then the
// request loop. The staging and the resident banks are released when it returns.
ProverResult<void> run_persistent_server(const PreparedProver& prepared, const consensus::V4Shape& shape,
                                         const gpu::prove::TaskScope& scope, const RunContext& context,
                                         const ServerJob& job, const ServerStreams& streams);

}  // namespace vask::prover
