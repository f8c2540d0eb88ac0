// Test support for ISO 15765-2 on the simulated CAN bus: CAN frames from
// their bytes, and the messages carried by frames of one identifier put
// together as the standard lays them out (written from the standard, not from
// the simulator's code), for checking what ECUs and the device send.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bus/can_frame.h"

namespace kxsimtest {

inline kxsim::sCanFrame Frame(std::uint32_t id, const std::vector<std::uint8_t>& data, bool extended = false) {
    kxsim::sCanFrame f;
    f.id = id;
    f.extended = extended;
    for (std::uint8_t b : data)
        if (f.dlc < f.data.size()) f.data[f.dlc++] = b;
    return f;
}

// The messages in frames of one identifier (records: identifier, address
// byte, then the frame's data), reassembled as ISO 15765-2 lays them out.
inline std::vector<std::vector<std::uint8_t>> Reassemble(const std::vector<std::vector<std::uint8_t>>& records, std::size_t idLength) {
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> message;
    std::size_t expected = 0;
    std::uint8_t sn = 0;
    for (const std::vector<std::uint8_t>& r : records) {
        if (r.size() <= idLength) continue;
        const std::uint8_t* p = r.data() + idLength;
        const std::size_t n = r.size() - idLength;
        switch (p[0] >> 4) {
            case 0:
                if (std::size_t(p[0] & 0x0F) < n) out.push_back(std::vector<std::uint8_t>(p + 1, p + 1 + (p[0] & 0x0F)));
                break;
            case 1:
                expected = std::size_t(p[0] & 0x0F) << 8 | p[1];
                message.assign(p + 2, p + n);
                sn = 1;
                break;
            case 2:
                if ((p[0] & 0x0F) != sn) {
                    ADD_FAILURE() << "sequence number " << (p[0] & 0x0F) << " where " << int(sn) << " was due";
                    return out;
                }
                sn = static_cast<std::uint8_t>((sn + 1) & 0x0F);
                message.insert(message.end(), p + 1, p + n);
                if (message.size() >= expected) {
                    message.resize(expected);
                    out.push_back(message);
                    message.clear();
                }
                break;
            default: break;  // flow control
        }
    }
    return out;
}

}  // namespace kxsimtest
