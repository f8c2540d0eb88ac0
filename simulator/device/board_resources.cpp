#include "device/board_resources.h"

#include <cstddef>

namespace kxsim {

namespace {

struct sTypedRow {
    std::uint8_t boardType;
    sResourceRow row;
};

// resource, group, class, kind, engine, pin A, pin B
constexpr sTypedRow kRows[] = {
    {1, {5, 1, 0, 0, 1, 6, 14}},     {1, {6, 1, 0, 0, 2, 6, 14}},     {1, {3, 2, 1, 6, 3, 7, 0}},
    {1, {3, 2, 1, 6, 3, 7, 15}},     {1, {4, 2, 1, 6, 4, 7, 0}},      {1, {4, 2, 1, 6, 4, 7, 15}},
    {1, {13, 2, 1, 6, 0, 7, 0}},     {1, {1, 3, 2, 3, 0, 2, 0}},      {1, {25, 4, 1, 6, 3, 15, 0}},
    {1, {26, 4, 1, 6, 4, 15, 0}},    {1, {129, 5, 4, 0xB, 0, 1, 0}},  {1, {129, 5, 4, 0xB, 0, 9, 0}},
    {1, {129, 5, 4, 0xB, 0, 15, 0}}, {1, {128, 6, 5, 0xC, 0, 12, 0}},

    {2, {5, 1, 0, 0, 1, 6, 14}},     {2, {6, 1, 0, 0, 2, 6, 14}},     {2, {1, 2, 2, 3, 0, 2, 0}},
    {2, {23, 3, 0, 1, 1, 1, 0}},     {2, {24, 3, 0, 1, 2, 1, 0}},

    {3, {5, 1, 0, 0, 1, 6, 14}},     {3, {6, 1, 0, 0, 2, 6, 14}},     {3, {3, 2, 1, 6, 3, 7, 0}},
    {3, {3, 2, 1, 6, 3, 7, 15}},     {3, {4, 2, 1, 6, 4, 7, 0}},      {3, {4, 2, 1, 6, 4, 7, 15}},
    {3, {13, 2, 1, 6, 0, 7, 0}},     {3, {2, 3, 2, 4, 0, 2, 10}},     {3, {25, 4, 1, 6, 3, 15, 0}},
    {3, {26, 4, 1, 6, 4, 15, 0}},    {3, {129, 5, 4, 0xB, 0, 15, 0}}, {3, {128, 6, 5, 0xC, 0, 13, 0}},

    {4, {5, 1, 0, 0, 1, 6, 14}},     {4, {6, 1, 0, 0, 2, 6, 14}},     {4, {7, 2, 1, 5, 0, 7, 6}},
    {4, {8, 2, 1, 5, 0, 7, 14}},     {4, {9, 2, 1, 5, 0, 7, 12}},     {4, {10, 2, 1, 5, 0, 15, 9}},
    {4, {1, 3, 2, 3, 0, 2, 0}},      {4, {128, 4, 5, 0xC, 0, 6, 0}},  {4, {128, 4, 5, 0xC, 0, 9, 0}},
    {4, {128, 4, 5, 0xC, 0, 12, 0}}, {4, {128, 4, 5, 0xC, 0, 14, 0}},

    {5, {5, 1, 0, 0, 1, 6, 14}},     {5, {6, 1, 0, 0, 2, 6, 14}},     {5, {3, 2, 1, 6, 3, 3, 0}},
    {5, {3, 2, 1, 6, 3, 7, 0}},      {5, {3, 2, 1, 6, 3, 7, 15}},     {5, {3, 2, 1, 6, 3, 8, 0}},
    {5, {4, 2, 1, 6, 4, 3, 0}},      {5, {4, 2, 1, 6, 4, 7, 0}},      {5, {4, 2, 1, 6, 4, 7, 15}},
    {5, {4, 2, 1, 6, 4, 8, 0}},      {5, {13, 2, 1, 6, 0, 7, 0}},     {5, {2, 3, 2, 4, 0, 2, 10}},
    {5, {21, 4, 0, 0, 1, 3, 11}},    {5, {22, 4, 0, 0, 2, 3, 11}},    {5, {25, 5, 1, 6, 3, 15, 0}},
    {5, {26, 5, 1, 6, 4, 15, 0}},    {5, {129, 6, 4, 0xB, 0, 12, 0}}, {5, {129, 6, 4, 0xB, 0, 15, 0}},
    {5, {128, 7, 5, 0xC, 0, 13, 0}},

    {6, {5, 1, 0, 0, 1, 6, 14}},     {6, {6, 1, 0, 0, 2, 6, 14}},     {6, {18, 1, 0, 0, 6, 6, 14}},
    {6, {3, 2, 1, 6, 3, 7, 0}},      {6, {3, 2, 1, 6, 3, 7, 15}},     {6, {4, 2, 1, 6, 4, 7, 0}},
    {6, {4, 2, 1, 6, 4, 7, 15}},     {6, {13, 2, 1, 6, 5, 7, 0}},     {6, {25, 3, 1, 6, 3, 15, 0}},
    {6, {26, 3, 1, 6, 4, 15, 0}},    {6, {129, 4, 4, 0xB, 0, 15, 0}},

    {7, {5, 1, 0, 0, 1, 6, 14}},     {7, {6, 1, 0, 0, 2, 6, 14}},     {7, {15, 1, 0, 0, 7, 6, 14}},
    {7, {1, 2, 2, 3, 0, 2, 0}},      {7, {16, 3, 1, 9, 8, 0x1B, 0x1C}}, {7, {27, 4, 1, 0xA, 0, 0x1D, 3}},
    {7, {12, 4, 1, 7, 0, 3, 0}},     {7, {3, 4, 1, 6, 3, 7, 0}},      {7, {3, 4, 1, 6, 3, 7, 15}},
    {7, {3, 4, 1, 6, 3, 11, 0}},     {7, {4, 4, 1, 6, 4, 7, 0}},      {7, {4, 4, 1, 6, 4, 7, 15}},
    {7, {4, 4, 1, 6, 4, 11, 0}},     {7, {21, 5, 0, 0, 1, 3, 11}},    {7, {22, 5, 0, 0, 2, 3, 11}},
    {7, {129, 6, 4, 0xB, 0, 15, 0}},

    {8, {5, 1, 0, 0, 1, 6, 14}},     {8, {6, 1, 0, 0, 2, 6, 14}},     {8, {1, 2, 2, 3, 0, 2, 0}},
    {8, {23, 3, 0, 1, 1, 1, 0}},     {8, {24, 3, 0, 1, 2, 1, 0}},     {8, {21, 3, 0, 0, 1, 3, 11}},
    {8, {22, 3, 0, 0, 2, 3, 11}},    {8, {21, 3, 0, 0, 1, 12, 13}},   {8, {22, 3, 0, 0, 2, 12, 13}},
    {8, {3, 4, 1, 6, 3, 3, 0}},      {8, {3, 4, 1, 6, 3, 6, 0}},      {8, {3, 4, 1, 6, 3, 7, 0}},
    {8, {3, 4, 1, 6, 3, 7, 15}},     {8, {3, 4, 1, 6, 3, 8, 0}},      {8, {3, 4, 1, 6, 3, 9, 0}},
    {8, {3, 4, 1, 6, 3, 12, 0}},     {8, {3, 4, 1, 6, 3, 13, 0}},     {8, {4, 4, 1, 6, 4, 3, 0}},
    {8, {4, 4, 1, 6, 4, 6, 0}},      {8, {4, 4, 1, 6, 4, 7, 0}},      {8, {4, 4, 1, 6, 4, 7, 15}},
    {8, {4, 4, 1, 6, 4, 8, 0}},      {8, {4, 4, 1, 6, 4, 9, 0}},      {8, {4, 4, 1, 6, 4, 12, 0}},
    {8, {4, 4, 1, 6, 4, 13, 0}},     {8, {12, 4, 1, 7, 0, 9, 0}},     {8, {13, 4, 1, 6, 0, 7, 0}},
    {8, {3, 4, 1, 6, 9, 12, 0}},     {8, {3, 4, 1, 6, 9, 7, 0}},      {8, {129, 5, 4, 0xB, 0, 15, 0}},

    {9, {5, 1, 0, 0, 1, 6, 14}},     {9, {6, 1, 0, 0, 2, 6, 14}},     {9, {3, 2, 1, 6, 3, 7, 0}},
    {9, {3, 2, 1, 6, 3, 7, 15}},     {9, {4, 2, 1, 6, 4, 7, 0}},      {9, {4, 2, 1, 6, 4, 7, 15}},
    {9, {13, 2, 1, 6, 0, 7, 0}},     {9, {2, 3, 2, 4, 0, 2, 10}},     {9, {25, 4, 1, 6, 3, 15, 0}},
    {9, {26, 4, 1, 6, 4, 15, 0}},    {9, {129, 5, 4, 0xB, 0, 15, 0}}, {9, {128, 6, 5, 0xC, 0, 13, 0}},

    {10, {5, 1, 0, 0, 1, 6, 14}},     {10, {6, 1, 0, 0, 2, 6, 14}},     {10, {3, 2, 1, 6, 3, 7, 0}},
    {10, {3, 2, 1, 6, 3, 7, 15}},     {10, {4, 2, 1, 6, 4, 7, 0}},      {10, {4, 2, 1, 6, 4, 7, 15}},
    {10, {13, 2, 1, 6, 0, 7, 0}},     {10, {1, 3, 2, 3, 0, 2, 0}},      {10, {129, 5, 4, 0xB, 0, 1, 0}},
    {10, {129, 5, 4, 0xB, 0, 9, 0}},  {10, {129, 5, 4, 0xB, 0, 15, 0}}, {10, {128, 6, 5, 0xC, 0, 12, 0}},

    {11, {5, 1, 0, 0, 1, 6, 14}},     {11, {6, 1, 0, 0, 2, 6, 14}},     {11, {15, 1, 0, 0, 7, 6, 14}},
    {11, {3, 2, 1, 6, 3, 7, 0}},      {11, {3, 2, 1, 6, 3, 7, 15}},     {11, {4, 2, 1, 6, 4, 7, 0}},
    {11, {4, 2, 1, 6, 4, 7, 15}},     {11, {13, 2, 1, 6, 0, 7, 0}},     {11, {23, 3, 0, 1, 1, 1, 0}},
    {11, {24, 3, 0, 1, 2, 1, 0}},     {11, {21, 3, 0, 0, 1, 3, 11}},    {11, {22, 3, 0, 0, 2, 3, 11}},
    {11, {21, 3, 0, 0, 1, 12, 13}},   {11, {22, 3, 0, 0, 2, 12, 13}},   {11, {129, 4, 4, 0xB, 0, 15, 0}},

    {12, {5, 1, 0, 0, 1, 6, 14}},     {12, {6, 1, 0, 0, 2, 6, 14}},     {12, {3, 2, 1, 6, 3, 7, 0}},
    {12, {3, 2, 1, 6, 3, 7, 15}},     {12, {4, 2, 1, 6, 4, 7, 0}},      {12, {4, 2, 1, 6, 4, 7, 15}},
    {12, {13, 2, 1, 6, 0, 7, 0}},     {12, {1, 3, 2, 3, 0, 2, 0}},      {12, {25, 4, 1, 6, 3, 15, 0}},
    {12, {26, 4, 1, 6, 4, 15, 0}},    {12, {21, 5, 0, 0, 1, 3, 11}},    {12, {22, 5, 0, 0, 2, 3, 11}},
    {12, {129, 6, 4, 0xB, 0, 1, 0}},  {12, {129, 6, 4, 0xB, 0, 9, 0}},  {12, {129, 6, 4, 0xB, 0, 15, 0}},
    {12, {128, 7, 5, 0xC, 0, 12, 0}},
};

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
    for (const auto& r : kRows)
        if (r.boardType == boardType) out.push_back(r.row);
    return out;
}

std::vector<sResourceRow> RowsOf(std::uint8_t boardType, std::uint8_t resource) {
    std::vector<sResourceRow> out;
    for (const auto& r : kRows)
        if (r.boardType == boardType && r.row.resource == resource) out.push_back(r.row);
    return out;
}

eFamily ResourceFamily(std::uint8_t boardType, std::uint8_t resource) {
    for (const auto& r : kRows)
        if (r.boardType == boardType && r.row.resource == resource) return FamilyOf(r.row);
    return eFamily::None;
}

bool AcceptsPins(std::uint8_t boardType, std::uint8_t resource, std::uint32_t pinA, std::uint32_t pinB) {
    for (const auto& r : kRows)
        if (r.boardType == boardType && r.row.resource == resource && r.row.pinA == pinA && r.row.pinB == pinB)
            return true;
    return false;
}

std::optional<std::uint8_t> IsoPartnerOf(std::uint8_t boardType, std::uint8_t resource) {
    for (const auto& iso : kRows) {
        if (iso.boardType != boardType || iso.row.resource != resource || FamilyOf(iso.row) != eFamily::Iso15765)
            continue;
        for (const auto& can : kRows)
            if (can.boardType == boardType && FamilyOf(can.row) == eFamily::Can && can.row.group == iso.row.group &&
                can.row.pinA == iso.row.pinA && can.row.pinB == iso.row.pinB)
                return can.row.resource;
    }
    return std::nullopt;
}

}  // namespace kxsim
