// A ring of bytes of fixed capacity: the storage of the frame FIFOs and of
// the line discipline's receive buffer.
//
// Bytes go in and come out as at most two contiguous copies each (the part
// up to the end of the storage and the part from its start). The storage is
// allocated once, at construction, and not touched before bytes are written
// to it. Whenever the ring becomes empty its next byte goes to the start of
// the storage again, so the memory a ring has ever written follows the most
// it has held between two moments of being empty, not everything that has
// passed through it: a 16 MiB FIFO that never holds more than a few records
// keeps a few pages resident.
//
// No locking: the owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kx {

class cByteRing {
public:
    explicit cByteRing(std::size_t capacity);
    cByteRing(const cByteRing&) = delete;
    cByteRing& operator=(const cByteRing&) = delete;

    std::size_t Capacity() const { return m_capacity; }
    std::size_t Size() const { return m_size; }
    std::size_t Free() const { return m_capacity - m_size; }
    bool Empty() const { return m_size == 0; }

    // The byte `index` places from the front; index < Size().
    std::uint8_t operator[](std::size_t index) const { return m_storage[Wrap(m_head + index)]; }

    // Appends `size` bytes at the back; size <= Free().
    void Append(const void* bytes, std::size_t size);
    // Copies the `size` bytes that start `offset` places from the front to
    // `destination`; offset + size <= Size().
    void CopyOut(std::size_t offset, void* destination, std::size_t size) const;
    // Remove bytes from the front or the back; size <= Size().
    void DropFront(std::size_t size);
    void DropBack(std::size_t size);
    void Clear();

    // How far into the storage bytes have ever been written: what the
    // system has had to back with memory.
    std::size_t Touched() const { return m_touched; }

private:
    std::size_t Wrap(std::size_t position) const { return position >= m_capacity ? position - m_capacity : position; }

    std::unique_ptr<std::uint8_t[]> m_storage;
    std::size_t m_capacity;
    std::size_t m_head = 0;  // storage index of the front byte
    std::size_t m_size = 0;
    std::size_t m_touched = 0;
};

}  // namespace kx
