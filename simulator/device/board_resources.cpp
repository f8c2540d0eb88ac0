#include "device/board_resources.h"

namespace kxsim {

eFamily FamilyOf(const kx::sBoardResourceRow& r) { return kx::EngineFamilyOf(r.resourceClass, r.kind, r.engine); }

bool HasResource(std::uint8_t boardType, std::uint8_t resource) {
    for (const auto& r : kx::BoardResourceTable())
        if (r.boardType == boardType && r.resource == resource) return true;
    return false;
}

eFamily ResourceFamily(std::uint8_t boardType, std::uint8_t resource) {
    // Asked for every frame the device takes: every pair's family, looked up
    // once (the first row of a pair names it, as the table's order says).
    static const std::vector<std::uint8_t> families = [] {
        std::vector<std::uint8_t> f(256 * 256, static_cast<std::uint8_t>(eFamily::None));
        const auto& rows = kx::BoardResourceTable();
        for (auto r = rows.rbegin(); r != rows.rend(); ++r)
            f[r->boardType * 256u + r->resource] = static_cast<std::uint8_t>(FamilyOf(*r));
        return f;
    }();
    return static_cast<eFamily>(families[boardType * 256u + resource]);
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
