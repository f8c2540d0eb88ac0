/*
 * Turns J2534 numbers into text by three routes. A plain value is looked up in a constant table,
 * and a value without a row gets a class name chosen by its range. A flag word is split into its
 * set bits, and each bit is named by a function the caller passes in. A configuration value goes
 * by its parameter: the parameter picks a row of ranges, the row picks a kind of text, and the
 * kind picks the formatting. The tables are constant and no call leaves anything behind, so calls
 * may come in any order.
 */
#include "diag/names.h"

#include "diag/name_table.h"
#include "j2534.h"
#include "wformat.h"

namespace kx::names {

std::wstring PrintStatus(std::int32_t status) {
    static const NamedValue kStatusCodes[] = {KX_J2534_STATUS_CODES(KX_NAMED_ROW)};
    // The code is printed and classed as unsigned, so a status of -1 without a row reads
    // "4294967295:?J2534-2?".
    const auto v = static_cast<std::uint32_t>(status);
    // The class is chosen before the lookup but shows only when the table has no row. The higher
    // limit is tested first, because a value from 0x10000 up also passes the test for 27.
    const wchar_t* unnamed = v >= 0x10000 ? L"?J2534-2?" : (v >= 27 ? L"?J2534-1?" : L"?retval?");
    return ValueName(v, NameOr(kStatusCodes, v, unnamed));
}

namespace {

// These tables are expanded from the lists in j2534.h, so a constant added to a list there gets
// its printed name here without a change to this code.
const NamedValue kProtocolIDs[] = {KX_J2534_PROTOCOL_IDS(KX_NAMED_ROW)};
const NamedValue kIoctlIDs[] = {KX_J2534_IOCTL_IDS(KX_NAMED_ROW)};
const NamedValue kFilterTypes[] = {KX_J2534_FILTER_TYPES(KX_NAMED_ROW)};
const NamedValue kRepeatConditions[] = {KX_J2534_REPEAT_CONDITIONS(KX_NAMED_ROW)};
const NamedValue kConfigParams[] = {KX_J2534_CONFIG_PARAMS(KX_NAMED_ROW)};

// GET_DEVICE_INFO parameters (the J2534-2 identifiers).
const NamedValue kDeviceInfoParams[] = {
    {1, L"SERIAL_NUMBER"}, {2, L"J1850PWM_SUPPORTED"}, {3, L"J1850VPW_SUPPORTED"}, {4, L"ISO9141_SUPPORTED"},
    {5, L"ISO14230_SUPPORTED"}, {6, L"CAN_SUPPORTED"}, {7, L"ISO15765_SUPPORTED"}, {8, L"SCI_A_ENGINE_SUPPORTED"},
    {9, L"SCI_A_TRANS_SUPPORTED"}, {10, L"SCI_B_ENGINE_SUPPORTED"}, {11, L"SCI_B_TRANS_SUPPORTED"},
    {12, L"SW_ISO15765_SUPPORTED"}, {13, L"SW_CAN_SUPPORTED"}, {14, L"GM_UART_SUPPORTED"},
    {15, L"UART_ECHO_BYTE_SUPPORTED"}, {16, L"HONDA_DIAGH_SUPPORTED"}, {17, L"J1939_SUPPORTED"},
    {18, L"J1708_SUPPORTED"}, {19, L"TP2_0_SUPPORTED"}, {20, L"J2610_SUPPORTED"}, {21, L"ANALOG_IN_SUPPORTED"},
    {22, L"MAX_NON_VOLATILE_STORAGE"}, {23, L"SHORT_TO_GND_J1962"}, {24, L"PGM_VOLTAGE_J1962"},
    {25, L"J1850PWM_PS_J1962"}, {26, L"J1850VPW_PS_J1962"}, {27, L"ISO9141_PS_K_LINE_J1962"},
    {28, L"ISO9141_PS_L_LINE_J1962"}, {29, L"ISO14230_PS_K_LINE_J1962"}, {30, L"ISO14230_PS_L_LINE_J1962"},
    {31, L"CAN_PS_J1962"}, {32, L"ISO15765_PS_J1962"}, {33, L"SW_CAN_PS_J1962"}, {34, L"SW_ISO15765_PS_J1962"},
    {35, L"GM_UART_PS_J1962"}, {36, L"UART_ECHO_BYTE_PS_J1962"}, {37, L"HONDA_DIAGH_PS_J1962"},
    {38, L"J1939_PS_J1962"}, {39, L"J1708_PS_J1962"}, {40, L"TP2_0_PS_J1962"}, {41, L"J2610_PS_J1962"},
    {42, L"J1939_PS_J1939"}, {43, L"J1708_PS_J1939"}, {44, L"ISO9141_PS_K_LINE_J1939"},
    {45, L"ISO9141_PS_L_LINE_J1939"}, {46, L"ISO14230_PS_K_LINE_J1939"}, {47, L"ISO14230_PS_L_LINE_J1939"},
    {48, L"J1708_PS_J1708"}, {49, L"FT_CAN_SUPPORTED"}, {50, L"FT_ISO15765_SUPPORTED"}, {51, L"FT_CAN_PS_J1962"},
    {52, L"FT_ISO15765_PS_J1962"}, {53, L"J1850PWM_SIMULTANEOUS"}, {54, L"J1850VPW_SIMULTANEOUS"},
    {55, L"ISO9141_SIMULTANEOUS"}, {56, L"ISO14230_SIMULTANEOUS"}, {57, L"CAN_SIMULTANEOUS"},
    {58, L"ISO15765_SIMULTANEOUS"}, {59, L"SCI_A_ENGINE_SIMULTANEOUS"}, {60, L"SCI_A_TRANS_SIMULTANEOUS"},
    {61, L"SCI_B_ENGINE_SIMULTANEOUS"}, {62, L"SCI_B_TRANS_SIMULTANEOUS"}, {63, L"SW_ISO15765_SIMULTANEOUS"},
    {64, L"SW_CAN_SIMULTANEOUS"}, {65, L"GM_UART_SIMULTANEOUS"}, {66, L"UART_ECHO_BYTE_SIMULTANEOUS"},
    {67, L"HONDA_DIAGH_SIMULTANEOUS"}, {68, L"J1939_SIMULTANEOUS"}, {69, L"J1708_SIMULTANEOUS"},
    {70, L"TP2_0_SIMULTANEOUS"}, {71, L"J2610_SIMULTANEOUS"}, {72, L"ANALOG_IN_SIMULTANEOUS"}, {73, L"PART_NUMBER"},
    {80, L"TP1_6_SUPPORTED"}, {81, L"TP1_6_SIMULTANEOUS"}, {82, L"TP1_6_PS_J1962"}, {256, L"CONNECT_MEDIA"},
    {257, L"KW82_SUPPORTED"}, {258, L"KW82_SIMULTANEOUS"}, {259, L"KW82_PS_J1962"},
};

// GET_PROTOCOL_INFO parameters.
const NamedValue kProtocolInfoParams[] = {
    {1, L"MAX_RX_BUFFER_SIZE"}, {2, L"MAX_PASS_FILTER"}, {3, L"MAX_BLOCK_FILTER"}, {4, L"MAX_FILTER_MSG_LENGTH"},
    {5, L"MAX_PERIODIC_MSGS"}, {6, L"MAX_PERIODIC_MSG_LENGTH"}, {7, L"DESIRED_DATA_RATE"},
    {8, L"MAX_REPEAT_MESSAGING"}, {9, L"MAX_REPEAT_MESSAGING_LENGTH"}, {10, L"NETWORK_LINE_SUPPORTED"},
    {11, L"MAX_FUNCT_MSG_LOOKUP"}, {12, L"PARITY_SUPPORTED"}, {13, L"DATA_BITS_SUPPORTED"},
    {14, L"FIVE_BAUD_MOD_SUPPORTED"}, {15, L"L_LINE_SUPPORTED"}, {16, L"CAN_11_29_IDS_SUPPORTED"},
    {17, L"CAN_MIXED_FORMAT_SUPPORTED"}, {18, L"MAX_FLOW_CONTROL_FILTER"}, {19, L"MAX_ISO15765_WFT_MAX"},
    {20, L"MAX_AD_ACTIVE_CHANNELS"}, {21, L"MAX_AD_SAMPLE_RATE"}, {22, L"MAX_AD_SAMPLES_PER_READING"},
    {23, L"AD_SAMPLE_RESOLUTION"}, {24, L"AD_INPUT_RANGE_LOW"}, {25, L"AD_INPUT_RANGE_HIGH"},
    {26, L"RESOURCE_GROUP"}, {27, L"TIMESTAMP_RESOLUTION"},
};

// Rows of the bit tables hold masks, not bit numbers: CAN_29BIT_ID is 0x100 and prints as bit 8.
// The lookup compares one single-bit mask at a time, so a row that combined several bits would
// never match.
const NamedValue kConnectFlagBits[] = {KX_J2534_CONNECT_FLAGS(KX_NAMED_ROW)};

// Bits 16 and 17 mean one thing on SW_CAN and another on J1939; a bit printer
// does not know the channel, so it names both.
const NamedValue kRxStatusBits[] = {
    {TX_MSG_TYPE, L"TX_MSG_TYPE"},
    {START_OF_MESSAGE, L"START_OF_MESSAGE"},
    {RX_BREAK, L"RX_BREAK"},
    {TX_INDICATION, L"TX_INDICATION"},
    {ISO15765_PADDING_ERROR, L"ISO15765_PADDING_ERROR"},
    {ISO15765_ADDR_TYPE, L"ISO15765_ADDR_TYPE"},
    {CAN_29BIT_ID, L"CAN_29BIT_ID"},
    {0x00010000, L"SW_CAN_HV_RX or ADDRESS_CLAIMED"},
    {0x00020000, L"SW_CAN_HS_RX or ADDRESS_LOST"},
    {SW_CAN_NS_RX, L"SW_CAN_NS_RX"},
};

// Bits 16 to 19 carry the J1708 priority; bit 16 is also TP2_0_BROADCAST_MSG.
const NamedValue kTxFlagBits[] = {
    {ISO15765_FRAME_PAD, L"ISO15765_FRAME_PAD"},
    {ISO15765_ADDR_TYPE, L"ISO15765_ADDR_TYPE"},
    {CAN_29BIT_ID, L"CAN_29BIT_ID"},
    {WAIT_P3_MIN_ONLY, L"WAIT_P3_MIN_ONLY"},
    {SW_CAN_HV_TX, L"SW_CAN_HV_TX"},
    {TP2_0_BROADCAST_MSG, L"TP2_0_BROADCAST_MSG or J1708 Priority"},
    {SCI_MODE, L"SCI_MODE"},
    {SCI_TX_VOLTAGE, L"SCI_TX_VOLTAGE"},
};

// The class of an identifier without a name: vendor from 0x10000, J2534-2
// from 0x8000, SAE from saeFrom, below that `rest`.
const wchar_t* IdClass(std::uint32_t v, std::uint32_t saeFrom, const wchar_t* rest) {
    // The limits must be tested from the top down, since a high value passes the lower tests too.
    // With saeFrom 0x0B, 0x9000 gives "?J2534-2?", 0x20 gives "?SAE?" and 5 gives the caller's own
    // text.
    if (v >= 0x10000) return L"?vendor?";
    if (v >= 0x8000) return L"?J2534-2?";
    if (v >= saeFrom) return L"?SAE?";
    return rest;
}

// "<value>:<name>" from a table, with `fallback` for a value without a row.
template <std::size_t N>
std::wstring TableValueName(const NamedValue (&table)[N], std::uint32_t v, const wchar_t* fallback) {
    return ValueName(v, NameOr(table, v, fallback));
}

// The range class is only a fallback: a value of 0x10000 or more that has a row still prints its
// own name, not "?vendor?".
template <std::size_t N>
std::wstring IdValueName(const NamedValue (&table)[N], std::uint32_t v, std::uint32_t saeFrom, const wchar_t* rest) {
    return ValueName(v, NameOr(table, v, IdClass(v, saeFrom, rest)));
}

// "{<bit>:<name>, ...}" over the set bits from bit 0 up, "{no <what>}" for 0.
std::wstring BitList(std::uint32_t flags, const wchar_t* what, std::wstring (*bitName)(std::uint32_t)) {
    // Zero is answered here because the loop would find no bit and leave an empty pair of braces.
    if (flags == 0) return std::wstring(L"{no ") + what + L"}";
    std::wstring out = L"{";
    // Bits are visited from low to high, so the output order is fixed. For TxFlags, 0x140 has bits
    // 6 and 8 set and gives "{6:ISO15765_FRAME_PAD, 8:CAN_29BIT_ID}".
    for (unsigned bit = 0; bit < 32; ++bit) {
        // The one is widened to 32 unsigned bits before the shift, which keeps the shift to bit 31
        // well defined.
        const std::uint32_t mask = std::uint32_t{1} << bit;
        if (!(flags & mask)) continue;
        // The text starts as the opening brace alone, so a length above 1 means an entry is
        // already there and a separator is due.
        if (out.size() > 1) out += L", ";
        // The bit number is what gets printed, but the name function receives the mask, which is
        // what the tables and range limits are written in.
        out += std::to_wstring(bit) + L":" + bitName(mask);
    }
    return out + L"}";
}

}  // namespace

// The number passed in each of these printers is where the SAE class starts for that family. An
// ioctl without a row, for example, reads "?ioctl?" up to 14 and "?SAE?" from 15 to 0x7FFF.
std::wstring PrintProtocolID(std::uint32_t v) { return IdValueName(kProtocolIDs, v, 0x0B, L"?protocol?"); }
std::wstring PrintIoctlID(std::uint32_t v) { return IdValueName(kIoctlIDs, v, 0x0F, L"?ioctl?"); }
std::wstring PrintFilterType(std::uint32_t v) { return IdValueName(kFilterTypes, v, 4, L"?filter?"); }
// Repeat conditions have no range classes: whatever lacks a row reads "?condition?", however large
// it is.
std::wstring PrintRepeatCondition(std::uint32_t v) { return TableValueName(kRepeatConditions, v, L"?condition?"); }
std::wstring PrintConfigParam(std::uint32_t v) { return IdValueName(kConfigParams, v, 0x26, L"?config?"); }
// The table has rows for 1 to 73 without a gap, so only 0 can reach "?param?". A value in the gap
// before 80, such as 75, is past 0x26 and prints as "75:?SAE?".
std::wstring PrintDeviceInfoParam(std::uint32_t v) { return IdValueName(kDeviceInfoParams, v, 0x26, L"?param?"); }
std::wstring PrintProtocolInfoParam(std::uint32_t v) {
    // Rows end at 27, below the SAE limit of 38, so an unnamed 30 prints as "30:?param?" and 40 as
    // "40:?SAE?".
    return IdValueName(kProtocolInfoParams, v, 0x26, L"?param?");
}

std::wstring ConnectFlagBitName(std::uint32_t bit) {
    // The argument must be a mask with one bit set. Without a row, bits 24 to 31 count as vendor,
    // 16 to 23 as J2534-2 and 13 to 15 as SAE; lower bits read "?cflag?".
    if (const wchar_t* name = FindName(kConnectFlagBits, bit)) return name;
    if (bit >= 0x01000000) return L"?vendor?";
    if (bit >= 0x10000) return L"?J2534-2?";
    if (bit >= 0x2000) return L"?SAE?";
    return L"?cflag?";
}

std::wstring RxStatusBitName(std::uint32_t bit) {
    // The table comes first, so the two shared names for bits 16 and 17 win over the "?J2534-2?"
    // class of their range. Unnamed bits below 16 all read "?SAE?".
    if (const wchar_t* name = FindName(kRxStatusBits, bit)) return name;
    if (bit >= 0x01000000) return L"?vendor?";
    if (bit >= 0x10000) return L"?J2534-2?";
    return L"?SAE?";
}

std::wstring TxFlagBitName(std::uint32_t bit) {
    if (const wchar_t* name = FindName(kTxFlagBits, bit)) return name;
    if (bit >= 0x01000000) return L"?vendor?";
    if (bit >= 0x100000) return L"?J2534-2?";
    // The J2534-2 class starts at bit 20 here, not at bit 16, to leave room for the priority
    // field. A priority of 5 sets bits 16 and 18, so bit 16 prints its shared table name and bit
    // 18 prints "J1708 Priority".
    if (bit >= 0x10000) return L"J1708 Priority";
    return L"?SAE?";
}

// The word passed along appears only in the text for zero, such as "{no ConnectFlags}"; the
// function passed with it decides how set bits are named.
std::wstring PrintConnectFlags(std::uint32_t flags) { return BitList(flags, L"ConnectFlags", ConnectFlagBitName); }
std::wstring PrintRxStatus(std::uint32_t rxStatus) { return BitList(rxStatus, L"RxStatus", RxStatusBitName); }
std::wstring PrintTxFlags(std::uint32_t txFlags) { return BitList(txFlags, L"TxFlags", TxFlagBitName); }

namespace {

// How the value of a configuration parameter reads.
enum class eValueText {
    // A kind added to this list also needs a case in the switch of ConfigValueText, or its values
    // read "no description".
    Baud,         // "500000 baud"
    Loopback,     // "Loopback OFF" / "Loopback ON"
    Hex2,         // "1f"
    Hex8,         // "0000071f"
    Plain,        // "8"
    HalfMs,       // v x 0.5 ms
    Ms,           // "25 ms"
    Percent,      // "80%"
    Stmin,        // StminText
    StminTx,      // StminText, 0xFFFF: the vehicle's value
    BsTx,         // v, 0xFFFF: the vehicle's value
    Pins,         // "pin 6 / pin 14"
    NetworkLine,  // the rest are "<v>:<name>" from a table of their own
    Parity,
    DataBits,
    FiveBaudMod,
    MixedFormat,
    SpeedChange,
    ResSwitch,
};

struct ValueTextRow {
    // A range takes in every number between its ends, with or without a constant of its own, so it
    // may span only parameters whose values read the same way. A single parameter has both ends
    // equal.
    std::uint32_t first;  // parameters first..last, inclusive
    std::uint32_t last;
    eValueText text;
};

// The first row that holds the parameter decides, so if two ranges overlap the earlier one wins. A
// parameter without a row here can still print its name through PrintConfigParam, but its value
// has no text.
const ValueTextRow kValueTexts[] = {
    {DATA_RATE, DATA_RATE, eValueText::Baud},
    {LOOPBACK, LOOPBACK, eValueText::Loopback},
    {NODE_ADDRESS, NODE_ADDRESS, eValueText::Hex2},
    {NETWORK_LINE, NETWORK_LINE, eValueText::NetworkLine},
    {P1_MAX, P1_MAX, eValueText::HalfMs},
    {P2_MAX, P2_MAX, eValueText::HalfMs},
    {P3_MIN, P3_MIN, eValueText::HalfMs},
    {P4_MIN, P4_MIN, eValueText::HalfMs},
    {W1_MAX, W5_MIN, eValueText::Ms},  // W1_MAX, W2_MAX, W3_MAX, W4_MIN, W5_MIN
    {W0_MIN, W0_MIN, eValueText::Ms},
    {W4_MAX, W4_MAX, eValueText::Ms},
    {TIDLE, TWUP, eValueText::Ms},     // TIDLE, TINIL, TWUP
    {T1_MAX, T5_MAX, eValueText::Ms},  // T1_MAX, T2_MAX, T4_MAX, T5_MAX
    {T3_MAX, T3_MAX, eValueText::Ms},
    {N_BR_MIN, N_BR_MIN, eValueText::Ms},
    {N_AS_MAX, N_CS_MIN, eValueText::Ms},  // N_AS_MAX, N_AR_MAX, N_BS_MAX, N_CR_MAX, N_CS_MIN
    {UEB_T0_MIN, UEB_T9_MIN, eValueText::Ms},
    {J1939_T1, J1939_BRDCST_MIN_DELAY, eValueText::Ms},  // J1939_T1 to J1939_T4, J1939_BRDCST_MIN_DELAY
    {TP2_0_T_BR_INT, TP2_0_T_E, eValueText::Ms},
    {TP2_0_T_CTA, TP2_0_T_CTA, eValueText::Ms},
    {TP2_0_T_WAIT, TP2_0_T3, eValueText::Ms},  // TP2_0_T_WAIT, TP2_0_T1, TP2_0_T3
    {BIT_SAMPLE_POINT, SYNC_JUMP_WIDTH, eValueText::Percent},
    {PARITY, PARITY, eValueText::Parity},
    {ISO15765_STMIN, ISO15765_STMIN, eValueText::Stmin},
    {STMIN_TX, STMIN_TX, eValueText::StminTx},
    {BS_TX, BS_TX, eValueText::BsTx},
    {DATA_BITS, DATA_BITS, eValueText::DataBits},
    {FIVE_BAUD_MOD, FIVE_BAUD_MOD, eValueText::FiveBaudMod},
    {CAN_MIXED_FORMAT, CAN_MIXED_FORMAT, eValueText::MixedFormat},
    {J1962_PINS, J1962_PINS, eValueText::Pins},
    {J1939_PINS, J1708_PINS, eValueText::Pins},
    {SW_CAN_SPEEDCHANGE_ENABLE, SW_CAN_SPEEDCHANGE_ENABLE, eValueText::SpeedChange},
    {SW_CAN_RES_SWITCH, SW_CAN_RES_SWITCH, eValueText::ResSwitch},
    {ISO15765_BS, ISO15765_BS, eValueText::Plain},
    {ISO15765_WFT_MAX, ISO15765_WFT_MAX, eValueText::Plain},
    {ISO15765_PAD_VALUE, ISO15765_PAD_VALUE, eValueText::Plain},
    {SW_CAN_HS_DATA_RATE, SW_CAN_HS_DATA_RATE, eValueText::Plain},
    {TP2_0_MNTC, TP2_0_MNTC, eValueText::Plain},
    {TP2_0_MNCT, TP2_0_MNT, eValueText::Plain},  // TP2_0_MNCT, TP2_0_MNTB, TP2_0_MNT
    {KX_PULLUP_VALUE, KX_PULLUP_VALUE, eValueText::Plain},
    {KX_ISO15765_PAD_BYTE, KX_ISO15765_PAD_BYTE, eValueText::Plain},
    {TP2_0_IDENTIFIER, TP2_0_RXIDPASSIVE, eValueText::Hex8},
    {NON_VOLATILE_STORE_1, NON_VOLATILE_STORE_10, eValueText::Hex8},
};

// Values read from these small tables keep their number in front, unlike the texts with units:
// parity 2 prints as "2:EVEN_PARITY".
const NamedValue kNetworkLines[] = {{0, L"BUS_NORMAL"}, {1, L"BUS_PLUS"}, {2, L"BUS_MINUS"}};
const NamedValue kParities[] = {{0, L"NO_PARITY"}, {1, L"ODD_PARITY"}, {2, L"EVEN_PARITY"}};
// The value is a code, not a count: 0 stands for 8 bits and 1 for 7, so a value of 8 has no row
// and prints as "8:?data bits?".
const NamedValue kDataBits[] = {{0, L"8 data bits"}, {1, L"7 data bits"}};
const NamedValue kFiveBaudMods[] = {
    {0, L"Initialization as defined in ISO9141-2 and ISO14230-4"},
    {1, L"ISO9141 initialization followed by interface sending inverted Key Byte 2"},
    {2, L"ISO9141 initialization followed by ECU sending inverted address"},
    {3, L"Initialization as defined in ISO 9141"},
};
const NamedValue kMixedFormats[] = {
    {0, L"CAN_MIXED_FORMAT_OFF"}, {1, L"CAN_MIXED_FORMAT_ON"}, {2, L"CAN_MIXED_FORMAT_ALL_FRAMES"}};
const NamedValue kSpeedChanges[] = {{0, L"DISBLE_SPDCHANGE"}, {1, L"ENABLE_SPDCHANGE"}};
const NamedValue kResistorSwitches[] = {{0, L"DISCONNECT_RESISTOR"}, {1, L"CONNECT_RESISTOR"}, {2, L"AUTO_RESISTOR"}};

const wchar_t kVehicleValue[] = L"use the value reported by the vehicle";

std::wstring Ms(std::uint32_t v) { return std::to_wstring(v) + L" ms"; }

// Half-millisecond units, written as %g writes them ("2.5 ms", "2 ms") but
// always with every digit: %g would switch to an exponent from 1e6 on.
std::wstring HalfMs(std::uint32_t v) { return std::to_wstring(v / 2) + (v % 2 ? L".5 ms" : L" ms"); }

}  // namespace

std::wstring StminText(std::uint32_t v) {
    // Up to 0x7F the value is whole milliseconds, so 0x19 reads "25 ms".
    if (v <= 0x7F) return Ms(v);
    // 0xF1..0xF9 count hundreds of microseconds: 0xF3 is "0.3 ms".
    if (v >= 0xF1 && v <= 0xF9) return L"0." + std::to_wstring(v - 0xF0) + L" ms";
    // What is left within one byte, 0x80 to 0xF0 and 0xFA to 0xFF, is reserved. A larger number
    // does not fit the one-byte STmin at all and gets the bracketed text below.
    if (v <= 0xFF) return L"Reserved value";
    return L"?stmin?";
}

std::wstring ConfigValueText(std::uint32_t parameter, std::uint32_t v) {
    const ValueTextRow* row = nullptr;
    for (const ValueTextRow& r : kValueTexts)
        if (parameter >= r.first && parameter <= r.last) {
            row = &r;
            break;
        }
    // The value is not shown at all for such a parameter, so a caller that needs the number must
    // print it separately.
    if (!row) return L"no description";
    switch (row->text) {
        case eValueText::Baud: return std::to_wstring(v) + L" baud";
        // Only 0 is OFF; each other value counts as ON, not just 1.
        case eValueText::Loopback: return v == 0 ? L"Loopback OFF" : L"Loopback ON";
        case eValueText::Hex2: return wformat(L"%02x", v);
        case eValueText::Hex8: return wformat(L"%08x", v);
        case eValueText::Plain: return std::to_wstring(v);
        case eValueText::HalfMs: return HalfMs(v);
        case eValueText::Ms: return Ms(v);
        case eValueText::Percent: return std::to_wstring(v) + L"%";
        case eValueText::Stmin: return StminText(v);
        // 0xFFFF has to be caught before StminText, which would give "?stmin?" for it.
        case eValueText::StminTx: return v == 0xFFFF ? kVehicleValue : StminText(v);
        case eValueText::BsTx: return v == 0xFFFF ? kVehicleValue : std::to_wstring(v);
        case eValueText::Pins: {
            if (v == 0) return L"pins not assigned";
            // The first pin is in bits 8 to 15 and the second in bits 0 to 7: 0x060E reads "pin 6
            // / pin 14". A low byte of 0 means there is no second pin, so 0x0100 reads "pin 1".
            std::wstring text = L"pin " + std::to_wstring((v >> 8) & 0xFF);
            if (v & 0xFF) text += L" / pin " + std::to_wstring(v & 0xFF);
            return text;
        }
        case eValueText::NetworkLine: return TableValueName(kNetworkLines, v, L"?nodeaddr?");
        case eValueText::Parity: return TableValueName(kParities, v, L"?parity?");
        case eValueText::DataBits: return TableValueName(kDataBits, v, L"?data bits?");
        case eValueText::FiveBaudMod: return TableValueName(kFiveBaudMods, v, L"?fivebaudmod?");
        case eValueText::MixedFormat: return TableValueName(kMixedFormats, v, L"?mixedformat?");
        case eValueText::SpeedChange: return TableValueName(kSpeedChanges, v, L"?speedchange?");
        case eValueText::ResSwitch: return TableValueName(kResistorSwitches, v, L"?resistor?");
    }
    // Each kind has a case that returns, so this is reached only by a value outside the
    // enumeration.
    return L"no description";
}

std::wstring VoltageText(std::uint32_t v) {
    // The two special values lie outside the millivolt range, so without these tests they would
    // print as bare numbers marked "?voltage?".
    if (v == SHORT_TO_GROUND) return L"SHORT_TO_GROUND";
    if (v == VOLTAGE_OFF) return L"VOLTAGE_OFF";
    // Millivolts from 5 V to 20 V print as volts: 12000 is "12.000 V".
    if (v >= 5000 && v <= 20000) return wformat(L"%0.3f V", v / 1000.0);
    // Both ends of the range above are included: 5000 reads "5.000 V", while 4999 ends here as
    // "4999:?voltage?".
    return ValueName(v, L"?voltage?");
}

std::wstring PinText(std::uint32_t v) {
    if (v == 0) return L"auxilary output";
    // The J1962 connector has 16 pins, so 16 is the last number named as a pin and 17 prints as
    // "17:?pin?".
    if (v <= 16) return L"j1962 pin " + std::to_wstring(v);
    return ValueName(v, L"?pin?");
}

}  // namespace kx::names
