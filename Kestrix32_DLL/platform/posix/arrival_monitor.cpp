// Arrival on Linux: the catalog watcher, which polls the presence list.
#include <chrono>
#include <thread>

#include "platform/arrival_monitor.h"
#include "platform/clock.h"
#include "platform/presence_watch.h"

namespace kx::platform {

namespace {

constexpr std::uint32_t kPollMs = 50;

class cCatalogWatcher final : public cArrivalMonitor {
public:
    // The listing made here is the baseline that later listings are judged against, so create the
    // monitor before triggering the reset.
    explicit cCatalogWatcher(const std::wstring& target) : m_watch(target, DeviceCatalog()->ListDevicePresence()) {}

    bool WaitForArrival(std::uint32_t timeoutMs) override {
        // Widened before multiplying: in 32 bits, timeouts above 4,294,967 ms would overflow.
        const std::uint64_t deadline = MonotonicMicros() + std::uint64_t{timeoutMs} * 1000;
        for (;;) {
            // Checked before the deadline, so a timeout of 0 still looks once. The catalog is
            // fetched anew each round, which picks up one installed during the wait.
            if (m_watch.Arrived(DeviceCatalog()->ListDevicePresence())) return true;
            const std::uint64_t now = MonotonicMicros();
            if (now >= deadline) return false;
            // Rounded up so the last stretch never becomes a sleep of 0: 400 us left gives 1 ms.
            const std::uint64_t left = (deadline - now) / 1000 + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(left < kPollMs ? left : kPollMs));
        }
    }

private:
    cPresenceWatch m_watch;
};

}  // namespace

std::unique_ptr<cArrivalMonitor> CreateArrivalMonitor(const std::wstring& instanceId) {
    return std::make_unique<cCatalogWatcher>(instanceId);
}

}  // namespace kx::platform
