// The clock of the log's call times: the milliseconds since the first
// PassThruOpen of the process, taken as an unsigned 32-bit number, in
// seconds. Before that open the times count from the tick counter's zero.
#pragma once

#include <cstdint>

namespace kx {

// Seconds since the clock's start.
double CallTime();

// Starts the clock now; only the first call counts.
void StartCallClockOnce();

}  // namespace kx
