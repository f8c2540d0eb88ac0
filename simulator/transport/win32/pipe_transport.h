// The Windows transport: a single-instance named pipe \\.\pipe\kxsim-<serial>
// that the host opens with CreateFileW exactly as it opens a real device's
// interface path. Only one instance exists, so a second CreateFileW fails
// while a host has the pipe open: the library's in-use test.
//
// One thread serves the pipe with overlapped I/O. A host has the device
// open from the moment its connection completes until its reads fail with a
// broken pipe (it closed its handle). Leaving closes the pipe, so the host's
// pending and later I/O fails, and the pipe ceases to exist until the
// device arrives again.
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

class cPipeTransport final : public cTransport {
public:
    explicit cPipeTransport(std::string pipeName);
    ~cPipeTransport() override;

    void Start(iHostEvents& events) override;
    void Stop() override;
    void SetPresent(bool present) override;
    void Send(std::vector<std::uint8_t> chunk) override;
    bool Backlogged() const override;
    void AcceptNewHosts(bool accept) override { m_acceptNewHosts.store(accept); }
    std::string Endpoint() const override { return m_name; }
    const char* Kind() const override { return "named pipe"; }

private:
    struct sOs;
    void Loop();

    const std::string m_name;
    iHostEvents* m_events = nullptr;
    std::thread m_thread;
    sOs* m_os = nullptr;
    std::atomic<bool> m_acceptNewHosts{true};

    mutable std::mutex m_mutex;  // guards the requests and the output queue
    bool m_running = false;
    std::deque<bool> m_presenceRequests;
    std::deque<std::vector<std::uint8_t>> m_out;
    std::size_t m_outBytes = 0;
};

}  // namespace kxsim
