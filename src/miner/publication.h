// New output files and bounded input files of the command layer. The tools never overwrite a
// file: an output is written under a temporary name beside its target, synced, read back,
// hard-linked to the target (which fails when anything is there), verified under its final name
// and its directory synced. Every input is read through a size bound. Every `label` is the
// caller's name of the file's role ("ProductionV4 template") and appears in every message.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "miner/command_error.h"

namespace vask::miner {

// Numbers the temporary names of one process, so two publications never share one.
extern std::atomic<std::uint64_t> QUALIFIED_OUTPUT_SEQUENCE;

// Fails early when `path` is not absolute, already exists, or has no existing parent directory.
// A symbolic link at `path` exists, wherever it points: the publication could not replace it.
CommandResult<void> ensure_new_absolute_output(const std::string& path, std::string_view label);

// Publishes `bytes` as the new file `path`. On success the file holds exactly those bytes and
// its directory entry is synced; on failure no file this call created remains and a file that
// was already at `path` is untouched.
CommandResult<void> write_new_file(const std::string& path, ByteSpan bytes, std::string_view label);

// The whole file, at most `limit` bytes. Opened without blocking and refused unless it is a
// regular file, so a named pipe at the path fails at once instead of hanging the tool.
CommandResult<Bytes> read_bounded_file(const std::string& path, std::uint64_t limit, std::string_view label);

// Opens the directory read-only and flushes it to storage; the failure is the bare system error.
CommandResult<void> sync_output_parent(const std::string& directory);

}  // namespace vask::miner
