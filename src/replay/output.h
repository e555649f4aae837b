// The worker's standard output and error. Each call formats its text as printf does and writes it
// whole with write_all, which waits where a non-blocking descriptor takes nothing now, as a
// blocking one would; stdio would drop buffered text there. Nothing is held back, so a line is out
// before the worker goes on. A failed write is not reported: the worker has no other stream to
// report it on, and the miner sees the reply or the error line missing.
#pragma once

namespace vask::vask_v4_replay {

void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vask::vask_v4_replay
