#include "device/board_resources.h"

#include <cstddef>

#include "session/board_resources.h"

namespace kxsim {

namespace {

// A row of the library's board resource table, the one both sides use.
struct sTypedRow {
    std::uint8_t boardType;
    sResourceRow row;
};

const std::vector<sTypedRow>& Rows() {
    static const std::vector<sTypedRow> rows = [] {
        std::vector<sTypedRow> out;
        for (const kx::sBoardResourceRow& r : kx::BoardResourceTable())
            out.push_back({r.boardType,
                           {r.resource, r.group, static_cast<std::uint8_t>(r.resourceClass),
                            static_cast<std::uint8_t>(r.kind), static_cast<std::uint8_t>(r.engine), r.pinA, r.pinB}});
        return out;
    }();
    return rows;
}

}  // namespace

const char* FamilyName(eFamily family) {
    switch (family) {
        case eFamily::None: return "none";
        case eFamily::Can: return "CAN";
        case eFamily::Iso15765: return "ISO15765";
        case eFamily::J1939: return "J1939";
        case eFamily::J1850Vpw: return "J1850VPW";
        case eFamily::J1708: return "J1708";
        case eFamily::Cec1: return "CEC1";
        case eFamily::GmUart: return "GM_UART";
        case eFamily::Iso9141: return "ISO9141";
        case eFamily::Iso14230: return "ISO14230";
        case eFamily::Ground: return "ground switch";
        case eFamily::Voltage: return "voltage source";
        case eFamily::Other: return "other";
    }
    return "?";
}

eFamily FamilyOf(const sResourceRow& r) {
    if (r.resClass == 0 && r.kind == 0 && r.engine == 1) return eFamily::Can;
    if (r.resClass == 0 && r.kind == 0 && r.engine == 2) return eFamily::Iso15765;
    if (r.resClass == 0 && r.kind == 0 && r.engine == 7) return eFamily::J1939;
    if (r.resClass == 2 && r.kind == 3 && r.engine == 0) return eFamily::J1850Vpw;
    if (r.resClass == 1 && r.kind == 9 && r.engine == 8) return eFamily::J1708;
    if (r.resClass == 1 && r.kind == 0x0A && r.engine == 0) return eFamily::Cec1;
    if (r.resClass == 1 && r.kind == 7 && r.engine == 0) return eFamily::GmUart;
    if (r.resClass == 1 && r.kind == 6 && r.engine == 3) return eFamily::Iso9141;
    if (r.resClass == 1 && r.kind == 6 && r.engine == 4) return eFamily::Iso14230;
    if (r.resClass == 4 && r.kind == 0x0B) return eFamily::Ground;
    if (r.resClass == 5 && r.kind == 0x0C) return eFamily::Voltage;
    return eFamily::Other;
}

std::vector<sResourceRow> ResourceRows(std::uint8_t boardType) {
    std::vector<sResourceRow> out;
    for (const auto& r : Rows())
        if (r.boardType == boardType) out.push_back(r.row);
    return out;
}

std::vector<sResourceRow> RowsOf(std::uint8_t boardType, std::uint8_t resource) {
    std::vector<sResourceRow> out;
    for (const auto& r : Rows())
        if (r.boardType == boardType && r.row.resource == resource) out.push_back(r.row);
    return out;
}

eFamily ResourceFamily(std::uint8_t boardType, std::uint8_t resource) {
    for (const auto& r : Rows())
        if (r.boardType == boardType && r.row.resource == resource) return FamilyOf(r.row);
    return eFamily::None;
}

bool AcceptsPins(std::uint8_t boardType, std::uint8_t resource, std::uint32_t pinA, std::uint32_t pinB) {
    for (const auto& r : Rows())
        if (r.boardType == boardType && r.row.resource == resource && r.row.pinA == pinA && r.row.pinB == pinB)
            return true;
    return false;
}

std::optional<std::uint8_t> IsoPartnerOf(std::uint8_t boardType, std::uint8_t resource) {
    for (const auto& iso : Rows()) {
        if (iso.boardType != boardType || iso.row.resource != resource || FamilyOf(iso.row) != eFamily::Iso15765)
            continue;
        for (const auto& can : Rows())
            if (can.boardType == boardType && FamilyOf(can.row) == eFamily::Can && can.row.group == iso.row.group &&
                can.row.pinA == iso.row.pinA && can.row.pinB == iso.row.pinB)
                return can.row.resource;
    }
    return std::nullopt;
}

}  // namespace kxsim
