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

eFamily FamilyOf(const sResourceRow& r) { return kx::EngineFamilyOf(r.resClass, r.kind, r.engine); }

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
