#include "bus/can_frame.h"

#include <algorithm>

namespace kxsim {

std::optional<sCanFrame> CanFrameOf(const std::vector<std::uint8_t>& message, bool extended) {
    if (message.size() < 4 || message.size() > 12) return std::nullopt;
    sCanFrame f;
    f.id = static_cast<std::uint32_t>(message[0]) << 24 | static_cast<std::uint32_t>(message[1]) << 16 |
           static_cast<std::uint32_t>(message[2]) << 8 | message[3];
    f.extended = extended;
    if (f.id > (extended ? sCanFrame::kMaxExtendedId : sCanFrame::kMaxStandardId)) return std::nullopt;
    f.dlc = static_cast<std::uint8_t>(message.size() - 4);
    for (std::size_t i = 0; i < f.dlc; ++i) f.data[i] = message[4 + i];
    return f;
}

std::vector<std::uint8_t> MessageOf(const sCanFrame& f) {
    const std::size_t n = std::min<std::size_t>(f.dlc, f.data.size());
    std::vector<std::uint8_t> out(4 + n);
    out[0] = static_cast<std::uint8_t>(f.id >> 24);
    out[1] = static_cast<std::uint8_t>(f.id >> 16);
    out[2] = static_cast<std::uint8_t>(f.id >> 8);
    out[3] = static_cast<std::uint8_t>(f.id);
    for (std::size_t i = 0; i < n; ++i) out[4 + i] = f.data[i];
    return out;
}

std::uint32_t ArbitrationKey(const sCanFrame& f) {
    // Base identifier, then SRR/RTR (recessive in an extended frame), IDE,
    // then the 18 extension bits.
    if (!f.extended) return (f.id & 0x7FF) << 20;
    return ((f.id >> 18) & 0x7FF) << 20 | 1u << 19 | 1u << 18 | (f.id & 0x3FFFF);
}

namespace {

class cBits {
public:
    void Put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) m_bits.push_back(static_cast<std::uint8_t>((value >> i) & 1));
    }
    const std::vector<std::uint8_t>& Bits() const { return m_bits; }

private:
    std::vector<std::uint8_t> m_bits;
};

std::uint32_t Crc15(const std::vector<std::uint8_t>& bits) {
    std::uint32_t crc = 0;
    for (std::uint8_t bit : bits) {
        const std::uint32_t next = bit ^ ((crc >> 14) & 1);
        crc = (crc << 1) & 0x7FFF;
        if (next) crc ^= 0x4599;
    }
    return crc;
}

}  // namespace

std::uint32_t CanFrameBits(const sCanFrame& f) {
    // The stuffed part: start of frame up to the end of the CRC.
    cBits b;
    b.Put(0, 1);  // start of frame
    if (!f.extended) {
        b.Put(f.id & 0x7FF, 11);
        b.Put(0, 1);  // RTR: data frame
        b.Put(0, 1);  // IDE
        b.Put(0, 1);  // r0
    } else {
        b.Put((f.id >> 18) & 0x7FF, 11);
        b.Put(1, 1);  // SRR
        b.Put(1, 1);  // IDE
        b.Put(f.id & 0x3FFFF, 18);
        b.Put(0, 1);  // RTR
        b.Put(0, 2);  // r1, r0
    }
    b.Put(f.dlc, 4);
    for (std::size_t i = 0; i < f.dlc && i < f.data.size(); ++i) b.Put(f.data[i], 8);
    b.Put(Crc15(b.Bits()), 15);

    // A stuff bit follows five equal bits, and counts in the next run.
    std::uint32_t stuff = 0;
    int run = 0;
    std::uint8_t last = 2;
    for (std::uint8_t bit : b.Bits()) {
        if (bit == last) {
            ++run;
        } else {
            last = bit;
            run = 1;
        }
        if (run == 5) {
            ++stuff;
            last = static_cast<std::uint8_t>(!bit);
            run = 1;
        }
    }
    // CRC delimiter, ACK slot and delimiter, end of frame, interframe space.
    constexpr std::uint32_t kTail = 1 + 2 + 7 + 3;
    return static_cast<std::uint32_t>(b.Bits().size()) + stuff + kTail;
}

}  // namespace kxsim
