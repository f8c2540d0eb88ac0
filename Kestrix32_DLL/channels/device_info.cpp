#include "channels/device_info.h"

#include <set>
#include <utility>
#include <vector>

#include "channels/cCAN.h"
#include "channels/cJ1939.h"
#include "channels/pins.h"
#include "session/cPassThruState.h"
#include "session/protocol_table.h"
#include "wformat.h"

namespace kx {

namespace {

// Family ranges: [first, last] of ProtocolIDs.
struct sFamilyRange {
    // Both ends are included, so a single ProtocolID has first equal to last.
    std::uint32_t first, last, family;
};
// The family numbers are used as plain literals in ClassAcceptsBaudRate and ProtocolInfo, so
// renumbering one here means changing it there too. The SCI entry spans everything from
// SCI_A_ENGINE to SCI_B_TRANS.
const sFamilyRange kFamilies[] = {
    {J1850PWM, J1850PWM, 1}, {J1850PWM_PS, J1850PWM_PS, 1}, {0x9100, 0x917F, 1},
    {J1850VPW, J1850VPW, 2}, {J1850VPW_PS, J1850VPW_PS, 2}, {0x9080, 0x90FF, 2},
    {ISO9141, ISO9141, 3}, {0x9180, 0x91FF, 3},
    {ISO9141_PS, ISO9141_PS, 4},
    {ISO14230, ISO14230, 5}, {0x9200, 0x927F, 5},
    {ISO14230_PS, ISO14230_PS, 6},
    {CAN, CAN, 7}, {CAN_PS, CAN_PS, 7}, {0x9000, 0x907F, 7}, {FT_CAN_PS, FT_CAN_PS, 7}, {0x9480, 0x94FF, 7},
    {ISO15765, ISO15765, 8}, {ISO15765_PS, ISO15765_PS, 8}, {0x9280, 0x92FF, 8},
    {FT_ISO15765_PS, FT_ISO15765_PS, 8}, {0x9500, 0x957F, 8},
    {SCI_A_ENGINE, SCI_B_TRANS, 9}, {J2610_PS, J2610_PS, 9}, {0x9400, 0x947F, 9},
    {SW_CAN_PS, SW_CAN_PS, 10}, {0x9300, 0x937F, 10},
    {SW_ISO15765_PS, SW_ISO15765_PS, 11}, {0x9380, 0x93FF, 11},
    {GM_UART_PS, GM_UART_PS, 12}, {0x9580, 0x95FF, 12},
    {UART_ECHO_BYTE_PS, UART_ECHO_BYTE_PS, 13}, {0x9600, 0x967F, 13},
    {HONDA_DIAGH_PS, HONDA_DIAGH_PS, 14}, {0x9680, 0x96FF, 14},
    {J1939_PS, J1939_PS, 15}, {0x9700, 0x977F, 15},
    {J1708_PS, J1708_PS, 16}, {0x9780, 0x97FF, 16},
    {TP2_0_PS, TP2_0_PS, 17}, {TP1_6_PS, TP1_6_PS, 17}, {0x9800, 0x987F, 17},
    {KX_CEC1_PS, KX_CEC1_PS, 18}, {0x10009002, 0x10009002, 18},
    {0xC000, 0xC01F, 19},
};

// What a GET_DEVICE_INFO parameter asks.
enum class eAsk {
    Serial,         // SERIAL_NUMBER
    CountFlagged,   // count in bits 8..15, bit 0 when not 0
    CountBoolean,   // 1 when the count is not 0
    Count,          // count in bits 8..15
    Zero,           // Value 0, Supported 0 (analog inputs)
    NonVolatile,    // MAX_NON_VOLATILE_STORAGE
    ShortToGround,  // SHORT_TO_GND_J1962
    ProgVoltage,    // PGM_VOLTAGE_J1962
    PsPins,         // *_PS_J1962: a free resource on exactly those pins
    FixedPins,      // the J1939 and J1708 connectors' fixed pairs
    ConnectMedia,   // CONNECT_MEDIA
};
// Supported counts different pin pairs; Simultaneous counts different board and group pairs, so
// resources that share a group count once.
enum class eCount { Supported, Simultaneous };

// Rows are filled in member order, so a row that gives pins must also give the count, as the
// FixedPins rows do with kSup. count is read only by the three counting asks, pinA and pinB only
// by FixedPins.
struct sDeviceParam {
    std::uint32_t parameter;
    std::uint32_t protocolId;  // 0: no protocol
    eAsk ask;
    eCount count = eCount::Supported;
    std::uint32_t pinA = 0, pinB = 0;  // FixedPins
};

constexpr eCount kSim = eCount::Simultaneous;
constexpr eCount kSup = eCount::Supported;

// Parameters are found by their number and not by position, so gaps in the numbering are harmless.
// A new row needs a number that is not yet used, because the search stops at the first match.
const std::vector<sDeviceParam> kDeviceParams = {
    {1, 0, eAsk::Serial},  // SERIAL_NUMBER
    {2, J1850PWM_PS, eAsk::CountFlagged},
    {3, J1850VPW_PS, eAsk::CountFlagged},
    {4, ISO9141_PS, eAsk::CountFlagged},
    {5, ISO14230_PS, eAsk::CountFlagged},
    {6, CAN_PS, eAsk::CountFlagged},
    {7, ISO15765_PS, eAsk::CountFlagged},
    {8, SCI_A_ENGINE, eAsk::CountBoolean},
    {9, SCI_A_TRANS, eAsk::CountBoolean},
    {0x0A, SCI_B_ENGINE, eAsk::CountBoolean},
    {0x0B, SCI_B_TRANS, eAsk::CountBoolean},
    {0x0C, SW_ISO15765_PS, eAsk::Count},
    {0x0D, SW_CAN_PS, eAsk::Count},
    {0x0E, GM_UART_PS, eAsk::Count},
    {0x0F, UART_ECHO_BYTE_PS, eAsk::Count},
    {0x10, HONDA_DIAGH_PS, eAsk::Count},
    {0x11, J1939_PS, eAsk::Count},
    {0x12, J1708_PS, eAsk::Count},
    {0x13, TP2_0_PS, eAsk::Count},
    {0x14, J2610_PS, eAsk::Count},
    {0x15, 0, eAsk::Zero},  // ANALOG_IN_SUPPORTED
    {0x16, 0, eAsk::NonVolatile},
    {0x17, 0, eAsk::ShortToGround},
    {0x18, 0, eAsk::ProgVoltage},
    {0x19, J1850PWM_PS, eAsk::PsPins},
    {0x1A, J1850VPW_PS, eAsk::PsPins},
    {0x1B, ISO9141_PS, eAsk::PsPins},  // K line
    {0x1C, ISO9141_PS, eAsk::PsPins},  // L line
    {0x1D, ISO14230_PS, eAsk::PsPins},
    {0x1E, ISO14230_PS, eAsk::PsPins},
    {0x1F, CAN_PS, eAsk::PsPins},
    {0x20, ISO15765_PS, eAsk::PsPins},
    {0x21, SW_CAN_PS, eAsk::PsPins},
    {0x22, SW_ISO15765_PS, eAsk::PsPins},
    {0x23, GM_UART_PS, eAsk::PsPins},
    {0x24, UART_ECHO_BYTE_PS, eAsk::PsPins},
    {0x25, HONDA_DIAGH_PS, eAsk::PsPins},
    {0x26, J1939_PS, eAsk::PsPins},
    {0x27, J1708_PS, eAsk::PsPins},
    {0x28, TP2_0_PS, eAsk::PsPins},
    {0x29, J2610_PS, eAsk::PsPins},
    {0x2A, J1939_PS, eAsk::FixedPins, kSup, 3, 4},  // J1939_PS_J1939
    {0x2B, J1708_PS, eAsk::FixedPins, kSup, 6, 7},  // J1708_PS_J1939
    {0x30, J1708_PS, eAsk::FixedPins, kSup, 1, 2},  // J1708_PS_J1708
    {0x31, FT_CAN_PS, eAsk::Count},
    {0x32, FT_ISO15765_PS, eAsk::Count},
    {0x33, FT_CAN_PS, eAsk::PsPins},
    {0x34, FT_ISO15765_PS, eAsk::PsPins},
    {0x35, J1850PWM_PS, eAsk::CountFlagged, kSim},
    {0x36, J1850VPW_PS, eAsk::CountFlagged, kSim},
    {0x37, ISO9141_PS, eAsk::CountFlagged, kSim},
    {0x38, ISO14230_PS, eAsk::CountFlagged, kSim},
    {0x39, CAN_PS, eAsk::CountFlagged, kSim},
    {0x3A, ISO15765_PS, eAsk::CountFlagged, kSim},
    {0x3B, SCI_A_ENGINE, eAsk::CountBoolean, kSim},
    {0x3C, SCI_A_TRANS, eAsk::CountBoolean, kSim},
    {0x3D, SCI_B_ENGINE, eAsk::CountBoolean, kSim},
    {0x3E, SCI_B_TRANS, eAsk::CountBoolean, kSim},
    {0x3F, SW_ISO15765_PS, eAsk::Count, kSim},
    {0x40, SW_CAN_PS, eAsk::Count, kSim},
    {0x41, GM_UART_PS, eAsk::Count, kSim},
    {0x42, UART_ECHO_BYTE_PS, eAsk::Count, kSim},
    {0x43, HONDA_DIAGH_PS, eAsk::Count, kSim},
    {0x44, J1939_PS, eAsk::Count, kSim},
    {0x45, J1708_PS, eAsk::Count, kSim},
    {0x46, TP2_0_PS, eAsk::Count, kSim},
    {0x47, J2610_PS, eAsk::Count, kSim},
    {0x48, 0, eAsk::Zero},  // ANALOG_IN_SIMULTANEOUS
    {0x50, TP1_6_PS, eAsk::Count},
    {0x51, TP1_6_PS, eAsk::Count, kSim},
    {0x52, TP1_6_PS, eAsk::PsPins},
    {0x100, 0, eAsk::ConnectMedia},
    {0x101, KX_KW82_PS, eAsk::Count},
    {0x102, KX_KW82_PS, eAsk::Count, kSim},
    {0x103, KX_KW82_PS, eAsk::PsPins},
};

const sDeviceParam* FindDeviceParam(std::uint32_t parameter) {
    for (const sDeviceParam& p : kDeviceParams)
        if (p.parameter == parameter) return &p;
    return nullptr;
}

// The pin that a one-bit mask names (bit n - 1: pin n); 0 for no bit, none
// for more than one.
std::optional<std::uint32_t> PinOfMask(std::uint32_t mask) {
    if (mask == 0) return 0u;
    // Clearing the lowest set bit leaves something only if more than one was set: 0x30 & 0x2F is
    // 0x20, so it is refused, while 0x20 & 0x1F is 0.
    if ((mask & (mask - 1)) != 0) return std::nullopt;
    std::uint32_t pin = 1;
    // Ends because exactly one bit is set by now. For 0x20 it shifts five times and yields pin 6.
    while ((mask & 1) == 0) {
        mask >>= 1;
        ++pin;
    }
    return pin;
}

// Pins A and B of a pin parameter's Value: pin A must be named, pin B may be 0.
std::optional<sPinPair> PinsOfValue(std::uint32_t value) {
    // Each half is 16 bits wide, so only pins 1 to 16 can be named. 0x00202000 splits into 0x0020
    // and 0x2000, which gives pins 6 and 14.
    const auto a = PinOfMask(value >> 16);
    const auto b = PinOfMask(value & 0xFFFF);
    // An empty optional means a half with several bits; 0 means an empty half. Pin A fails on
    // both, pin B only on the first.
    if (!a || *a == 0 || !b) return std::nullopt;
    return sPinPair{*a, *b};
}

// Class, kind and engine must all agree. A pin-selected row then takes the resource on any pins,
// while a fixed row also needs its own pair in the same order.
bool Serves(const sDeviceResource& r, const sProtocolRow& row) {
    if (r.resourceClass != row.engine.resourceClass || r.kind != row.engine.kind || r.engine != row.engine.engine)
        return false;
    return row.PinSelected() || (r.pinA == row.pinA && r.pinB == row.pinB);
}

// Distinct pin pairs (supported) or distinct (board, group) pairs
// (simultaneous) among the resources that serve `row`.
std::uint32_t CountResources(const cPassThruState& session, const sProtocolRow& row, eCount kind) {
    // The set removes duplicates: two resources on pins 6 and 14 in different groups of one board
    // add one to the supported count but two to the simultaneous count.
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (const sDeviceResource& r : session.Resources()) {
        if (!Serves(r, row)) continue;
        if (kind == eCount::Supported)
            seen.emplace(r.pinA, r.pinB);
        else
            seen.emplace(r.address.Board(), r.group);
    }
    return static_cast<std::uint32_t>(seen.size());
}

// Whether a resource of class/kind `engine` (engine 0) has `pin` as pin A.
bool SwitchOnPin(const cPassThruState& session, std::uint32_t resourceClass, std::uint32_t kind, std::uint32_t pin) {
    for (const sDeviceResource& r : session.Resources())
        if (r.resourceClass == resourceClass && r.kind == kind && r.engine == 0 && r.pinA != 0 && r.pinA != 17 &&
            r.pinA == pin)
            return true;
    return false;
}

// The serial number's device number: characters 9..14 of a 16-character
// string 0, as a decimal number; 0 otherwise.
std::uint32_t SerialNumber(cPassThruState& session) {
    const std::wstring text = session.GetString(vexa::kMainBoardAddress, 0);
    // Positions count from 0, so the last character is left out: "ABCDEFGHI001234X" gives "001234"
    // and the result 1234. For any other length the question marks fail the digit test below and
    // the result is 0.
    const std::wstring digits = text.size() == 16 ? text.substr(9, 6) : L"??????";
    std::uint32_t number = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return 0;
        // Six digits give at most 999999, so this cannot overflow.
        number = number * 10 + static_cast<std::uint32_t>(c - L'0');
    }
    return number;
}

// The baud-rate check of the channel class that carries `family`. Families
// whose class this build does not carry refuse every rate.
bool ClassAcceptsBaudRate(std::uint32_t family, std::uint32_t baud) {
    switch (family) {
        case 7:
        case 8: return IsValidCanBaudRate(baud);
        case 12: return true;  // GM UART: any rate
        case 15: return cJ1939::IsValidBaudRate(baud);
        default: return false;
    }
}

bool In(std::uint32_t f, std::initializer_list<std::uint32_t> families) {
    for (std::uint32_t x : families)
        if (x == f) return true;
    return false;
}

// Overwrites Value, so it must not be used for parameters whose Value holds the caller's pins or
// baud rate.
void Answer(SPARAM& param, std::uint32_t value) {
    param.Value = value;
    param.Supported = 1;
}

}  // namespace

