// The worker's standard output and error. Each call formats its text as printf does and writes it
// whole with write_all, which waits where a non-blocking descriptor takes nothing now, as a
// blocking one would; stdio would drop buffered text there. Nothing is held back, so a line is out
// before the worker goes on.
// A failed write of standard output ends a one-shot run (a self-test or a benchmark): print_out
// throws, and the worker ends with status 1 and its error line, so that a report lost on a full
// disk or a closed pipe is not taken for success. In server mode it goes on: the miner sees the
// reply missing and reports the worker's end. A failed write of standard error is not reported:
// the worker has no other stream to report it on.
#pragma once

namespace vask::vask_v4_replay {

// Whether a failed write of standard output ends the run (the default) or is passed over (server
// mode).
void set_standard_output_failure_ends_run(bool ends);

void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_err(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vask::vask_v4_replay
