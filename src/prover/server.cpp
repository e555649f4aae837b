#include "prover/server.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "common/io_error.h"
#include "common/request_line.h"
#include "common/utf8.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/runtime.h"

namespace vask::prover {
namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

ProverError invalid_command() { return ProverError(ProverErrorKind::InvalidPersistentCommand); }

// The line and its line feed in one insertion, so a stream that flushes each insertion writes it
// whole.
void report(std::ostream& err, const std::string& line) { err << line + '\n' << std::flush; }

ProverResult<void> wait_for_scope(const gpu::prove::TaskScope& scope) {
  auto waited = gpu::prove::status_to_result(gpu::prove::cuda_stream_synchronize(scope.stream()));
  if (!waited) return Err{ProverError::cuda(std::move(waited).error())};
  return ok_void;
}

// Copies the three weight banks to device memory, from the page-locked copy of a pinned bank or
// from the map of the model bank, and waits until the copies have finished.
ProverResult<ResidentBanks> upload_resident_banks(const PreparedProver& prepared, const gpu::prove::TaskScope& scope) {
  auto upload = [&](std::uint32_t k) -> ProverResult<gpu::prove::DeviceBuffer<std::uint8_t>> {
    auto copied = gpu::prove::DeviceBuffer<std::uint8_t>::from_host_slice(prepared.banks[k].bytes(), scope);
    if (!copied) return Err{ProverError::copy(std::move(copied).error())};
    return std::move(*copied);
  };
  static_assert(kBankCount == 3);
  auto bank0 = VASK_TRY(upload(0));
  auto bank1 = VASK_TRY(upload(1));
  auto bank2 = VASK_TRY(upload(2));
  VASK_TRY(wait_for_scope(scope));
  return ResidentBanks{std::move(bank0), std::move(bank1), std::move(bank2)};
}

bool all_banks_pinned(const PreparedProver& prepared) {
  for (const auto& bank : prepared.banks)
    if (!bank.is_pinned()) return false;
  return !prepared.banks.empty();
}

}  // namespace

FdReadBuffer::int_type FdReadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
      return traits_type::to_int_type(*gptr());
    }
    if (n == 0) return traits_type::eof();
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
  }
}

ProverResult<std::optional<std::string>> RequestLineReader::next() {
  std::string line;
  std::streambuf* buffer = in_.rdbuf();
  bool ended = false;  // by a line feed, not by the end of input
  try {
    for (;;) {
      const auto c = buffer == nullptr ? std::char_traits<char>::eof() : buffer->sbumpc();
      if (c == std::char_traits<char>::eof()) break;
      if (c == '\n') {
        ended = true;
        break;
      }
      if (line.size() == kMaxRequestLineBytes) return Err{invalid_command()};
      line.push_back(static_cast<char>(c));
    }
  } catch (const std::system_error& e) {
    return Err{os_error(e.code().value(), "read standard input")};
  }
  // A line cut off by the end of input is not a request: a client that died while writing it
  // must not have a proof written to a path cut short.
  if (!ended) return std::optional<std::string>{};
  if (!valid_utf8(line))
    return Err{ProverError::io(IoError::fixed(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"))};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>{std::move(line)};
}

ProverResult<Request> parse_request(std::string_view line) {
  // The reader has dropped one carriage return before the line feed; one more is dropped here.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (has_control_byte(line, kRequestFieldSeparator)) return Err{invalid_command()};
  if (line == kQuitRequest) return Request{Quit{}};
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find(kRequestFieldSeparator, start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 5 || fields[0] != kRunRequest) return Err{invalid_command()};
  for (std::size_t i = 1; i < fields.size(); ++i)
    if (fields[i].empty()) return Err{invalid_command()};
  return Request{JobOperands{std::string(fields[1]), std::string(fields[2]), std::string(fields[3]),
                             std::string(fields[4])}};
}

ProverResult<void> serve_requests(const ServerJob& job, const JobOptions& options, const ServerStreams& streams) {
  RequestLineReader reader(streams.in);
  for (;;) {
    const std::optional<std::string> line = VASK_TRY(reader.next());
    if (!line) return ok_void;
    const Request request = VASK_TRY(parse_request(*line));
    if (std::holds_alternative<Quit>(request)) return ok_void;
    VASK_TRY(job(std::get<JobOperands>(request), options));
    VASK_TRY(write_output_line(streams.out, kDoneLine));
  }
}

ProverResult<void> run_persistent_server(const PreparedProver& prepared, const consensus::V4Shape& shape,
                                         const gpu::prove::TaskScope& scope, const RunContext& context,
                                         const ServerJob& job, const ServerStreams& streams) {
  // Declared before the staging, so that the staging is released first when the server returns.
  std::optional<ResidentBanks> resident;
  if (resident_banks_enabled(context.environment(kResidentBanksVariable))) {
    const auto start = Clock::now();
    resident = VASK_TRY(upload_resident_banks(prepared, scope));
    report(streams.err, fmt::format("resident_banks={} upload_seconds={:.6f}", kBankCount, seconds_since(start)));
  }

  std::optional<TraceStaging> staging;
  const PinnedTraces setting = pinned_traces_setting(context.environment(kPinnedTracesVariable));
  const bool stage = setting == PinnedTraces::On || (setting == PinnedTraces::Automatic && all_banks_pinned(prepared));
  if (stage) {
    const auto start = Clock::now();
    auto built = TraceStaging::create(shape);
    if (built) {
      staging = std::move(*built);
      report(streams.err, fmt::format("pinned_traces={} setup_seconds={:.6f}", kBankCount, seconds_since(start)));
    } else {
      report(streams.err, fmt::format("pinned_traces=0 reason={}", built.error().message()));
    }
  } else {
    report(streams.err, "pinned_traces=0");
  }

  VASK_TRY(write_output_line(streams.out, kReadyLine));
  JobOptions options;
  options.resident = resident ? &*resident : nullptr;
  options.staging = staging ? &*staging : nullptr;
  return serve_requests(job, options, streams);
}

}  // namespace vask::prover
