// The byte stream a device link owns: a cByteStream that the link can (re)open
// by the device's name and that reports its own counters in the link's dump.
//
// cHardwareStream is the one that ships. cAttachedStream carries a stream made
// elsewhere (the simulator's in-process pair, a test's scripted device).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/cByteStream.h"

namespace kx {

class cDeviceStream : public cByteStream {
public:
    // Opens the stream to the device `name`. Opening a stream that is open
    // closes the earlier connection first. Raises vexaError (ERR_FAILED) when
    // the device cannot be opened; the stream is then not open.
    virtual void Open(const std::wstring& name) = 0;
    // Log lines about the stream, for the link's dump.
    virtual void Dump() const = 0;
};

// A stream obtained from `open` each time the link opens: `open` returns the
// stream for the device name or raises vexaError. Read, Write and Stop act on
// the stream of the latest Open; before the first they return -1 / do nothing.
class cAttachedStream : public cDeviceStream {
public:
    using tOpener = std::function<std::shared_ptr<cByteStream>(const std::wstring& name)>;

    explicit cAttachedStream(tOpener open);
    // A stream that exists already; every Open hands out this same stream.
    explicit cAttachedStream(std::shared_ptr<cByteStream> stream);
    ~cAttachedStream() override;

    void Open(const std::wstring& name) override;
    void Dump() const override;
    int Read(std::uint8_t* buffer, std::size_t capacity) override;
    int Write(const std::uint8_t* data, std::size_t size) override;
    void Stop() override;

private:
    std::shared_ptr<cByteStream> Current() const;

    struct sState;
    std::unique_ptr<sState> m_state;
};

}  // namespace kx
