#include "miner/telemetry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/io_error.h"
#include "common/process.h"
#include "common/signal_thread.h"
#include "common/utf8.h"

namespace vask::miner {
namespace {

// The search path execvp uses when PATH is unset.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// The program's path on the search path, or the errno of the failed look-up (ENOENT, or EACCES
// when a candidate exists but may not be run).
Result<std::string, int> find_on_search_path(std::string_view name, std::string_view search_path) {
  int failure = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = search_path.find(':', start);
    const std::string_view dir =
        search_path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // An empty entry is the working directory.
    const std::string candidate = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      failure = EACCES;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return Err{failure};
}

// The platform's description of an exit status.
std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    std::string text = abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("unrecognised wait status: {}", status);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_acquire); }

const char* kStoppedMessage = "nvidia-smi was stopped before it finished";

TelemetryError failure(std::string message) { return TelemetryError{std::move(message), false}; }
TelemetryError stopped_query() { return TelemetryError{kStoppedMessage, true}; }

// The failure `why` of a query after end_process_group ended its utility as `end` says: a
// utility left behind is named in the text and carried along.
TelemetryError after_end(TelemetryError why, const ChildEnd& end) {
  if (const auto* left = std::get_if<ChildLeftToReaper>(&end)) {
    why.message += " and did not end when killed";
    why.left_behind = *left;
  }
  return why;
}

struct Captured {
  int status = 0;
  std::string out;
  std::string err;
};

using Steady = std::chrono::steady_clock;

// Milliseconds to the next look at the stop flag and the deadline: at most the poll interval,
// at least 1 so a wait close to the deadline does not spin.
int next_wait_millis(Steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, kStopPollSlice.count()));
}

Result<Captured, TelemetryError> run_utility(const std::string& program, const std::atomic<bool>* stop,
                                             std::chrono::seconds time_limit) {
  const auto start_failure = [](int sys_errno) {
    return failure(fmt::format("could not start nvidia-smi: {}", IoError(sys_errno).message()));
  };
  Pipe out;
  Pipe err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err{start_failure(errno)};
  out = {fds[0], fds[1]};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int e = errno;
    close_fd(out.read);
    close_fd(out.write);
    return Err{start_failure(e)};
  }
  err = {fds[0], fds[1]};
  ::fcntl(out.read, F_SETFL, O_NONBLOCK);
  ::fcntl(err.read, F_SETFL, O_NONBLOCK);

  ChildCommand command{program, {std::string(kQueryArgument), std::string(kFormatArgument)}};
  ChildStdio stdio;
  stdio.out = out.write;
  stdio.err = err.write;
  const Steady::time_point deadline = Steady::now() + time_limit;
  auto spawned = spawn_process(command, stdio);
  close_fd(out.write);
  close_fd(err.write);
  if (!spawned.ok()) {
    close_fd(out.read);
    close_fd(err.read);
    return Err{start_failure(spawned.error().sys_errno())};
  }
  const pid_t pid = *spawned;

  // Whether the utility itself exited: its status is then waiting, unreaped, so that its process
  // group keeps its number until the group is ended.
  const auto exited = [pid]() -> Result<bool, int> {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return Err{errno};
    }
    return info.si_pid == pid;
  };
  // Why the child is ended before it exited by itself, if it is. Once it exited, only the stop
  // cuts the reading of what it left in the pipes short.
  std::optional<TelemetryError> cut_short;
  std::optional<Steady::time_point> drain_until;
  const auto cut = [&]() -> bool {
    if (stopped(stop)) {
      cut_short = stopped_query();
    } else if (!drain_until && Steady::now() >= deadline) {
      cut_short = failure(fmt::format("nvidia-smi did not finish within {} s", time_limit.count()));
    }
    return cut_short.has_value();
  };

  Captured captured;
  pollfd polled[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&captured.out, &captured.err};
  int open_pipes = 2;
  char buffer[65536];
  for (;;) {
    if (cut()) break;
    if (!drain_until) {
      const auto gone = exited();
      if (!gone.ok()) {
        close_fd(polled[0].fd);
        close_fd(polled[1].fd);
        return Err{
            after_end(failure(fmt::format("nvidia-smi could not be waited for: {}", IoError(gone.error()).message())),
                      end_process_group(pid, false))};
      }
      if (*gone) drain_until = Steady::now() + kNvidiaSmiDrainTime;
    }
    if (drain_until && (open_pipes == 0 || Steady::now() >= *drain_until)) break;
    if (open_pipes == 0) {
      // Both pipes ended before the utility did: wait for its exit.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(25, next_wait_millis(deadline))));
      continue;
    }
    const int ready = ::poll(polled, 2, next_wait_millis(drain_until ? std::min(deadline, *drain_until) : deadline));
    if (ready < 0 && errno != EINTR) {
      const int e = errno;
      close_fd(polled[0].fd);
      close_fd(polled[1].fd);
      return Err{after_end(failure(fmt::format("nvidia-smi could not be read: {}", IoError(e).message())),
                           end_process_group(pid, false))};
    }
    if (ready <= 0) continue;
    for (int i = 0; i < 2 && !cut_short; ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (sinks[i]->size() + static_cast<std::size_t>(n) > kNvidiaSmiOutputLimit) {
          cut_short = failure(fmt::format("nvidia-smi wrote more than {} bytes to its {}", kNvidiaSmiOutputLimit,
                                          i == 0 ? "standard output" : "standard error"));
        } else {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(polled[i].fd);
        --open_pipes;
      }
    }
    if (cut_short) break;
  }
  close_fd(polled[0].fd);
  close_fd(polled[1].fd);
  // The group goes first (a hung utility and whatever it started, or what the finished one left
  // behind); the leader, a zombie when it exited, is reaped after, so its number is not reused
  // in between. One that does not die in time is left to the reaper.
  const ChildEnd end = end_process_group(pid, /*reaped=*/false);
  if (cut_short) return Err{after_end(*std::move(cut_short), end)};
  // It has exited (seen above), so it is reaped at once unless the wait fails.
  if (const auto* reaped = std::get_if<ChildReaped>(&end)) {
    captured.status = reaped->status;
    return captured;
  }
  if (const auto* failed = std::get_if<ChildWaitFailed>(&end)) {
    return Err{failure(fmt::format("nvidia-smi could not be waited for: {}", failed->error.message()))};
  }
  return Err{after_end(failure("nvidia-smi could not be reaped"), end)};
}

