#include "device/board_resources.h"


namespace kxsim {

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

eFamily FamilyOf(const kx::sBoardResourceRow& r) {
    if (r.resourceClass == 0 && r.kind == 0 && r.engine == 1) return eFamily::Can;
    if (r.resourceClass == 0 && r.kind == 0 && r.engine == 2) return eFamily::Iso15765;
    if (r.resourceClass == 0 && r.kind == 0 && r.engine == 7) return eFamily::J1939;
    if (r.resourceClass == 2 && r.kind == 3 && r.engine == 0) return eFamily::J1850Vpw;
    if (r.resourceClass == 1 && r.kind == 9 && r.engine == 8) return eFamily::J1708;
    if (r.resourceClass == 1 && r.kind == 0x0A && r.engine == 0) return eFamily::Cec1;
    if (r.resourceClass == 1 && r.kind == 7 && r.engine == 0) return eFamily::GmUart;
    if (r.resourceClass == 1 && r.kind == 6 && r.engine == 3) return eFamily::Iso9141;
    if (r.resourceClass == 1 && r.kind == 6 && r.engine == 4) return eFamily::Iso14230;
    if (r.resourceClass == 4 && r.kind == 0x0B) return eFamily::Ground;
    if (r.resourceClass == 5 && r.kind == 0x0C) return eFamily::Voltage;
    return eFamily::Other;
}

bool HasResource(std::uint8_t boardType, std::uint8_t resource) {
    for (const auto& r : kx::BoardResourceTable())
        if (r.boardType == boardType && r.resource == resource) return true;
    return false;
}

eFamily ResourceFamily(std::uint8_t boardType, std::uint8_t resource) {
    for (const auto& r : kx::BoardResourceTable())
        if (r.boardType == boardType && r.resource == resource) return FamilyOf(r);
    return eFamily::None;
}

bool AcceptsPins(std::uint8_t boardType, std::uint8_t resource, std::uint32_t pinA, std::uint32_t pinB) {
    for (const auto& r : kx::BoardResourceTable())
        if (r.boardType == boardType && r.resource == resource && r.pinA == pinA && r.pinB == pinB)
            return true;
    return false;
}

std::optional<std::uint8_t> IsoPartnerOf(std::uint8_t boardType, std::uint8_t resource) {
    for (const auto& iso : kx::BoardResourceTable()) {
        if (iso.boardType != boardType || iso.resource != resource || FamilyOf(iso) != eFamily::Iso15765)
            continue;
        for (const auto& can : kx::BoardResourceTable())
            if (can.boardType == boardType && FamilyOf(can) == eFamily::Can && can.group == iso.group &&
                can.pinA == iso.pinA && can.pinB == iso.pinB)
                return can.resource;
    }
    return std::nullopt;
}

}  // namespace kxsim
