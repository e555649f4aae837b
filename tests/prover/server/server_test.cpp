/*
 * Tests the persistent proof server: the request-line parser, the loop that reads RUN and QUIT
 * lines and writes a done line per job, the standard-input read buffer, and start-up inside a task
 * scope. RecordingJob stands in for the proof job, so the loop tests can see which operands arrive
 * and in what order; serve runs the loop over string streams. ServerWorld writes a prover world
 * and a meminfo file so prepare_prover can run. run_server drives run_persistent_server through
 * run_sync_in_place with an injected environment and keeps the options handed to each job. The
 * start-up tests use hostemu fault injection to make bank uploads or page-locked allocations fail.
 */
#include "prover/server.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "gpu/hostemu/control.h"
#include "prover_world.h"
#include "support/temp_dir.h"

namespace vask::prover {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using namespace std::string_literals;
using test_support::TempDir;
using testing::kTinyShape;

// The single message for every rejected request line, whether parse_request refuses it directly or
// the serving loop ends on it.
const std::string kInvalid = "invalid persistent proof command";

// Builds the expected operands in the field order of a RUN line: template, trace prefix, final
// activation, output.
JobOperands operands(std::string t, std::string p, std::string f, std::string o) {
  return JobOperands{std::move(t), std::move(p), std::move(f), std::move(o)};
}

// Compares all four fields, so a test fails if any field is moved, trimmed or altered.
bool same(const JobOperands& a, const JobOperands& b) {
  return a.template_path == b.template_path && a.trace_prefix == b.trace_prefix &&
         a.final_activation == b.final_activation && a.output == b.output;
}

// Stands in for the proof job: records every request and fails the one at `fail_at` (0-based).
struct RecordingJob {
  // Every operand set the job was called with, in call order; tests read its size to count how
  // many requests the loop dispatched.
  std::vector<JobOperands> requests;
  // Empty means every call succeeds; fail_at = 1 makes the second call fail.
  std::optional<std::size_t> fail_at;
  // The lambda captures this, so the RecordingJob must outlive every call of the returned
  // ServerJob.
  ServerJob job() {
    return [this](const JobOperands& o, const JobOptions&) -> ProverResult<void> {
      requests.push_back(o);
      // Checked after push_back, so the failing request is still recorded: with fail_at = 1 the
      // second call sees size 2, which equals 1 + 1.
      if (fail_at && requests.size() == *fail_at + 1)
        return Err{ProverError(ProverErrorKind::NoncanonicalFinalActivation)};
      return ok_void;
    };
  }
};

struct LoopRun {
  ProverResult<void> result;
  std::string out;
};

// Feeds `input` as standard input with default JobOptions and requires the error stream to stay
// empty, since plain loop runs are expected to write nothing there.
LoopRun serve(const std::string& input, RecordingJob& job) {
  std::istringstream in(input);
  std::ostringstream out, err;
  auto result = serve_requests(job.job(), JobOptions{}, ServerStreams{in, out, err});
  EXPECT_EQ(err.str(), "");
  return {std::move(result), out.str()};
}

// Collapses a result to "ok" or its error text, so one EXPECT_EQ checks both success and the exact
// message.
std::string message_of(const ProverResult<void>& r) { return r ? std::string("ok") : r.error().message(); }

TEST(PersistentRequest, AcceptedLinesAndTheirFieldsTakenAsGiven) {
  ASSERT_TRUE(std::holds_alternative<Quit>(*parse_request("QUIT")));
  // The reader dropped the carriage return before the line feed; one more goes here.
  ASSERT_TRUE(std::holds_alternative<Quit>(*parse_request("QUIT\r")));
  // Spaces, the two-character sequences backslash-t and backslash-r, and non-ASCII bytes all pass
  // through untouched; only the last carriage return is dropped.
  const auto run = parse_request("RUN\t a b \t\\t\tfinal\\r.bin\tout\xc3\xa9\r");
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_TRUE(same(std::get<JobOperands>(*run), operands(" a b ", "\\t", "final\\r.bin", "out\xc3\xa9")));
}

// No field carries a control byte: a NUL would cut the path short where the system reads it, so
// that "p9.bin\0x" wrote p9.bin. Checked after the trailing carriage returns are dropped.
TEST(PersistentRequest, ControlBytesInAFieldAreRefused) {
  // Cases with an embedded NUL use the s suffix; a plain literal would end at the NUL and leave a
  // shorter line, which for the first case would be a valid request for p9.bin.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"NUL in OUTPUT", "RUN\tt\tp\tf\tp9.bin\0x"s},
      {"NUL ending TEMPLATE", "RUN\tt\0\tp\tf\to"s},
      {"0x01 in TRACE_PREFIX", "RUN\tt\tp\x01\tf\to"},
      {"escape in FINAL", "RUN\tt\tp\tf\x1b[0m\to"},
      {"0x1f in OUTPUT", "RUN\tt\tp\tf\to\x1f"},
      {"carriage return inside a field", "RUN\tt\tp\tfinal\r.bin\to"},
      {"vertical tab", "RUN\tt\tp\tf\to\v"},
      {"a third carriage return", "RUN\tt\tp\tf\to\r\r"},
      {"NUL after QUIT", "QUIT\0"s},
  };
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    const auto parsed = parse_request(line);
    ASSERT_FALSE(parsed.ok());
    // Every refusal gives the same message, whatever the offending byte or field.
    EXPECT_EQ(parsed.error().message(), kInvalid);
  }
  // DEL and bytes above it are not control bytes below 0x20.
  const auto accepted = parse_request("RUN\tt\x7f\tp\tf\to\r");
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  // The trailing carriage return is dropped while 0x7f stays in the template field.
  EXPECT_TRUE(same(std::get<JobOperands>(*accepted), operands("t\x7f", "p", "f", "o")));
}