// Text of the utility's as a message quotes it: control characters escaped, so none reaches the
// terminal raw, and cut at a character boundary when longer than kNvidiaSmiQuoteLimit bytes.
std::string quoted(std::string_view text) {
  std::string shown = escape_controls(text);
  if (shown.size() <= kNvidiaSmiQuoteLimit) return shown;
  std::size_t end = kNvidiaSmiQuoteLimit;
  while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
  shown.resize(end);
  return fmt::format("{} … (cut, {} bytes in all)", shown, text.size());
}

Result<std::int32_t, std::monostate> parse_index(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return Err{std::monostate{}};
  }
  if (digits.empty()) return Err{std::monostate{}};
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return Err{std::monostate{}};
  return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The decimal grammar: digits with an optional fraction, or a fraction alone, then an optional
// exponent; or one of the words for infinity and not-a-number. The sign is already removed.
bool decimal_grammar(std::string_view s) {
  const std::string lower = ascii_lowercase(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

bool valid_gpu_uuid(std::string_view text) {
  if (text.size() != 40 || !text.starts_with("GPU-")) return false;
  for (std::size_t i = 4; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 12 || i == 17 || i == 22 || i == 27) {
      if (c != '-') return false;
    } else if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

Result<std::optional<double>, std::string> parse_optional_number(std::string_view field, std::size_t line_index) {
  const std::string_view text = trim_white_space(field);
  if (text.empty()) return std::optional<double>{};
  const std::string upper = ascii_upper(text);
  if (upper == "-" || upper.find("N/A") != std::string::npos || upper.find("NOT SUPPORTED") != std::string::npos) {
    return std::optional<double>{};
  }
  const std::size_t row = line_index + 1;
  std::string_view unsigned_part = text;
  bool negative = false;
  if (unsigned_part.front() == '+' || unsigned_part.front() == '-') {
    negative = unsigned_part.front() == '-';
    unsigned_part.remove_prefix(1);
  }
  if (!decimal_grammar(unsigned_part)) {
    return Err{fmt::format("nvidia-smi row {} contains an invalid number: {}", row, quoted(text))};
  }
  // The grammar is checked above, so the conversion sees only a plain decimal number or one of
  // the words; a magnitude beyond the range rounds to infinity (then refused) or to zero.
  const std::string digits(unsigned_part);
  double value = std::strtod(digits.c_str(), nullptr);
  if (negative) value = -value;
  if (!std::isfinite(value) || value < 0) {
    return Err{fmt::format("nvidia-smi row {} contains an out-of-range number: {}", row, quoted(text))};
  }
  return std::optional<double>{value};
}

Result<GpuTelemetryMap, std::string> parse_nvidia_smi_output(std::string_view output) {
  if (!valid_utf8(output)) return Err{std::string("nvidia-smi returned output that is not UTF-8")};
  GpuTelemetryMap rows;
  std::size_t line_index = 0;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t newline = output.find('\n', start);
    std::string_view line =
        output.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    start = newline == std::string_view::npos ? output.size() : newline + 1;
    const std::size_t row = ++line_index;
    if (trim_white_space(line).empty()) continue;

    std::vector<std::string_view> fields;
    std::size_t field_start = 0;
    for (;;) {
      const std::size_t comma = line.find(',', field_start);
      fields.push_back(trim_white_space(
          line.substr(field_start, comma == std::string_view::npos ? std::string_view::npos : comma - field_start)));
      if (comma == std::string_view::npos) break;
      field_start = comma + 1;
    }
    if (fields.size() != 11) {
      return Err{fmt::format("nvidia-smi row {} has {} columns instead of 11", row, fields.size())};
    }
    auto index = parse_index(fields[0]);
    if (!index.ok()) return Err{fmt::format("nvidia-smi row {} has an invalid GPU index", row)};
    if (*index < 0 || !valid_gpu_uuid(fields[1])) {
      return Err{fmt::format("nvidia-smi row {} has an invalid GPU identity", row)};
    }
    GpuTelemetry gpu;
    gpu.uuid = std::string(fields[1]);
    std::optional<double>* numbers[] = {&gpu.power_draw,   &gpu.power_limit, &gpu.temperature,
                                        &gpu.fan_speed,    &gpu.utilization, &gpu.graphics_clock,
                                        &gpu.memory_clock, &gpu.memory_used, &gpu.memory_total};
    for (std::size_t k = 0; k < 9; ++k) *numbers[k] = VASK_TRY(parse_optional_number(fields[k + 2], row - 1));
    if (!rows.emplace(*index, std::move(gpu)).second) {
      return Err{fmt::format("nvidia-smi returned duplicate GPU index {}", *index)};
    }
  }
  if (rows.empty()) return Err{std::string("nvidia-smi returned no GPU telemetry rows")};
  std::set<std::string> uuids;
  for (const auto& [index, gpu] : rows) {
    if (!uuids.insert(ascii_lowercase(gpu.uuid)).second)
      return Err{std::string("nvidia-smi returned duplicate GPU UUIDs")};
  }
  return rows;
}

Result<GpuTelemetryMap, TelemetryError> query_nvidia_smi(const std::optional<std::string>& search_path,
                                                         const std::atomic<bool>* stop,
                                                         std::chrono::seconds time_limit) {
  if (stopped(stop)) return Err{stopped_query()};
  auto program = find_on_search_path(kNvidiaSmi, search_path ? std::string_view(*search_path) : kDefaultSearchPath);
  if (!program.ok()) {
    return Err{failure(fmt::format("could not start nvidia-smi: {}", IoError(program.error()).message()))};
  }
  const Captured captured = VASK_TRY(run_utility(*program, stop, time_limit));
  if (!WIFEXITED(captured.status) || WEXITSTATUS(captured.status) != 0) {
    const std::string err = utf8_lossy(captured.err);
    const std::string_view trimmed = trim_white_space(err);
    if (trimmed.empty()) return Err{failure(fmt::format("nvidia-smi exited with {}", describe_status(captured.status)))};
    return Err{
        failure(fmt::format("nvidia-smi exited with {}: {}", describe_status(captured.status), quoted(trimmed)))};
  }
  auto rows = parse_nvidia_smi_output(captured.out);
  if (!rows) return Err{failure(std::move(rows).error())};
  return std::move(rows).value();
}

}  // namespace vask::miner
