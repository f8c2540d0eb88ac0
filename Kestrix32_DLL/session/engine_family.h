// What a device resource is for, from the (class, kind, engine) triple of its
// row in the board resource table. The library picks channel endpoints by
// that triple; the simulator decides from it which endpoint an address is.
#pragma once

#include <cstdint>

namespace kx {

enum class eEngineFamily {
    None,      // no resource
    Can,       // 0/0/1: raw CAN (also the CAN partner of an ISO 15765 engine)
    Iso15765,  // 0/0/2
    J1939,     // 0/0/7
    J1850Vpw,  // 2/3/0
    J1708,     // 1/9/8
    Cec1,      // 1/0x0A/0
    GmUart,    // 1/7/0
    Iso9141,   // 1/6/3
    Iso14230,  // 1/6/4
    Ground,    // 4/0x0B/any: ground switch
    Voltage,   // 5/0x0C/any: programmable voltage source
    Other,     // a triple no channel family drives (class 0 kind 1, class 1 kind 5, ...)
};

struct sEngineTriple {
    std::uint32_t resourceClass;
    std::uint32_t kind;
    std::uint32_t engine;

    friend bool operator==(const sEngineTriple& a, const sEngineTriple& b) {
        return a.resourceClass == b.resourceClass && a.kind == b.kind && a.engine == b.engine;
    }
};

eEngineFamily EngineFamilyOf(std::uint32_t resourceClass, std::uint32_t kind, std::uint32_t engine);
inline eEngineFamily EngineFamilyOf(const sEngineTriple& t) { return EngineFamilyOf(t.resourceClass, t.kind, t.engine); }

// "CAN", "ISO15765", ... "ground switch", "voltage source", "none", "other".
const char* EngineFamilyName(eEngineFamily family);

}  // namespace kx