// Every malformed line ends the server with the one message; no job runs and nothing is answered.
TEST(PersistentRequest, MalformedLinesEndTheServer) {
  // Each entry is a whole stream; the last one has more than kMaxRequestLineBytes bytes and no
  // line feed, so the length limit refuses it before end of input is reached.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty line", "\n"},
      {"four fields", "RUN\tt\tp\tf\n"},
      {"trailing TAB", "RUN\tt\tp\tf\to\t\n"},
      {"six fields", "RUN\tt\tp\tf\to\tx\n"},
      {"empty FINAL", "RUN\tt\tp\t\to\n"},
      {"empty TEMPLATE", "RUN\t\tp\tf\to\n"},
      {"empty OUTPUT", "RUN\tt\tp\tf\t\n"},
      {"lower-case run", "run\tt\tp\tf\to\n"},
      {"run with a space", "RUN \tt\tp\tf\to\n"},
      {"quit with a space", "QUIT \n"},
      {"space before quit", " QUIT\n"},
      {"lower-case quit", "quit\n"},
      {"quit with a field", "QUIT\tx\n"},
      {"two separators", "RUN\t\tt\tp\tf\to\n"},
      {"three carriage returns", "QUIT\r\r\r\n"},
      {"a NUL in OUTPUT", "RUN\tt\tp\tf\to\0x\n"s},
      {"a line over 64 KiB", std::string(kMaxRequestLineBytes + 1, 'x') + "\n"},
      {"a long line without its end", "RUN\tt\tp\tf\t" + std::string(kMaxRequestLineBytes, 'o')},
  };
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    RecordingJob job;
    // A valid request after a bad line shows that nothing more is read.
    const auto run = serve(line.ends_with('\n') ? line + "RUN\tt\tp\tf\to\n" : line, job);
    EXPECT_EQ(message_of(run.result), kInvalid);
    EXPECT_EQ(run.out, "");
    // Nothing is recorded and nothing is written, so the bad line stopped the loop before any
    // dispatch.
    EXPECT_TRUE(job.requests.empty());
  }
}

