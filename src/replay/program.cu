#include "replay/program.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "common/request_line.h"
#include "replay/backend.h"
#include "replay/cuda_check.h"
#include "replay/drivers.h"
#include "replay/errors.h"
#include "replay/fused.h"
#include "replay/gemm.h"
#include "replay/model.h"
#include "replay/output.h"
#include "replay/selftest.h"

namespace vask::vask_v4_replay {
namespace {

void print_protocol_line(std::string_view line) { print_out("%.*s\n", static_cast<int>(line.size()), line.data()); }

// Device gate, backend probe, environment and the small differential.
void start_up() {
  cudaDeviceProp properties{};
  cuda_check(cudaGetDeviceProperties(&properties, 0), "read CUDA device");
  print_out("device=%s compute=%d.%d\n", properties.name, properties.major, properties.minor);
  if (properties.major < 7) fail("ProductionV4 replay requires compute capability 7.0 or newer");
  probe_gemm_backends(properties.major, properties.minor);

  if (const char* gemm = std::getenv("VASK_GEMM")) {
    int32_t value = parse_environment_integer(gemm);
    if (static_cast<uint32_t>(value) > 7) {
      value = 0;
    } else if (backend.use_dp4a_gemm && value != 0) {
      value = 0;  // the portable backend has no fixed variants
    }
    backend.fork_gemm_variant = value;
    print_out("fork_gemm_variant=%d\n", backend.fork_gemm_variant);
  }
  if (!backend.use_dp4a_gemm && backend.fork_gemm_variant == 0 && properties.major >= 8 &&
      fused::fused_available(properties)) {
    backend.fused_config = 5;
  }
  if (const char* fused_text = std::getenv("VASK_FUSED")) {
    const int32_t value = parse_environment_integer(fused_text);
    if (value < 0 || properties.major < 8 || !fused::fused_available(properties)) {
      backend.fused_config = -1;
    } else if (value <= 7) {
      backend.fused_config = value;
    }
  }
  print_out("fused_config=%d\n", backend.fused_config);
  print_out("gemm_backend=%s\n", gemm_backend_label());
  run_small_differential();
}

}  // namespace

std::vector<std::string> split_command(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (std::getline(stream, field, replay_protocol::kFieldSeparator)) fields.push_back(field);
  return fields;
}

uint32_t parse_batch_size(const std::string& field) {
  size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(field, &used, 10);
  } catch (const std::logic_error&) {
    fail("stoul");
  }
  if (used != field.size() || value < 1 || value > replay_protocol::kMaxBatch)
    fail("invalid persistent replay batch size");
  return static_cast<uint32_t>(value);
}

bool read_request_line(std::istream& input, std::string& line) {
  line.clear();
  std::streambuf* buffer = input.rdbuf();
  if (buffer == nullptr) return false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) return false;
    if (c == '\n') return true;
    if (line.size() == kMaxRequestLineBytes) fail("invalid persistent replay command");
    line.push_back(static_cast<char>(c));
  }
}

Request parse_request(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // TAB is the separator, never in a field.
  if (has_control_byte(line, replay_protocol::kFieldSeparator)) fail("invalid persistent replay command");
  const std::vector<std::string> f = split_command(line);
  const auto filled = [&](size_t from) {
    for (size_t i = from; i < f.size(); ++i) {
      if (f[i].empty()) return false;
    }
    return true;
  };
  Request r;
  if (f.size() == 1 && f[0] == replay_protocol::kQuit) {
    r.kind = Request::Kind::Quit;
  } else if (f.size() == 1 && f[0] == replay_protocol::kEvict) {
    r.kind = Request::Kind::Evict;
  } else if (f.size() == 5 && f[0] == replay_protocol::kRunBatchDigest && filled(1)) {
    r.kind = Request::Kind::RunBatchDigest;
    r.batch = parse_batch_size(f[1]);
    r.coefficients = f[2];
    r.output = f[3];
    r.challenges = f[4];
  } else if (f.size() == 4 && f[0] == replay_protocol::kRunBatch && filled(1)) {
    r.kind = Request::Kind::RunBatch;
    r.batch = parse_batch_size(f[1]);
    r.coefficients = f[2];
    r.output = f[3];
  } else if (f.size() == 4 && f[0] == replay_protocol::kRun &&
             (f[1] == replay_protocol::kModeSearch || f[1] == replay_protocol::kModeFull) && filled(2)) {
    r.kind = Request::Kind::Run;
    r.full = f[1] == replay_protocol::kModeFull;
    r.coefficients = f[2];
    r.output = f[3];
  } else {
    fail("invalid persistent replay command");
  }
  return r;
}

int32_t parse_environment_integer(const char* text) { return static_cast<int32_t>(std::strtoll(text, nullptr, 10)); }

void run_persistent_server(const std::string& model_path, std::istream& input, const ReplayShape& shape) {
  // The batch requests and the fused self-check need a model bank's base input and weight sums.
  if (model_path.empty()) fail("server requires a model bank");
  ProductionModel model(model_path, shape);
  size_t free_bytes = 0;
  size_t total_bytes = 0;
  cuda_check(cudaMemGetInfo(&free_bytes, &total_bytes), "read initial device memory");
  model.initial_free_memory = free_bytes;
  model.load();
  if (backend.fused_config >= 0) run_fused_self_check(model);
  print_protocol_line(replay_protocol::kReady);

  std::string line;
  while (read_request_line(input, line)) {
    const Request request = parse_request(line);
    switch (request.kind) {
      case Request::Kind::Quit: return;
      case Request::Kind::Evict:
        model.release_device();
        print_protocol_line(replay_protocol::kEvicted);
        continue;
      case Request::Kind::Run: run_production_replay(model, request.coefficients, request.output, request.full); break;
      case Request::Kind::RunBatch:
        run_production_search_batch(model, request.batch, request.coefficients, request.output, std::nullopt);
        break;
      case Request::Kind::RunBatchDigest:
        run_production_search_batch(model, request.batch, request.coefficients, request.output, request.challenges);
        break;
    }
    print_protocol_line(replay_protocol::kDone);
  }
}

int run_program(const std::vector<std::string>& args, const ReplayShape& shape) {
  // A one-shot run's report is its result: a failed write of it ends the run with status 1. In
  // server mode the miner sees a reply missing and reports the worker's end.
  set_standard_output_failure_ends_run(args.empty() || args[0] != "--server");
  try {
    start_up();
    if (args.empty()) {
      run_production_benchmark(std::nullopt, std::nullopt, std::nullopt, shape);
    } else if (args.size() == 1 && args[0] == "--self-test") {
      run_dp4a_differential();
      print_out("replay_self_test=EXACT\n");
    } else if (args[0] == "--server") {
      if (args.size() != 2) fail("usage: --server MODEL");
      run_persistent_server(args[1], std::cin, shape);
    } else {
      const std::optional<std::string> coefficients =
          args.size() >= 2 ? std::optional<std::string>(args[1]) : std::nullopt;
      const std::optional<std::string> output = args.size() >= 3 ? std::optional<std::string>(args[2]) : std::nullopt;
      run_production_benchmark(args[0], coefficients, output, shape);
    }
    return 0;
  } catch (const std::exception& error) {
    print_err("error: %s\n", error.what());
    return 1;
  }
}

}  // namespace vask::vask_v4_replay
