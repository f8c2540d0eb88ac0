// CPU time of the whole benchmark process: the application's thread, the
// library's threads and the simulator running in the same process.
#pragma once

#include <time.h>

namespace kxbench {

// Seconds of CPU the process has used so far.
inline double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace kxbench
