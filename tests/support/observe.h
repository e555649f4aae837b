// What a test sees of files and processes from outside: a file's text, whether a lock is free,
// a process's state, and waits for a process or a whole process group to be gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vask::test_support {

// The whole file as text; empty when it cannot be opened (not there yet, say), and what was read
// when a read fails (a process of /proc that ended meanwhile).
std::string read_text(const std::filesystem::path& path);

// Whether another open of `path` could take its lock (flock) now, as "free" or "held" (a free
// lock is released again at once); "not there" for a file that does not exist, and "cannot be
// opened: {OS text}" for one that is there but cannot be opened.
std::string lock_state(const std::filesystem::path& path);

// The process's state letter from /proc ('Z' for a zombie), or 0 when there is no such process.
char process_state(pid_t pid);

// True while the process runs: there, and not a zombie.
bool running(pid_t pid);

// Whether the process's first thread (or, given a thread id from gettid, that thread) is waiting
// in poll(2) (or ppoll) now.
bool waits_in_poll(pid_t pid);

// Whether a thread of the process is in write(2) on descriptor `fd` now: one that waits for a
// descriptor that does not take what it writes (a full pipe, say).
bool waits_in_write(pid_t pid, int fd);

// Whether the thread (a thread id from gettid, or a process's first thread) is asleep in
// nanosleep(2) (or clock_nanosleep) now.
bool waits_in_sleep(pid_t tid);

// Whether the thread is blocked on a futex now: waiting for a mutex or a condition variable.
bool waits_in_futex(pid_t tid);

// How many times the thread has given up the processor by itself (to sleep, or to wait in a
// system call) so far; 0 once it is gone.
std::uint64_t voluntary_switches(pid_t tid);

// How long a test waits for an event it needs (a line, a file, a process or thread come to a
// state) before it gives up: far beyond the event on a loaded machine under the sanitizers, so
// that only a test that would hang runs it out.
inline constexpr std::chrono::milliseconds kEventWait{30'000};

// How long the waits below give a process or group to go: an ended process may linger a moment
// as a zombie of init, and the sanitizer build's programs start a tracer of their own for their
// leak check when they exit, which a group's kill may just miss and which ends by itself.
inline constexpr std::chrono::milliseconds kGoneWait{10'000};

// True once the process is gone or a zombie, waiting up to `wait`.
bool process_gone(pid_t pid, std::chrono::milliseconds wait = kGoneWait);

// True once `done()` holds, asking every few milliseconds for up to `wait`.
bool within(std::chrono::milliseconds wait, const std::function<bool()>& done);

// Kills the process (SIGKILL) and waits up to `wait` for its parent to reap it: no process of
// that number left, not even a zombie. Returns its state letter then: 0 once it was reaped.
char kill_and_await_reaping(pid_t pid, std::chrono::milliseconds wait = kGoneWait);

// True once no process of the group is left (zombies reaped by init count as gone), waiting up
// to `wait`.
bool group_gone(pid_t group, std::chrono::milliseconds wait = kGoneWait);

}  // namespace vask::test_support
