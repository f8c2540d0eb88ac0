// Little-endian byte access for wire frames.
//
// Frames come from the device and are untrusted: cByteReader never reads
// outside the range it was given, and cByteWriter never writes outside its
// buffer. Neither throws. Both are cheap values that do not own the bytes
// they look at; the bytes must outlive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kx::vexa {

// A view of bytes owned elsewhere (a frame, a message buffer, an image).
class cByteSpan {
public:
    constexpr cByteSpan() = default;
    constexpr cByteSpan(const std::uint8_t* data, std::size_t size)
        : m_data(size != 0 ? data : nullptr), m_size(data != nullptr ? size : 0) {}
    // Views the vector's current contents; the vector must outlive the view.
    cByteSpan(const std::vector<std::uint8_t>& bytes) : cByteSpan(bytes.data(), bytes.size()) {}
    // A temporary vector would leave the view dangling.
    cByteSpan(const std::vector<std::uint8_t>&&) = delete;

    constexpr const std::uint8_t* data() const { return m_data; }
    constexpr std::size_t size() const { return m_size; }
    constexpr bool empty() const { return m_size == 0; }
    constexpr const std::uint8_t* begin() const { return m_data; }
    constexpr const std::uint8_t* end() const { return m_data + m_size; }
    constexpr std::uint8_t operator[](std::size_t i) const { return m_data[i]; }

    std::vector<std::uint8_t> ToVector() const { return std::vector<std::uint8_t>(begin(), end()); }

    // Equal contents.
    friend bool operator==(cByteSpan a, cByteSpan b) {
        return a.m_size == b.m_size && (a.m_size == 0 || std::memcmp(a.m_data, b.m_data, a.m_size) == 0);
    }
    friend bool operator!=(cByteSpan a, cByteSpan b) { return !(a == b); }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// Reads fields at offsets of a byte range. The plain reads (U8, U16, U32,
// U64) count every byte beyond the end of the range as zero, so a field cut
// short by the end reads with its missing high bytes as 0; callers that must
// tell "absent" from "zero" ask Has first. Bytes and Sub clip to the range.
class cByteReader {
public:
    constexpr cByteReader() = default;
    constexpr cByteReader(const std::uint8_t* data, std::size_t size) : m_bytes(data, size) {}
    constexpr explicit cByteReader(cByteSpan bytes) : m_bytes(bytes) {}

    constexpr std::size_t Size() const { return m_bytes.size(); }
    constexpr cByteSpan All() const { return m_bytes; }

    // True when the range holds all `width` bytes from `offset` on.
    constexpr bool Has(std::size_t offset, std::size_t width) const {
        return offset <= m_bytes.size() && width <= m_bytes.size() - offset;
    }

    constexpr std::uint8_t U8(std::size_t offset) const { return U8At(offset, 0); }
    constexpr std::uint16_t U16(std::size_t offset) const {
        return static_cast<std::uint16_t>(U8(offset) | (U8At(offset, 1) << 8));
    }
    constexpr std::uint32_t U32(std::size_t offset) const {
        return static_cast<std::uint32_t>(U8(offset)) | (static_cast<std::uint32_t>(U8At(offset, 1)) << 8) |
               (static_cast<std::uint32_t>(U8At(offset, 2)) << 16) | (static_cast<std::uint32_t>(U8At(offset, 3)) << 24);
    }
    constexpr std::uint64_t U64(std::size_t offset) const {
        std::uint64_t v = 0;
        for (std::size_t i = 8; i-- > 0;) v = (v << 8) | U8At(offset, i);
        return v;
    }

    // Up to `count` bytes from `offset`: fewer when the range ends first,
    // none when `offset` lies beyond it.
    constexpr cByteSpan Bytes(std::size_t offset, std::size_t count) const {
        if (offset >= m_bytes.size()) return cByteSpan();
        const std::size_t left = m_bytes.size() - offset;
        return cByteSpan(m_bytes.data() + offset, count < left ? count : left);
    }
    // Everything from `offset` to the end.
    constexpr cByteSpan Rest(std::size_t offset) const { return Bytes(offset, m_bytes.size()); }
    constexpr cByteReader Sub(std::size_t offset) const { return cByteReader(Rest(offset)); }

    // 8-bit text from `offset` up to its first NUL, or up to the end of the
    // range when there is none; empty when `offset` lies beyond the end.
    std::string Text(std::size_t offset) const {
        const cByteSpan rest = Rest(offset);
        std::size_t n = 0;
        while (n < rest.size() && rest[n] != 0) ++n;
        if (n == 0) return std::string();
        return std::string(reinterpret_cast<const char*>(rest.data()), n);
    }

private:
    // The byte at offset + plus, computed without overflow.
    constexpr std::uint8_t U8At(std::size_t offset, std::size_t plus) const {
        return plus < m_bytes.size() && offset < m_bytes.size() - plus ? m_bytes[offset + plus] : 0;
    }

    cByteSpan m_bytes;
};

// Appends little-endian fields to a fixed buffer. A write that does not fit
// writes nothing, and every later write is refused too: the writer then
// reports Overflowed and Written stays at what did fit.
class cByteWriter {
public:
    cByteWriter(std::uint8_t* buffer, std::size_t capacity) : m_buffer(buffer), m_capacity(buffer ? capacity : 0) {}

    void U8(std::uint8_t v) {
        std::uint8_t b[1] = {v};
        Put(b, 1);
    }
    void U16(std::uint16_t v) {
        std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        Put(b, 2);
    }
    void U32(std::uint32_t v) {
        std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        Put(b, 4);
    }
    void Bytes(cByteSpan bytes) { Put(bytes.data(), bytes.size()); }
    void Zeros(std::size_t count) {
        if (!Room(count)) return;
        if (count != 0) std::memset(m_buffer + m_written, 0, count);
        m_written += count;
    }
    // The text's bytes followed by a NUL.
    void Text(const std::string& text) {
        if (!Room(text.size() + 1)) return;
        Put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        U8(0);
    }

    std::size_t Written() const { return m_written; }
    bool Overflowed() const { return m_overflow; }

private:
    bool Room(std::size_t count) {
        if (m_overflow || count > m_capacity - m_written) {
            m_overflow = true;
            return false;
        }
        return true;
    }
    void Put(const std::uint8_t* bytes, std::size_t count) {
        if (!Room(count)) return;
        if (count != 0) std::memcpy(m_buffer + m_written, bytes, count);
        m_written += count;
    }

    std::uint8_t* m_buffer;
    std::size_t m_capacity;
    std::size_t m_written = 0;
    bool m_overflow = false;
};

}  // namespace kx::vexa
