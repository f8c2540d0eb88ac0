// The resources of a device: the protocol engines, ground switches and
// programmable voltage sources on each board, with the pins each can use.
//
// A device reports only the type of each of its eight boards; the library
// knows what every board type carries (the board resource table) and builds
// the device's resource list from it after reading the board information.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "session/cVexaAddress.h"

namespace kx {

// One row of the board resource table.
struct sBoardResourceRow {
    std::uint8_t boardType;
    std::uint8_t resource;  // resource byte of the device address
    std::uint8_t group;     // resources of one board and group exclude each other
    std::uint32_t resourceClass;
    std::uint32_t kind;
    std::uint32_t engine;
    std::uint32_t pinA;
    std::uint32_t pinB;
};

// One resource of a device.
struct sDeviceResource {
    vexa::cVexaAddress address;  // board bit and resource number
    std::uint8_t group = 0;
    std::uint32_t resourceClass = 0;
    std::uint32_t kind = 0;
    std::uint32_t engine = 0;
    std::uint32_t pinA = 0;
    std::uint32_t pinB = 0;

    friend bool operator==(const sDeviceResource& a, const sDeviceResource& b) {
        return a.address == b.address && a.group == b.group && a.resourceClass == b.resourceClass &&
               a.kind == b.kind && a.engine == b.engine && a.pinA == b.pinA && a.pinB == b.pinB;
    }
};

// The fixed table: 173 rows for board types 1 to 12, grouped by type, in
// table order.
const std::vector<sBoardResourceRow>& BoardResourceTable();

// The resource list of a device whose board with address bit 1 << i has
// type boardTypes[i]: for each board in that order, one resource per table
// row of its type, in table order. Types without rows add nothing.
std::vector<sDeviceResource> BuildResourceList(const std::array<std::uint8_t, 8>& boardTypes);

}  // namespace kx
