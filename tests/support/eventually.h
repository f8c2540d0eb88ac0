// Waits for a condition that another thread or process brings about: true as
// soon as `predicate` holds, false once `timeout` has passed without it. The
// bound only ends a test that would otherwise hang; no test depends on how
// long the wait takes. Test support only.
#pragma once

#include <chrono>
#include <thread>

namespace kxtest {

template <class Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (auto pause = std::chrono::microseconds(100);; pause = std::min(pause * 2, std::chrono::microseconds(10000))) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace kxtest
