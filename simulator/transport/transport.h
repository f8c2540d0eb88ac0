// The seam between a simulated device and the thing a host opens to reach
// it: an in-process pair, a pty on Linux, a named pipe on Windows.
//
// A transport owns its endpoint and whatever threads serve it. The device's
// runner (cDeviceHost) asks it to make the endpoint appear or vanish and to
// send bytes; the transport reports what the host does through
// iHostEvents. Rules that keep the two free of deadlocks:
//  - every cTransport call is non-blocking and may be made while the runner
//    holds its own lock; none calls back into iHostEvents before returning;
//  - a transport never holds a lock of its own while it calls iHostEvents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxsim {

class iHostEvents {
public:
    // A host opened the endpoint; its bytes follow through HostBytes.
    virtual void HostOpened() = 0;
    virtual void HostBytes(const std::uint8_t* data, std::size_t size) = 0;
    // The host closed its handle (or Stop()ped it).
    virtual void HostClosed() = 0;
    // The endpoint exists now / is gone: the moment to announce the device
    // to the library's catalog and to withdraw it.
    virtual void EndpointUp() = 0;
    virtual void EndpointDown() = 0;

protected:
    ~iHostEvents() = default;
};

class cTransport {
public:
    virtual ~cTransport() = default;

    // Starts serving; the endpoint stays absent until SetPresent(true).
    virtual void Start(iHostEvents& events) = 0;
    // Removes the endpoint and ends every thread; no event follows once it returns.
    virtual void Stop() = 0;
    // Makes the endpoint appear (as a device arriving) or vanish (the host's
    // handle fails from then on, as with a device unplugged). Requests are
    // carried out in order, possibly after the call returns.
    virtual void SetPresent(bool present) = 0;
    // Bytes for the host, written in this order; dropped when no host has
    // the endpoint open.
    virtual void Send(std::vector<std::uint8_t> chunk) = 0;
    // Whether the host has left as much unread as the endpoint holds: the
    // device then keeps its output (as a USB endpoint the host does not poll
    // holds the device back) until the host reads.
    virtual bool Backlogged() const = 0;
    // Whether a host that closes the endpoint may be followed by another at
    // once (true), or the endpoint must stay closed to newcomers until it
    // vanishes and appears again (false: the device is leaving the bus).
    // A transport whose endpoint can always be reopened ignores it.
    virtual void AcceptNewHosts(bool accept) { (void)accept; }
    // What the host opens: a path (the pty's stable symlink, the pipe's
    // name); empty for the in-process pair.
    virtual std::string Endpoint() const = 0;
    // "in-process", "pty", "named pipe".
    virtual const char* Kind() const = 0;
};

}  // namespace kxsim
