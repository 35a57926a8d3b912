// The board under GDB: a server of GDB's remote serial protocol on the
// loopback interface, for one debugger connection at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "board.h"

namespace board {

struct GdbReport {
  std::function<void()> on_stop;                             // after every stop (the console so far)
  std::function<std::string(const Result &)> describe;       // a final stop in one line
};

// Listens on 127.0.0.1:port (0: a free port), names the port on stderr as
// "PROG: waiting for gdb on 127.0.0.1:PORT", and runs the loaded program as
// the debugger that connects says: registers, memory, breakpoints, steps,
// continue and interrupt, kill and detach. The program stands at its entry
// until the debugger resumes it. Returns with the run's final result: the
// program's own stop, Timeout (the board's --timeout, even while waiting),
// or Killed (the debugger killed it or went away). false with *error when
// the port cannot be served.
[[nodiscard]] bool serve_gdb(Board *b, uint16_t port, const char *prog, const GdbReport &report, Result *result,
                             std::string *error);

}  // namespace board