TEST(PersistentRequest, LineEndingsAndTheLongestLine) {
  RecordingJob job;
  // CRLF, and one more carriage return.
  auto run = serve("RUN\ta\tb\tc\td\r\nRUN\te\tf\tg\th\r\r\n", job);
  EXPECT_TRUE(run.result.ok()) << message_of(run.result);
  // One done line per request, in request order.
  EXPECT_EQ(run.out, "VASK_V4_PROOF_DONE\nVASK_V4_PROOF_DONE\n");
  ASSERT_EQ(job.requests.size(), 2u);
  EXPECT_TRUE(same(job.requests[0], operands("a", "b", "c", "d")));
  EXPECT_TRUE(same(job.requests[1], operands("e", "f", "g", "h")));

  // Exactly 64 KiB before the line feed is read whole, across many read-buffer fills.
  RecordingJob long_job;
  // Sized so prefix plus output is exactly kMaxRequestLineBytes, the longest line accepted; one
  // more byte is the over-limit case above.
  const std::string output(kMaxRequestLineBytes - std::string("RUN\tt\tp\tf\t").size(), 'o');
  // The QUIT after it shows reading goes on normally past the longest line.
  run = serve("RUN\tt\tp\tf\t" + output + "\nQUIT\n", long_job);
  EXPECT_TRUE(run.result.ok()) << message_of(run.result);
  ASSERT_EQ(long_job.requests.size(), 1u);
  EXPECT_EQ(long_job.requests[0].output, output);
}

// Input that ends inside a line ends the server as end of input does: the client died while
// writing it, and its path may be cut short ("/srv/p9.bin" arriving as "/srv/p9").
TEST(PersistentRequest, LineWithoutItsLineFeedIsNeverServed) {
  // Each case ends without a line feed; the malformed and non-UTF-8 tails show an unterminated
  // tail is dropped before parsing or the UTF-8 check.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a request cut short", "RUN\tt\tp\tf\t/srv/p9"},
      {"a whole request without its line feed", "RUN\tt\tp\tf\to"},
      {"a request ending in a carriage return", "RUN\tt\tp\tf\to\r"},
      {"QUIT and two carriage returns", "QUIT\r\r"},
      {"a malformed line", "RUN\tt\tp"},
      {"a line that is not UTF-8", "RUN\tt\tp\tf\t\xff"},
  };
  for (const auto& [name, last] : cases) {
    SCOPED_TRACE(name);
    RecordingJob job;
    // The complete first request still runs and gets its done line, and the result is ok as at
    // plain end of input.
    const auto run = serve("RUN\ta\tb\tc\td\n" + last, job);
    EXPECT_TRUE(run.result.ok()) << message_of(run.result);
    EXPECT_EQ(run.out, "VASK_V4_PROOF_DONE\n");
    ASSERT_EQ(job.requests.size(), 1u);
    EXPECT_TRUE(same(job.requests[0], operands("a", "b", "c", "d")));
  }
}

TEST(PersistentRequest, LineThatIsNotUtf8IsAReadError) {
  RecordingJob job;
  const auto run = serve("RUN\tt\tp\tf\t\xff\xfe\n", job);
  // With its line feed present, invalid UTF-8 is a read error with its own message rather than
  // kInvalid, and no job runs.
  EXPECT_EQ(message_of(run.result), "stream did not contain valid UTF-8");
  EXPECT_TRUE(job.requests.empty());
}

// Standard input is read through FdReadBuffer: lines longer than its buffer arrive whole, and a
// failed read is an error rather than a quiet end of input.
TEST(PersistentRequest, StandardInputBufferReadsLinesAndReportsReadErrors) {
  TempDir dir("prover-server-input");
  // Three buffers' worth, so this field alone spans several refills of FdReadBuffer.
  const std::string long_field(3 * kRequestReadBufferBytes, 't');
  {
    std::ofstream f(dir / "requests");
    f << "RUN\t" << long_field << "\tp\tf\to\nQUIT\n";
  }
  // A raw descriptor, because FdReadBuffer wraps one; the test closes it itself after the buffer's
  // block ends.
  const int fd = ::open((dir / "requests").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    FdReadBuffer buffer(fd);
    std::istream in(&buffer);
    RequestLineReader reader(in);
    // next gives an error on a failed read, an empty optional at end of input, or the line without
    // its line feed.
    auto line = reader.next();
    ASSERT_TRUE(line.ok() && line->has_value());
    EXPECT_EQ(**line, "RUN\t" + long_field + "\tp\tf\to");
    line = reader.next();
    ASSERT_TRUE(line.ok() && line->has_value());
    EXPECT_EQ(**line, "QUIT");
    line = reader.next();
    ASSERT_TRUE(line.ok());
    // End of input is a success carrying no line.
    EXPECT_FALSE(line->has_value());
  }
  ::close(fd);

  // A directory opens but cannot be read.
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  // Reading a directory descriptor fails, and the loop must report that failure rather than treat
  // it as end of input.
  FdReadBuffer buffer(dir_fd);
  std::istream in(&buffer);
  std::ostringstream out, err;
  RecordingJob job;
  const auto result = serve_requests(job.job(), JobOptions{}, ServerStreams{in, out, err});
  ::close(dir_fd);
  // The message is the action, the system error text, and the errno number in parentheses.
  EXPECT_EQ(message_of(result), "read standard input: Is a directory (os error 21)");
}

