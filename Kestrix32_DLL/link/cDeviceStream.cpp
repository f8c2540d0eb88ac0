/*
 * Forwards reads, writes and stops to a byte stream that an opener function supplies at each Open.
 * The current stream sits behind a mutex that is held just long enough to copy or replace the
 * pointer, so a blocked Read does not keep Stop or Write out.
 */
#include "link/cDeviceStream.h"

#include <mutex>

namespace kx {

struct cAttachedStream::sState {
    tOpener open;
    mutable std::mutex lock;
    std::shared_ptr<cByteStream> current;
};

cAttachedStream::cAttachedStream(tOpener open) : m_state(std::make_unique<sState>()) {
    m_state->open = std::move(open);
}

cAttachedStream::cAttachedStream(std::shared_ptr<cByteStream> stream)
    : cAttachedStream([stream](const std::wstring&) { return stream; }) {}

// Defined here because the unique_ptr needs the complete sState to delete it.
cAttachedStream::~cAttachedStream() = default;

void cAttachedStream::Open(const std::wstring& name) {
    if (std::shared_ptr<cByteStream> earlier = Current()) earlier->Stop();
    // The opener runs without the lock. If it raises, the earlier stream, already stopped, stays
    // current.
    std::shared_ptr<cByteStream> opened = m_state->open(name);
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->current = std::move(opened);
}

void cAttachedStream::Dump() const {}

std::shared_ptr<cByteStream> cAttachedStream::Current() const {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->current;
}

int cAttachedStream::Read(std::uint8_t* buffer, std::size_t capacity) {
    // This copy keeps the stream alive during the call even if Open replaces it meanwhile.
    std::shared_ptr<cByteStream> stream = Current();
    return stream ? stream->Read(buffer, capacity) : -1;
}

int cAttachedStream::Write(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<cByteStream> stream = Current();
    return stream ? stream->Write(data, size) : -1;
}

void cAttachedStream::Stop() {
    if (std::shared_ptr<cByteStream> stream = Current()) stream->Stop();
}

}  // namespace kx