std::uint32_t ProtocolFamily(std::uint32_t protocolId) {
    // An ID outside every range gets family 0, which ProtocolInfo treats as supporting nothing but
    // the timestamp resolution.
    for (const sFamilyRange& r : kFamilies)
        if (protocolId >= r.first && protocolId <= r.last) return r.family;
    return 0;
}

std::optional<std::uint32_t> DeviceInfoProtocol(std::uint32_t parameter) {
    const sDeviceParam* p = FindDeviceParam(parameter);
    // Unknown parameters and those not tied to a protocol both give an empty result, so a caller
    // cannot tell them apart here.
    if (p == nullptr || p->protocolId == 0) return std::nullopt;
    return p->protocolId;
}

void DeviceInfo(cPassThruState& session, SPARAM& param) {
    const sDeviceParam* p = FindDeviceParam(param.Parameter);
    // Cleared before anything else, so each early return below means not supported. Value is left
    // alone for an unknown parameter.
    param.Supported = 0;
    if (p == nullptr) return;
    // The lookup uses connect flags 0. The row stays empty for parameters without a protocol and
    // for protocols the table does not have; the cases that need it test for that.
    const std::optional<sProtocolRow> row =
        p->protocolId != 0 ? FindProtocolRow(p->protocolId, 0) : std::optional<sProtocolRow>();
    switch (p->ask) {
        case eAsk::Serial: Answer(param, SerialNumber(session)); return;
        case eAsk::CountFlagged:
        case eAsk::CountBoolean:
        case eAsk::Count: {
            if (!row) {
                param.Value = 0;
                return;
            }
            // A protocol that has a row but no matching resource is still answered: Supported is 1
            // and the count in Value is 0.
            const std::uint32_t n = CountResources(session, *row, p->count);
            if (p->ask == eAsk::CountBoolean)
                Answer(param, n != 0 ? 1 : 0);
            else
                Answer(param, ((n & 0xFF) << 8) | (p->ask == eAsk::CountFlagged && n != 0 ? 1 : 0));
            return;
        }
        case eAsk::Zero: param.Value = 0; return;
        case eAsk::NonVolatile: Answer(param, 10); return;
        case eAsk::ShortToGround:
        case eAsk::ProgVoltage: {
            const bool ground = p->ask == eAsk::ShortToGround;
            // Short to ground reads its pin from the low half of Value and programming voltage
            // from the high half: pin 15 is 0x00004000 for the first and 0x40000000 for the
            // second.
            const auto pin = PinOfMask(ground ? param.Value & 0xFFFF : param.Value >> 16);
            // No pin, several pins and a pin without a switch all leave Supported at 0. The two
            // asks differ in resource class and kind as well as in the half they read.
            if (pin && *pin != 0 && SwitchOnPin(session, ground ? 4 : 5, ground ? 0x0B : 0x0C, *pin))
                param.Supported = 1;
            return;
        }
        case eAsk::PsPins: {
            const auto pins = PinsOfValue(param.Value);
            if (!row || !pins) return;
            // J1708_PS is also reported on pin 12 with 7 or 13 when no resource is found for that
            // pair. Value keeps the pins asked about, which DeviceInfoText prints.
            if (AllocateResource(session, row->engine, *pins) ||
                (p->protocolId == J1708_PS && pins->a == 12 && (pins->b == 7 || pins->b == 13)))
                param.Supported = 1;
            return;
        }
        case eAsk::FixedPins: {
            const auto pins = PinsOfValue(param.Value);
            // Compares with the pair in the table and does not search the resources. Order
            // matters: for pins 3 and 4 the Value must be 0x00040008, and 0x00080004 is not
            // supported.
            if (row && pins && pins->a == p->pinA && pins->b == p->pinB) param.Supported = 1;
            return;
        }
        case eAsk::ConnectMedia: Answer(param, 2); return;
    }
}

