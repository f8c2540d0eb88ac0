// The in-process transport: the host end is a kx::cByteStream that the
// library's device link reads and writes exactly as it would the USB stream.
//
// Like a real device it opens exclusively: while one host end is open,
// OpenHostEnd gives none. A host end is closed when it is destroyed or
// Stop()ped (a stopped stream can never be used again). While the device is
// absent (reset in progress, unplugged) OpenHostEnd gives none, and a host
// end opened before the device left fails for good: Read and Write give -1.
// Each Read returns bytes of one chunk the device sent, so split-output
// faults reach the link as separate reads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "link/cByteStream.h"
#include "transport/transport.h"

namespace kxsim {

class cInProcessPair final : public cTransport {
public:
    cInProcessPair();
    ~cInProcessPair() override;

    // A new host end, or null while another is open or the device is absent.
    std::unique_ptr<kx::cByteStream> OpenHostEnd();

    void Start(iHostEvents& events) override;
    void Stop() override;
    void SetPresent(bool present) override;
    void Send(std::vector<std::uint8_t> chunk) override;
    bool Backlogged() const override;
    std::string Endpoint() const override { return std::string(); }
    const char* Kind() const override { return "in-process"; }

private:
    class cHostEnd;
    struct sShared;
    std::shared_ptr<sShared> m_shared;
};

}  // namespace kxsim
