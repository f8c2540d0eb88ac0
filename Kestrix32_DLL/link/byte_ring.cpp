/*
 * Keeps a byte queue in fixed storage as a front index and a count, from which every other
 * position is worked out. Sizes are not checked here: a caller that breaks the stated limits makes
 * the copies run outside the storage.
 */
#include "link/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace kx {

// Default-initialised on purpose: zeroing would write every page at once.
cByteRing::cByteRing(std::size_t capacity) : m_storage(new std::uint8_t[capacity]), m_capacity(capacity) {}

void cByteRing::Append(const void* bytes, std::size_t size) {
    if (size == 0) return;
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    // With capacity 8, front 6 and 1 byte held, appending 4 gives tail 7: one byte goes there and
    // three to the start.
    const std::size_t tail = Wrap(m_head + m_size);
    const std::size_t first = std::min(size, m_capacity - tail);
    std::memcpy(m_storage.get() + tail, from, first);
    if (first != size) std::memcpy(m_storage.get(), from + first, size - first);
    // An append that wraps has reached the last byte, so the mark becomes the full capacity.
    m_touched = std::max(m_touched, first != size ? m_capacity : tail + size);
    m_size += size;
}

void cByteRing::CopyOut(std::size_t offset, void* destination, std::size_t size) const {
    if (size == 0) return;
    auto* to = static_cast<std::uint8_t*>(destination);
    const std::size_t start = Wrap(m_head + offset);
    const std::size_t first = std::min(size, m_capacity - start);
    std::memcpy(to, m_storage.get() + start, first);
    if (first != size) std::memcpy(to + first, m_storage.get(), size - first);
}

// An empty ring starts again at the start of the storage.
void cByteRing::DropFront(std::size_t size) {
    m_size -= size;
    m_head = m_size == 0 ? 0 : Wrap(m_head + size);
}

void cByteRing::DropBack(std::size_t size) {
    m_size -= size;
    if (m_size == 0) m_head = 0;
}

void cByteRing::Clear() {
    m_size = 0;
    m_head = 0;
}

}  // namespace kx
