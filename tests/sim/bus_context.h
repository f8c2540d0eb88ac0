// Test support: what a bus needs from a device, on a clock moved by hand.
#pragma once

#include "bus/bus.h"

namespace kxsimtest {

class cBusContext final : public kxsim::iBusContext {
public:
    std::uint64_t Now() const override { return m_scheduler.Current().value_or(now); }
    kxsim::cScheduler& Scheduler() override { return m_scheduler; }
    void TraceBus(const kxsim::cBus&, const kxsim::sBusLogEntry&) override {}
    // Moves the clock to `until` and runs what is due by then.
    void Run(std::uint64_t until) {
        now = until;
        m_scheduler.RunDue(now);
    }

    std::uint64_t now = 0;

private:
    kxsim::cScheduler m_scheduler;
};

}  // namespace kxsimtest
