#include "endpoint/channel_params.h"

#include <initializer_list>
#include <utility>

namespace kxsim {

namespace {

using tParams = std::map<std::uint32_t, std::uint32_t>;

void Add(tParams& p, std::initializer_list<std::pair<const std::uint32_t, std::uint32_t>> values) {
    for (const auto& v : values) p.insert(v);
}

// Bit timing shared by the CAN-based engines.
void AddCanTiming(tParams& p) { Add(p, {{0x14, 80}, {0x15, 15}, {0x31, 0}}); }

// K-line timing; times in the units the host sends (P1_MAX in half
// milliseconds, the rest in milliseconds).
void AddKLine(tParams& p, eFamily family) {
    Add(p, {{0x07, 40}, {0x08, 110}, {0x09, 10}, {0x0B, 300}, {0x0C, 20}, {0x0D, 20}, {0x10, 300}, {0x11, 25},
            {0x12, 50}, {0x13, 0}, {0x1F, 0}, {0x20, 0}, {0x31, 0}, {0x47, 100}, {0x50, 50}});
    if (family == eFamily::Iso9141) Add(p, {{0x0A, 300}});
    if (family == eFamily::Iso14230) Add(p, {{0x0F, 300}});
}

}  // namespace

std::map<std::uint32_t, std::uint32_t> DefaultChannelParams(eFamily family, std::uint32_t baudRate) {
    tParams p{{kParamDataRate, baudRate}};
    switch (family) {
        case eFamily::Can:
            AddCanTiming(p);
            break;
        case eFamily::Iso15765:
            AddCanTiming(p);
            Add(p, {{0x1B, 0},
                    {0x1C, 0},
                    {0x1D, 0xFFFF},
                    {0x1E, 0xFFFF},
                    {0x21, 0},
                    {0x22, 0},
                    {0x23, 1000},
                    {0x24, 1000},
                    {0x25, 1000},
                    {0x26, 0},
                    {0x27, 0},
                    {0x28, 1000},
                    {0x2C, 0},
                    {kParamMixedFormat, 0}});
            break;
        case eFamily::J1939:
            AddCanTiming(p);
            Add(p, {{0x61, 750}, {0x62, 1250}, {0x63, 1250}, {0x64, 1050}, {0x65, 50}, {0x66, 16}});
            break;
        case eFamily::Iso9141:
        case eFamily::Iso14230:
            AddKLine(p, family);
            break;
        case eFamily::J1708:
            Add(p, {{0x13, 0}, {0x1F, 0}, {0x44, 0}, {0x45, 2}});
            break;
        default:
            break;
    }
    return p;
}

}  // namespace kxsim
