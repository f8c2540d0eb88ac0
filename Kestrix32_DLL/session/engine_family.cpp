/*
 * Maps a resource triple to its engine family and a family to its printable name, both by
 * searching one constant table. A new family needs a row there, or its triple is reported as
 * Other.
 */
#include "session/engine_family.h"

namespace kx {

namespace {

struct sFamilyRow {
    eEngineFamily family;
    sEngineTriple triple;
    const char* name;
};

// The families that a channel drives, by their exact triple.
const sFamilyRow kFamilies[] = {
    {eEngineFamily::Can, {0, 0, 1}, "CAN"},
    {eEngineFamily::Iso15765, {0, 0, 2}, "ISO15765"},
    {eEngineFamily::J1939, {0, 0, 7}, "J1939"},
    {eEngineFamily::J1850Vpw, {2, 3, 0}, "J1850VPW"},
    {eEngineFamily::J1708, {1, 9, 8}, "J1708"},
    {eEngineFamily::Cec1, {1, 0x0A, 0}, "CEC1"},
    {eEngineFamily::GmUart, {1, 7, 0}, "GM_UART"},
    {eEngineFamily::Iso9141, {1, 6, 3}, "ISO9141"},
    {eEngineFamily::Iso14230, {1, 6, 4}, "ISO14230"},
    // The pin-switching resources are known by class and kind alone.
    {eEngineFamily::Ground, {4, 0x0B, 0}, "ground switch"},
    {eEngineFamily::Voltage, {5, 0x0C, 0}, "voltage source"},
};

}  // namespace

eEngineFamily EngineFamilyOf(std::uint32_t resourceClass, std::uint32_t kind, std::uint32_t engine) {
    for (const sFamilyRow& f : kFamilies) {
        // For these two families the engine number is ignored, so 4/0x0B/5 is still Ground, while
        // 0/0/5 matches no row and ends as Other.
        const bool pinSwitch = f.family == eEngineFamily::Ground || f.family == eEngineFamily::Voltage;
        if (f.triple.resourceClass == resourceClass && f.triple.kind == kind && (pinSwitch || f.triple.engine == engine))
            return f.family;
    }
    return eEngineFamily::Other;
}

const char* EngineFamilyName(eEngineFamily family) {
    // None has no row in the table and would otherwise come out as "other", the answer for
    // families without a row.
    if (family == eEngineFamily::None) return "none";
    for (const sFamilyRow& f : kFamilies)
        if (f.family == family) return f.name;
    return "other";
}

}  // namespace kx
