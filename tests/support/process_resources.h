// What the process holds of the system: its threads and its open descriptors
// (handles on Windows). A test counts them before and after a run to show
// that the library gave back what the run took. Test support only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "eventually.h"

namespace kxtest {

struct sProcessResources {
    std::size_t threads = 0;
    std::size_t handles = 0;  // file descriptors on Linux, handles on Windows
};

sProcessResources CountProcessResources();
// The process's resident memory (its working set on Windows), in bytes.
std::size_t ResidentBytes();

// Idle workers the system may keep beyond those counted before: on Windows
// the library's threads run in the process's thread pool, which keeps a
// worker or two for a while after their work has returned.
#ifdef _WIN32
constexpr std::size_t kIdlePoolThreads = 2;
#else
constexpr std::size_t kIdlePoolThreads = 0;
#endif

// Whether the counts come back to `before` (or below) within a few seconds:
// threads that were told to end may still be on their way out. `detail`
// says what was counted.
inline bool ResourcesReturn(const sProcessResources& before, std::string& detail) {
    sProcessResources now;
    const bool back = Eventually(
        [&] {
            now = CountProcessResources();
            return now.threads <= before.threads + kIdlePoolThreads && now.handles <= before.handles;
        },
        std::chrono::seconds(5));
    detail = "threads " + std::to_string(before.threads) + " -> " + std::to_string(now.threads) + ", handles " +
             std::to_string(before.handles) + " -> " + std::to_string(now.handles);
    return back;
}

}  // namespace kxtest
