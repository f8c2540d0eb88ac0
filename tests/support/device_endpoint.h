// The device side of an operating-system endpoint that the library's own
// device port opens: a pty on Linux, a single-instance named pipe on
// Windows. Lets tests run the real stream code against a cScriptedDevice.
// Test support only; the system code lives in support/<system>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "scripted_device.h"

namespace kxtest {

class cDeviceEndpoint {
public:
    // A fresh endpoint; Path() is what the library opens.
    static std::unique_ptr<cDeviceEndpoint> Create();
    // A path of the same kind that names no endpoint.
    static std::wstring MissingPath();
    virtual ~cDeviceEndpoint() = default;

    virtual std::wstring Path() const = 0;

    // Pumps bytes between the endpoint and `device` on a thread of its own
    // until Unplug or destruction. At most one device.
    virtual void Attach(cScriptedDevice& device) = 0;
    // The device goes away: the host's pending and later reads fail.
    virtual void Unplug() = 0;

    // Waits (at most 5 s) until the endpoint can be opened again after the
    // host closed it. A pipe server has to notice the close and listen
    // anew; a pty can be opened again at once.
    virtual bool AwaitListening() = 0;
    // Whether a close followed at once by an open finds the endpoint ready.
    virtual bool ReopensAtOnce() const = 0;
};

}  // namespace kxtest
