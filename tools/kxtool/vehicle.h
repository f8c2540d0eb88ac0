// What the vehicle commands (monitor, send, obd, uds) share: the device
// and bus options, the open device, timing, and the end of a run by
// Ctrl-C, --count or --duration.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "commands.h"
#include "devices.h"

namespace kxtool {

struct sBusOptions {
    std::string device;              // --device; empty: the library chooses
    std::uint32_t baud = 500000;     // --baud
    bool json = false;               // --json
};

// --device, --baud and --json on `app`.
void AddBusOptions(CLI::App& app, sBusOptions& options);

// How long a run lasts: until interrupted, or until --count messages or
// --duration seconds, whichever comes first.
class cRunLimit {
public:
    // count 0 and seconds 0: no limit of that kind.
    cRunLimit(std::uint64_t count, double seconds);
    bool Done(std::uint64_t counted) const;
    // Milliseconds to wait at most before looking again (at most `slice`).
    std::uint32_t Slice(std::uint32_t slice) const;
    double Elapsed() const;

private:
    std::uint64_t m_count;
    double m_seconds;
    std::chrono::steady_clock::time_point m_start;
    std::unique_ptr<host::cInterruptWatch> m_interrupt;
};

// Device timestamps (microseconds, 32 bits, wrapping every 71 minutes) on
// one time line: seconds since the first, and microseconds since 1970 for
// trace files, anchored to the system clock when the first one arrives.
class cTimeLine {
public:
    // Returns seconds since the first timestamp.
    double Place(std::uint32_t deviceMicros);
    std::uint64_t EpochMicros() const { return m_epochStart + m_elapsed; }

private:
    bool m_started = false;
    std::uint32_t m_last = 0;
    std::uint64_t m_elapsed = 0;
    std::uint64_t m_epochStart = 0;
};

}  // namespace kxtool
