// The Linux transport: a pseudo-terminal whose slave the host opens as it
// would open the device's tty, reached through a symlink whose path stays
// the same while the pty behind it changes at every re-arrival.
//
// One thread serves the master side. A host is taken to have the device
// open while the master sees no hang-up (the slave is open somewhere); it is
// taken to have closed it when the hang-up returns. The master cannot be
// waited on for a slave's open (its hang-up stays raised until then), so the
// thread waits for the slave's device node to be opened instead (inotify),
// and looks at the master whenever that happens; where no watch can be had
// it looks every few milliseconds. The slave is raw (no echo, no line
// editing) whenever a host opens it. Leaving closes the master, so every
// host handle on the slave fails, and removes the symlink.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/transport.h"

namespace kxsim {

class cPtyTransport final : public cTransport {
public:
    explicit cPtyTransport(std::string linkPath);
    ~cPtyTransport() override;

    void Start(iHostEvents& events) override;
    void Stop() override;
    void SetPresent(bool present) override;
    void Send(std::vector<std::uint8_t> chunk) override;
    bool Backlogged() const override;
    std::string Endpoint() const override { return m_linkPath; }
    const char* Kind() const override { return "pty"; }

private:
    void Loop();
    void Wake();
    // Makes the pty and its link; what failed, with the system's text, or empty.
    std::string Arrive();
    void Leave();
    void ReadMaster();
    void WriteMaster();
    bool MasterHungUp() const;
    void Watch(const char* slaveName);
    void Unwatch();
    void DrainNotifications();

    const std::string m_linkPath;
    iHostEvents* m_events = nullptr;
    std::thread m_thread;
    int m_wake[2] = {-1, -1};
    int m_notify = -1;  // inotify: opens and closes of the slave

    mutable std::mutex m_mutex;  // guards the requests and the output queue
    bool m_running = false;
    std::deque<bool> m_presenceRequests;
    std::deque<std::vector<std::uint8_t>> m_out;
    std::size_t m_outOffset = 0;
    std::size_t m_outBytes = 0;

    // Owned by the thread.
    int m_master = -1;
    int m_watch = -1;
    bool m_hostAttached = false;
};

}  // namespace kxsim