TEST(PersistentServerLoop, RequestsRunInOrderUntilQuitOrEndOfInput) {
  RecordingJob job;
  // The request after QUIT never runs, so there are only two done lines and two recorded calls.
  auto run = serve("RUN\tt1\tp1\tf1\to1\nRUN\tt2\tp2\tf2\to2\nQUIT\nRUN\tt3\tp3\tf3\to3\n", job);
  EXPECT_TRUE(run.result.ok());
  EXPECT_EQ(run.out, "VASK_V4_PROOF_DONE\nVASK_V4_PROOF_DONE\n");
  ASSERT_EQ(job.requests.size(), 2u);
  EXPECT_TRUE(same(job.requests[1], operands("t2", "p2", "f2", "o2")));

  // Empty input ends with success and no job; a lone request with no QUIT runs once and then ends
  // with success at end of input.
  for (const std::string input : {"", "RUN\tt\tp\tf\to\n"}) {
    RecordingJob until_end;
    run = serve(input, until_end);
    EXPECT_TRUE(run.result.ok());
    EXPECT_EQ(until_end.requests.size(), input.empty() ? 0u : 1u);
  }
}

TEST(PersistentServerLoop, FailedJobEndsTheServerWithoutItsDoneLine) {
  RecordingJob job;
  job.fail_at = 1;
  const auto run = serve("RUN\tt1\tp\tf\to\nRUN\tt2\tp\tf\to\nRUN\tt3\tp\tf\to\n", job);
  EXPECT_EQ(message_of(run.result), "noncanonical final activation");
  // The first job's done line is written; the failed job gets none, and the third request is never
  // read.
  EXPECT_EQ(run.out, "VASK_V4_PROOF_DONE\n");
  EXPECT_EQ(job.requests.size(), 2u);
}

// A client that closed its end of standard output: the done line fails as a write error.
TEST(PersistentServerLoop, DoneLineToAClosedPipeIsAWriteError) {
  // SIGPIPE is ignored so that writing to a pipe with no reader fails with EPIPE instead of ending
  // the test process; the old handler is restored after the run.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  RecordingJob job;
  ProverResult<void> result = ok_void;
  {
    // Opening /dev/fd/N gives an ofstream on the write end, whose read end is already closed.
    std::ofstream out("/dev/fd/" + std::to_string(fds[1]));
    std::istringstream in("RUN\tt\tp\tf\to\nRUN\tt\tp\tf\to\n");
    std::ostringstream err;
    result = serve_requests(job.job(), JobOptions{}, ServerStreams{in, out, err});
  }
  ::close(fds[1]);
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(message_of(result), "write standard output: Broken pipe (os error 32)");
  // The first job runs before its done line fails, and the loop stops there, so the second request
  // is never handed to a job.
  EXPECT_EQ(job.requests.size(), 1u);
}

// ---- start-up inside the task scope ----

struct ServerWorld {
  TempDir dir{"prover-server"};
  testing::ProverWorld world = testing::write_prover_world(dir.path());
  fs::path meminfo = dir / "meminfo";

  // prepare points options.meminfo_path at this file, so prepare_prover reads this MemAvailable
  // value rather than the host's.
  ServerWorld() { testing::write_file(meminfo, as_bytes(std::string("MemAvailable: 99999999 kB\n"))); }

