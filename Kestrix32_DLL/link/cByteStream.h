// A byte stream to one device: what the device link reads from and writes to.
//
// The USB stream (cHardwareStream, over the platform layer) is the one that
// ships; the simulator's in-process pair implements the same interface for
// fast tests. Implementations are used by two threads at once: the link's
// reader thread calls Read, application threads call Write and Stop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

class cByteStream {
public:
    virtual ~cByteStream() = default;

    // Blocks until at least one byte is there and returns how many were
    // copied (1..capacity); 0 once Stop() was called; -1 when the device is
    // gone (the link is lost).
    virtual int Read(std::uint8_t* buffer, std::size_t capacity) = 0;

    // Writes all `size` bytes; returns `size`, 0 once Stop() was called, -1
    // when the device is gone.
    virtual int Write(const std::uint8_t* data, std::size_t size) = 0;

    // Abandons a pending Read or Write and every later one (they return 0).
    // May be called from any thread, more than once.
    virtual void Stop() = 0;
};

}  // namespace kx
