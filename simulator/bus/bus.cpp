/*
 * Keeps a bounded history of the frames that went over a bus, and turns one entry of it into a
 * line of trace text.
 */
#include "bus/bus.h"

#include <cstdio>

namespace kxsim {

void cBus::Record(sBusLogEntry entry) {
    // The trace comes first because the entry is moved into the log right after and its message is
    // gone from here.
    m_context.TraceBus(*this, entry);
    m_log.push_back(std::move(entry));
    if (m_log.size() > kLogSize) m_log.pop_front();
}

std::string DescribeBusEntry(const cBus& bus, const sBusLogEntry& e) {
    std::string out = bus.Config().name;
    char text[16];
    std::size_t from = 0;
    // A CAN entry too short for its four identifier bytes is printed whole as plain hex.
    if (bus.Kind() == eBusKind::Can && e.message.size() >= 4) {
        const std::uint32_t id = static_cast<std::uint32_t>(e.message[0]) << 24 |
                                 static_cast<std::uint32_t>(e.message[1]) << 16 |
                                 static_cast<std::uint32_t>(e.message[2]) << 8 | e.message[3];
        // Identifier bytes 00 00 07 E8 give " 7E8", or " 000007E8" when flag 0x100 is set.
        std::snprintf(text, sizeof text, (e.flags & 0x100) != 0 ? " %08X" : " %03X", id);
        out += text;
        std::snprintf(text, sizeof text, " [%u]", static_cast<unsigned>(e.message.size() - 4));
        out += text;
        from = 4;
    }
    for (std::size_t i = from; i < e.message.size(); ++i) {
        std::snprintf(text, sizeof text, " %02X", e.message[i]);
        out += text;
    }
    out += e.fromDevice ? "  (device)" : "  (vehicle)";
    if (!e.acknowledged) out += " no acknowledgement";
    return out;
}

}  // namespace kxsim