  // preload true yields pinned banks, as the staging test asserts; false yields banks that are not
  // pinned.
  PreparedProver prepare(bool preload) {
    PrepareOptions options;
    options.meminfo_path = meminfo;
    auto prepared = prepare_prover(world.paths.model, world.paths.artifact_directory, preload, world.pins, kTinyShape,
                                   options);
    if (!prepared) ADD_FAILURE() << prepared.error().message();
    return std::move(*prepared);
  }
};

struct ServerRun {
  ProverResult<void> result = ok_void;
  std::string out, err;
  std::vector<JobOptions> seen;  // the options each job was handed
};

// Runs the server over `input` in a task scope, with the environment given and a job that checks
// what it is handed through `inspect`.
ServerRun run_server(const PreparedProver& prepared, std::map<std::string, std::string> env, const std::string& input,
                     const std::function<void(const JobOptions&)>& inspect = {}) {
  RunContext context;
  // The environment is served only from the copied map; a missing name reads as unset.
  context.environment = [env](std::string_view name) -> EnvironmentValue {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  ServerRun run;
  std::istringstream in(input);
  std::ostringstream out, err;
  // Options are recorded before inspect runs, so seen counts every call even when an assertion
  // inside inspect returns early.
  const ServerJob job = [&](const JobOperands&, const JobOptions& options) -> ProverResult<void> {
    run.seen.push_back(options);
    if (inspect) inspect(options);
    return ok_void;
  };
  // Two layers of result: a failure of run_sync_in_place fails the test, while the server's own
  // result is kept in run.result.
  auto done = gpu::prove::run_sync_in_place([&](gpu::prove::TaskScope scope) {
    return run_persistent_server(prepared, kTinyShape, scope, context, job, ServerStreams{in, out, err});
  });
  EXPECT_TRUE(done.ok()) << done.error().message();
  if (done) run.result = std::move(*done);
  run.out = out.str();
  run.err = err.str();
  return run;
}

const std::string kRequest = "RUN\tt\tp\tf\to\n";

TEST(PersistentServerStartup, ResidentBanksHoldTheWeightsForEveryJob) {
  ServerWorld w;
  for (bool preload : {false, true}) {
    SCOPED_TRACE(preload ? "pinned banks" : "mapped banks");
    const PreparedProver prepared = w.prepare(preload);
    const ResidentBanks* first = nullptr;
    // "1" uploads the banks once before READY; PINNED_TRACES "0" turns staging off, so the error
    // stream holds only the resident line and pinned_traces=0.
    auto run = run_server(prepared, {{"VASK_V4_PROOF_RESIDENT_BANKS", "1"}, {"VASK_V4_PROOF_PINNED_TRACES", "0"}},
                          kRequest + kRequest, [&](const JobOptions& options) {
                            ASSERT_NE(options.resident, nullptr);
                            // The first job's pointer is kept so the second job can be checked
                            // against it.
                            if (first == nullptr) first = options.resident;
                            EXPECT_EQ(options.resident, first) << "the banks are uploaded once";
                            for (std::uint32_t k = 0; k < kBankCount; ++k) {
                              auto host = (*options.resident)[k].to_host();
                              ASSERT_TRUE(host.ok());
                              // Each of the kBankCount banks, read back to the host, must equal
                              // the model's weights for that bank.
                              EXPECT_EQ(*host, w.world.model.bank_weights[k]) << "bank " << k;
                            }
                          });
    EXPECT_TRUE(run.result.ok()) << message_of(run.result);
    // The resident line comes first, with a count and an upload time given to six decimals, and
    // the pinned-traces line follows it.
    EXPECT_THAT(run.err, MatchesRegex("resident_banks=3 upload_seconds=[0-9]+\\.[0-9]{6}\npinned_traces=0\n"));
    EXPECT_EQ(run.out, "VASK_V4_PROOF_READY\nVASK_V4_PROOF_DONE\nVASK_V4_PROOF_DONE\n");
    EXPECT_EQ(run.seen.size(), 2u);
  }

  // Any other value leaves the banks on the host and says nothing about them.
  const PreparedProver prepared = w.prepare(false);
  // Only the exact value "1" enables resident banks; with banks not pinned and staging unset, the
  // error stream holds only pinned_traces=0.
  for (const char* value : {"true", " 1", "0"}) {
    auto run = run_server(prepared, {{"VASK_V4_PROOF_RESIDENT_BANKS", value}}, kRequest);
    EXPECT_EQ(run.err, "pinned_traces=0\n") << value;
    ASSERT_EQ(run.seen.size(), 1u);
    EXPECT_EQ(run.seen[0].resident, nullptr);
  }
}

TEST(PersistentServerStartup, FailedResidentUploadEndsTheServerBeforeReady) {
  ServerWorld w;
  const PreparedProver prepared = w.prepare(false);
  // The second cudaMemcpyAsync call fails, part way through the upload.
  hostemu::inject_fault("cudaMemcpyAsync", 2, cudaErrorInvalidValue);
  auto run = run_server(prepared, {{"VASK_V4_PROOF_RESIDENT_BANKS", "1"}}, kRequest);
  hostemu::clear_injected_faults();
  EXPECT_EQ(message_of(run.result), "copy error");
  // The upload failure ends start-up before READY, with no status lines and no job run.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.seen.empty());
}

// The staging decision: "1" on, "0" off, anything else on exactly when all three banks are
// pinned; a staging that cannot be pinned is reported and the jobs run without it.
TEST(PersistentServerStartup, TraceStagingDecisionAndItsLine) {
  ServerWorld w;
  const PreparedProver mapped = w.prepare(false);
  const PreparedProver pinned = w.prepare(true);
  ASSERT_TRUE(pinned.banks[0].is_pinned() && pinned.banks[2].is_pinned());
  // The line written when staging is built: a count and a setup time given to six decimals.
  const std::string built = "pinned_traces=3 setup_seconds=[0-9]+\\.[0-9]{6}\n";
  struct Case {
    const char* name;
    const PreparedProver* prepared;
    std::optional<std::string> setting;
    unsigned failing_pin;  // the page-locked allocation that fails, 0 for none
    std::string line;      // a regular expression
    bool staged;
  };
  const std::vector<Case> cases = {
      {"unset, mapped banks", &mapped, std::nullopt, 0, "pinned_traces=0\n", false},
      {"unset, pinned banks", &pinned, std::nullopt, 0, built, true},
      {"other value, pinned banks", &pinned, "yes", 0, built, true},
      {"off, pinned banks", &pinned, "0", 0, "pinned_traces=0\n", false},
      {"on, mapped banks", &mapped, "1", 0, built, true},
      {"on, page-locked memory refused", &mapped, "1", 2, "pinned_traces=0 reason=cannot pin dynamic trace staging\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env;
    if (c.setting) env["VASK_V4_PROOF_PINNED_TRACES"] = *c.setting;
    // Fails the c.failing_pin-th cudaMallocHost call; with 2 the second staging allocation fails,
    // the server reports the reason and runs jobs without staging.
    if (c.failing_pin != 0) hostemu::inject_fault("cudaMallocHost", c.failing_pin, cudaErrorMemoryAllocation);
    auto run = run_server(*c.prepared, env, kRequest + kRequest, [&](const JobOptions& options) {
      ASSERT_EQ(options.staging != nullptr, c.staged);
      if (options.staging == nullptr) return;
      for (const auto& buffer : options.staging->buffers)
        EXPECT_EQ(buffer.size(), static_cast<std::size_t>(kTinyShape.trace_dense_bytes()));
    });
    // Cleared right after each run so later cases and tests allocate normally.
    hostemu::clear_injected_faults();
    EXPECT_TRUE(run.result.ok()) << message_of(run.result);
    EXPECT_THAT(run.err, MatchesRegex(c.line));
    EXPECT_EQ(run.out, "VASK_V4_PROOF_READY\nVASK_V4_PROOF_DONE\nVASK_V4_PROOF_DONE\n");
    ASSERT_EQ(run.seen.size(), 2u);
    // Staging is built once at start-up and shared by every job, so both jobs see the same
    // pointer.
    EXPECT_EQ(run.seen[0].staging, run.seen[1].staging) << "one staging for every job";
    // These cases never set RESIDENT_BANKS, so no job gets resident banks.
    EXPECT_EQ(run.seen[0].resident, nullptr);
  }
}

}  // namespace
}  // namespace vask::prover
