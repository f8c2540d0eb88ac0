// What the process holds of the system: its threads and its open descriptors
// (handles on Windows). A test counts them before and after a run to show
// that the library gave back what the run took. Test support only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

#include "eventually.h"

namespace kxtest {

struct sProcessResources {
    std::size_t threads = 0;
    std::size_t handles = 0;  // file descriptors on Linux, handles on Windows
};

sProcessResources CountProcessResources();

// Fails the test unless the counts come back to `before` (or below) within a
// few seconds: threads that were told to end may still be on their way out.
inline void ExpectResourcesReturn(const sProcessResources& before) {
    sProcessResources now;
    const bool back = Eventually(
        [&] {
            now = CountProcessResources();
            return now.threads <= before.threads && now.handles <= before.handles;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(back) << "threads " << before.threads << " -> " << now.threads << ", handles " << before.handles
                      << " -> " << now.handles;
}

}  // namespace kxtest