void ProtocolInfo(std::uint32_t protocolId, SPARAM& param) {
    const std::uint32_t f = ProtocolFamily(protocolId);
    param.Supported = 0;
    // Does nothing when the condition is false, so a case can call it several times with
    // conditions that exclude each other and let the one that holds fill the answer.
    const auto answer = [&](bool applies, std::uint32_t value) {
        if (applies) Answer(param, value);
    };
    // For yes-or-no parameters: only Supported changes, and Value stays as the caller passed it.
    const auto supported = [&](bool applies) {
        if (applies) param.Supported = 1;
    };
    switch (param.Parameter) {
        case 2:  // MAX_PASS_FILTER
        case 3:  // MAX_BLOCK_FILTER
            // Families 8 and 11 are left out here and get their limit from MAX_FLOW_CONTROL_FILTER
            // instead.
            answer(f >= 1 && f <= 18 && f != 8 && f != 11, 10);
            break;
        case 4:  // MAX_FILTER_MSG_LENGTH
            // Family 1 gets 10 and the listed families 12; the conditions do not overlap. Families
            // 8, 11 and 19 match neither and stay unsupported.
            answer(f == 1, 10);
            answer(In(f, {2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 14, 15, 16, 17, 18}), 12);
            break;
        case 5:  // MAX_PERIODIC_MSGS
            answer((f >= 1 && f <= 11) || (f >= 14 && f <= 17), 10);
            break;
        case 6:  // MAX_PERIODIC_MSG_LENGTH
            answer(f == 1, 10);
            // Families 8 and 11 have their own length of 11, although they get no
            // MAX_FILTER_MSG_LENGTH. Families 12, 13 and 18 are in no list, so they stay
            // unsupported.
            answer(f == 8 || f == 11, 11);
            answer(In(f, {2, 3, 4, 5, 6, 7, 9, 10, 14, 15, 16, 17}), 12);
            break;
        case 7:  // DESIRED_DATA_RATE
            // Value holds the rate in question and is not changed, so ProtocolInfoText can print
            // it.
            param.Supported = ClassAcceptsBaudRate(f, param.Value) ? 1 : 0;
            break;
        case 8:  // MAX_REPEAT_MESSAGING
            answer((f >= 1 && f <= 11) || f == 14, 10);
            break;
        case 0x0A: answer(f == 1, 0); break;      // NETWORK_LINE_SUPPORTED
        case 0x0B: answer(f == 1, 0x100); break;  // MAX_FUNCT_MSG_LOOKUP
        case 0x0C: answer(In(f, {3, 4, 5, 6, 12}), 7); break;  // PARITY_SUPPORTED
        case 0x0D: answer(In(f, {3, 4, 5, 6, 12}), 3); break;  // DATA_BITS_SUPPORTED
        case 0x0E: answer(f >= 3 && f <= 6, 15); break;        // FIVE_BAUD_MOD_SUPPORTED
        case 0x0F: supported(f == 3 || f == 5); break;         // L_LINE_SUPPORTED
        case 0x10: supported(In(f, {7, 8, 10, 11})); break;    // CAN_11_29_IDS_SUPPORTED
        case 0x11: supported(f == 8 || f == 11); break;        // CAN_MIXED_FORMAT_SUPPORTED
        case 0x12: answer(f == 8 || f == 11, 64); break;       // MAX_FLOW_CONTROL_FILTER
        case 0x13: answer(f == 8 || f == 11, 255); break;      // MAX_ISO15765_WFT_MAX
        // Does not depend on the family, so even an unknown ProtocolID gets this answer.
        case 0x1B: answer(true, 100); break;                   // TIMESTAMP_RESOLUTION
        default: break;  // MAX_RX_BUFFER_SIZE, MAX_REPEAT_MESSAGING_LENGTH, analog, RESOURCE_GROUP, others
    }
}

