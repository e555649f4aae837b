// The words of the persistent replay protocol: the requests a client writes to the replay
// worker's standard input, one per line, fields separated by TAB, and the lines it answers.
// The replay worker and its clients (the pool client) include this one header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vask::replay_protocol {

inline constexpr char kFieldSeparator = '\t';
// The longest request line, without its line feed.
inline constexpr std::size_t kMaxRequestLineBytes = 65'536;
// A batch holds 1 to kMaxBatch items.
inline constexpr std::uint32_t kMaxBatch = 64;

// Requests: RUN <mode> <coefficients> <output>, RUNBATCH <n> <coefficients> <output>,
// RUNBATCHDIGEST <n> <coefficients> <output> <challenges>, EVICT, QUIT.
inline constexpr std::string_view kRun = "RUN";
inline constexpr std::string_view kRunBatch = "RUNBATCH";
inline constexpr std::string_view kRunBatchDigest = "RUNBATCHDIGEST";
inline constexpr std::string_view kEvict = "EVICT";
inline constexpr std::string_view kQuit = "QUIT";
// The modes of RUN.
inline constexpr std::string_view kModeSearch = "search";
inline constexpr std::string_view kModeFull = "full";

// Answers, each on a line of its own.
inline constexpr std::string_view kReady = "VASK_V4_REPLAY_READY";
inline constexpr std::string_view kEvicted = "VASK_V4_REPLAY_EVICTED";
inline constexpr std::string_view kDone = "VASK_V4_REPLAY_DONE";

}  // namespace vask::replay_protocol
