/*
 * Answers questions about a board type's resources by scanning the library's table from the top on
 * each call; nothing is cached or changed. A lookup stops at its first match, so a resource listed
 * with several pin pairs takes its family from its first row. A board type or resource missing
 * from the table gives false, None or nullopt.
 */
#include "device/board_resources.h"

namespace kxsim {

eFamily FamilyOf(const kx::sBoardResourceRow& r) { return kx::EngineFamilyOf(r.resourceClass, r.kind, r.engine); }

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
        // An ISO row with no CAN row of equal group and pins is not final: the outer loop goes on
        // to the resource's next row.
        for (const auto& can : kx::BoardResourceTable())
            if (can.boardType == boardType && FamilyOf(can) == eFamily::Can && can.group == iso.group &&
                can.pinA == iso.pinA && can.pinB == iso.pinB)
                return can.resource;
    }
    return std::nullopt;
}

}  // namespace kxsim