std::wstring DeviceInfoText(const SPARAM& param) {
    const sDeviceParam* p = FindDeviceParam(param.Parameter);
    // The null test must come first because the switch below reads through p. Analog inputs share
    // the text of unknown parameters.
    if (p == nullptr || p->ask == eAsk::Zero) return L"not reported";
    switch (p->ask) {
        case eAsk::CountFlagged:
        case eAsk::Count: {
            // Undoes the packing done in DeviceInfo: 0x0301 and 0x0300 both give 3. A count of 0
            // reads as not supported even though Supported is 1.
            const std::uint32_t n = (param.Value >> 8) & 0xFF;
            if (param.Supported == 0 || n == 0) return L"is not supported";
            return wformat(L"%d supported", n);
        }
        case eAsk::CountBoolean:
            // Both fields matter, because a count of zero is answered with Supported 1 and Value
            // 0.
            return param.Supported != 0 && param.Value != 0 ? L"is supported" : L"is not supported";
        case eAsk::ShortToGround:
        case eAsk::ProgVoltage: {
            const bool ground = p->ask == eAsk::ShortToGround;
            // Must read the same half of Value as DeviceInfo does, or the text would name a
            // different pin from the one tested.
            const auto pin = PinOfMask(ground ? param.Value & 0xFFFF : param.Value >> 16);
            if (!pin || *pin == 0) return wformat(L"is NOT supported for pParam->Value=%08x", param.Value);
            return wformat(param.Supported != 0 ? L"is supported on pin %d" : L"is NOT supported on pin %d", *pin);
        }
        case eAsk::PsPins:
        case eAsk::FixedPins: {
            const auto pins = PinsOfValue(param.Value);
            if (!pins) return wformat(L"is NOT supported for pParam->Value=%08x", param.Value);
            std::wstring text = wformat(param.Supported != 0 ? L"is supported on pin %d" : L"is NOT supported on pin %d",
                                        pins->a);
            // A zero pin B means a single-pin query, so only pin A is printed; otherwise the text
            // ends like "on pin 6 / 14".
            if (pins->b != 0) text += wformat(L" / %d", pins->b);
            return text;
        }
        default: return param.Supported != 0 ? L"is supported" : L"is not supported";
    }
}

std::wstring ProtocolInfoText(const SPARAM& param) {
    // The rate is the only Value printed here; other parameters say just whether they were
    // answered.
    if (param.Parameter == 7)  // DESIRED_DATA_RATE
        return wformat(param.Supported != 0 ? L"%u baud is supported" : L"%u baud is not supported", param.Value);
    return param.Supported != 0 ? L"is supported" : L"not reported";
}

}  // namespace kx
