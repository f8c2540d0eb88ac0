// PassThruIoctl and PassThruSetProgrammingVoltage through the exports of this
// process against a simulated Kestrix: the whole IoctlID table over the
// in-process pair, a subset over the system's endpoint; device and protocol
// information against counts worked out by hand from the board resource
// table; the programming voltage on a device with a voltage source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "captured_log.h"
#include "channel_rig.h"
#include "j2534.h"

using kxtest::cChannelRig;
using kxtest::LastErrorText;

namespace {

// Status and text are compared as one value, so a right code with a wrong message still fails a
// check.
struct sOutcome {
    std::int32_t status;
    std::string text;
    friend bool operator==(const sOutcome& a, const sOutcome& b) { return a.status == b.status && a.text == b.text; }
};
// Lets a failed comparison print both parts instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const sOutcome& o) { return out << o.status << " '" << o.text << "'"; }

// The last error text is read straight after the failing call, before another export can replace
// it. On success the text is left empty, which is what makes a good result equal to kOk whatever
// an earlier failure left behind.
sOutcome Ioctl(std::uint32_t id, std::uint32_t ioctlId, void* in, void* out) {
    const std::int32_t status = PassThruIoctl(id, ioctlId, in, out);
    return {status, status == STATUS_NOERROR ? std::string() : LastErrorText()};
}
const sOutcome kOk{STATUS_NOERROR, ""};

// Board 1 of type 7 and, when given, board 2 of another type.
kxsim::sDeviceConfig Boards(std::uint8_t secondType = 0) {
    // Index 0 is board 1. The second board is a full copy of the first and differs only in its
    // type, so its image and status entries stay valid. A type of 0 leaves the configuration with
    // board 1 as CanDevice made it.
    kxsim::sDeviceConfig c = kxtest::CanDevice();
    if (secondType != 0) {
        c.boards[1] = c.boards[0];
        c.boards[1].type = secondType;
    }
    return c;
}

// One-bit masks of pin parameters: pin A in the high half, pin B in the low.
constexpr std::uint32_t Pins(std::uint32_t a, std::uint32_t b = 0) {
    // Pin n becomes bit n-1 of its half, so Pins(6, 14) is 0x0020 shifted up by 16, or 0x2000,
    // which gives 0x00202000. Pin 0 stands for no pin and leaves its half zero; without that test
    // the shift count would wrap to a huge value.
    return ((a ? 1u << (a - 1) : 0u) << 16) | (b ? 1u << (b - 1) : 0u);
}

struct sInfoCase {
    std::uint32_t parameter, value;        // Value in
    std::uint32_t expected, supported;     // Value and Supported out
};

// All cases travel in one list, so a wrong entry that disturbs its neighbours shows up as well.
// Supported starts at 0xEE, which is neither 0 nor 1, so an entry the library skipped cannot pass.
// The list points into the vector and is therefore built only after the last push_back.
void ExpectDeviceInfo(cChannelRig& rig, const std::vector<sInfoCase>& cases) {
    std::vector<SPARAM> params;
    for (const sInfoCase& c : cases) params.push_back(SPARAM{c.parameter, c.value, 0xEE});
    SPARAM_LIST list{static_cast<std::uint32_t>(params.size()), params.data()};
    ASSERT_EQ(Ioctl(rig.DeviceId(), GET_DEVICE_INFO, nullptr, &list), kOk);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("parameter " + std::to_string(cases[i].parameter));
        EXPECT_EQ(params[i].Value, cases[i].expected);
        EXPECT_EQ(params[i].Supported, cases[i].supported);
    }
}

// Counts by hand. Board type 7: CAN (engine 1) on 6/14 (group 1) and 3/11
// (group 5); ISO 9141 (engine 3) on 7, 7/15 and 11, all group 4; J1939 on
// 6/14; a ground switch on 15; no voltage source.
TEST(DeviceInfo, BoardType7) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards());
    // In the counting answers the high byte is the number of pin pairs or groups: 0x0301 is three
    // with bit 0 set, 0x0100 is one without it. A kind the board has no row for gives Value 0 even
    // though 7 went in. Pin queries hand the mask back unchanged and answer through Supported
    // alone, and a mask with two bits in one half, such as 0x0006 for pins 2 and 3, is not
    // supported.
    ExpectDeviceInfo(rig, {
        {1, 0, 456, 1},             // SERIAL_NUMBER: "SIMRAXO010004560", characters 9..14
        {6, 0, 0x0201, 1},          // CAN_SUPPORTED: two pin pairs
        {0x39, 0, 0x0201, 1},       // CAN_SIMULTANEOUS: two groups
        {7, 0, 0x0201, 1},          // ISO15765_SUPPORTED
        {4, 0, 0x0301, 1},          // ISO9141_SUPPORTED: three pin pairs
        {0x37, 0, 0x0101, 1},       // ISO9141_SIMULTANEOUS: one group
        {3, 0, 0x0101, 1},          // J1850VPW_SUPPORTED
        {0x11, 0, 0x0100, 1},       // J1939_SUPPORTED: no bit 0
        {0x44, 0, 0x0100, 1},       // J1939_SIMULTANEOUS
        {0x0E, 0, 0x0100, 1},       // GM_UART_SUPPORTED
        {2, 7, 0, 0},               // J1850PWM_SUPPORTED: no row
        {8, 7, 0, 0},               // SCI_A_ENGINE_SUPPORTED: no row
        {0x15, 7, 0, 0},            // ANALOG_IN_SUPPORTED
        {0x16, 0, 10, 1},           // MAX_NON_VOLATILE_STORAGE
        {0x100, 0, 2, 1},           // CONNECT_MEDIA
        {0x17, Pins(0, 15), Pins(0, 15), 1},          // SHORT_TO_GND_J1962 on 15
        {0x17, Pins(0, 9), Pins(0, 9), 0},            // ... not on 9
        {0x18, Pins(12), Pins(12), 0},                // PGM_VOLTAGE_J1962: no source
        {0x1F, 0x00202000, 0x00202000, 1},            // CAN_PS_J1962 on 6/14
        {0x1F, Pins(3, 11), Pins(3, 11), 1},          // ... on 3/11
        {0x1F, Pins(7, 15), Pins(7, 15), 0},          // ... no CAN there
        {0x1F, 0x00062000, 0x00062000, 0},            // two bits in the high half
        {0x1F, Pins(6) | 0x3000, Pins(6) | 0x3000, 0},  // two bits in the low half
        {0x1B, Pins(7, 15), Pins(7, 15), 1},          // ISO9141_PS_K_LINE_J1962
        {0x1B, Pins(7), Pins(7), 1},                  // ... K line only
        {0x27, Pins(12, 13), Pins(12, 13), 1},        // J1708_PS_J1962: the 12/13 special
        {0x2A, Pins(3, 4), Pins(3, 4), 1},            // J1939_PS_J1939
        {0x2A, Pins(3, 5), Pins(3, 5), 0},
        {0x30, Pins(1, 2), Pins(1, 2), 1},            // J1708_PS_J1708
        {0x2C, 5, 5, 0},                              // ISO9141 on the J1939 connector
        {0x1234, 5, 5, 0},                            // unknown
    });
}

// Board 2 of type 1 beside it adds CAN on 6/14 (its own group 1), ISO 9141
// on 7, 7/15 (group 2) and 15 (group 4), ground switches on 1, 9, 15 and a
// voltage source on 12.
TEST(DeviceInfo, BoardType7WithType1) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards(1));
    // Pin pairs are counted once however many boards offer them, so the second 6/14 leaves CAN at
    // 0x0201. Groups are counted per board, so the same pair raises the simultaneous count from
    // two to three. Likewise ISO 9141 gains only pin 15 as a new pair but two new groups.
    ExpectDeviceInfo(rig, {
        {6, 0, 0x0201, 1},     // CAN pin pairs: still 6/14 and 3/11
        {0x39, 0, 0x0301, 1},  // CAN groups: (1, 1), (1, 5), (2, 1)
        {4, 0, 0x0401, 1},     // ISO 9141 pairs: 7, 7/15, 11, 15
        {0x37, 0, 0x0301, 1},  // ISO 9141 groups: (1, 4), (2, 2), (2, 4)
        {0x11, 0, 0x0100, 1},  // J1939: type 1 has none
        {0x17, Pins(0, 9), Pins(0, 9), 1},
        {0x18, Pins(12), Pins(12), 1},
        {0x18, Pins(13), Pins(13), 0},
    });
}

// A busy resource is not offered, and asking allocates nothing.
TEST(DeviceInfo, PinQueriesKeepNothing) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards());
    ASSERT_NE(rig.Connect(), 0u);  // CAN on 6/14
    // 3/11 is asked for twice in one list. If the first query kept the pins it tried, the second
    // would find them busy and report 0.
    ExpectDeviceInfo(rig, {{0x1F, Pins(6, 14), Pins(6, 14), 0}, {0x1F, Pins(3, 11), Pins(3, 11), 1},
                           {0x1F, Pins(3, 11), Pins(3, 11), 1}});
    // The strongest proof that nothing was kept: a real connection on the pins just asked about
    // still succeeds.
    EXPECT_NE(rig.Connect(0, 500000, true), 0u);  // CAN_PS on 3/11 still free
}

// More entries than there are parameters of that kind: refused, and not one
// entry written.
TEST(DeviceInfo, ListLongerThanTheParametersIsRefused) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards());
    struct sCase {
        std::uint32_t ioctlId, count;
        bool accepted;
    };
    // The accepted and refused counts are neighbours, 80 and 81 for the device, 27 and 28 for a
    // protocol, so a limit that is off by one fails here. 0xFFFFFFFF also checks that a huge count
    // is not let through as a negative number.
    for (const sCase c : {sCase{GET_DEVICE_INFO, 80, true}, sCase{GET_DEVICE_INFO, 81, false},
                          sCase{GET_DEVICE_INFO, 0xFFFFFFFF, false}, sCase{GET_PROTOCOL_INFO, 27, true},
                          sCase{GET_PROTOCOL_INFO, 28, false}}) {
        SCOPED_TRACE(std::to_string(c.ioctlId) + " x" + std::to_string(c.count));
        // The array holds 81 entries, enough for each count but the huge one. That one has to be
        // refused from the count alone, since walking the list would run past the array.
        std::vector<SPARAM> params(81, SPARAM{0x16, 0xAAAA, 0xBBBB});  // MAX_NON_VOLATILE_STORAGE / MAX_PERIODIC_MSG_LENGTH
        // Parameter numbers mean different things to the two calls, so the entries are switched to
        // one that GET_PROTOCOL_INFO supports. An accepted list can then be checked by Supported
        // being 1.
        if (c.ioctlId == GET_PROTOCOL_INFO)
            for (SPARAM& p : params) p.Parameter = 0x1B;  // TIMESTAMP_RESOLUTION
        SPARAM_LIST list{c.count, params.data()};
        std::uint32_t protocol = CAN;
        // GET_DEVICE_INFO refuses a non-null input, so the protocol pointer is passed only to the
        // other call.
        const sOutcome o = Ioctl(rig.DeviceId(), c.ioctlId, c.ioctlId == GET_PROTOCOL_INFO ? &protocol : nullptr, &list);
        if (c.accepted) {
            EXPECT_EQ(o, kOk);
            EXPECT_EQ(params[0].Supported, 1u);
            // The last counted entry was answered too, so the list was processed to its end.
            EXPECT_EQ(params[c.count - 1].Supported, 1u);
        } else {
            EXPECT_EQ(o.status, ERR_FAILED);
            // The message prints the count as a signed number, so 0xFFFFFFFF appears as -1; the
            // cast builds the same text.
            EXPECT_NE(o.text.find("Value NumOfParams (" + std::to_string(static_cast<std::int32_t>(c.count)) +
                                  ") is unresonable"),
                      std::string::npos)
                << o;
            // Checks the whole array and not just the counted part, since a partial fill before
            // the refusal would leave changed entries at the front.
            for (const SPARAM& p : params) EXPECT_TRUE(p.Value == 0xAAAA && p.Supported == 0xBBBB);
        }
    }
}

TEST(ProtocolInfo, LimitsAndRates) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards());
    struct sCase {
        std::uint32_t protocolId, parameter, value, expected, supported;
    };
    // An unsupported parameter leaves Value as it was, so the 7 that goes in must come out;
    // GET_DEVICE_INFO gives 0 in that case. Rates are answered the same way: 500000 and 12345 both
    // come back unchanged, and only Supported tells them apart.
    const sCase cases[] = {
        {CAN, 2, 0, 10, 1},              // MAX_PASS_FILTER
        {ISO15765, 2, 7, 7, 0},          // ... not for ISO 15765
        {ISO15765, 0x12, 0, 64, 1},      // MAX_FLOW_CONTROL_FILTER
        {ISO15765_PS, 0x13, 0, 255, 1},  // MAX_ISO15765_WFT_MAX
        {CAN, 0x12, 7, 7, 0},
        {CAN, 4, 0, 12, 1},              // MAX_FILTER_MSG_LENGTH
        {ISO15765, 6, 0, 11, 1},         // MAX_PERIODIC_MSG_LENGTH
        {ISO9141, 0x0E, 0, 15, 1},       // FIVE_BAUD_MOD_SUPPORTED
        {ISO9141, 0x0F, 3, 3, 1},        // L_LINE_SUPPORTED: Value unchanged
        {ISO9141_PS, 0x0F, 3, 3, 0},
        {CAN, 0x10, 3, 3, 1},            // CAN_11_29_IDS_SUPPORTED
        {CAN, 1, 3, 3, 0},               // MAX_RX_BUFFER_SIZE
        {CAN, 7, 500000, 500000, 1},     // DESIRED_DATA_RATE through the CAN check
        {CAN, 7, 12345, 12345, 0},
        {ISO15765_PS, 7, 250000, 250000, 1},
        {GM_UART_PS, 7, 1, 1, 1},        // any rate
        {CAN, 0x1B, 0, 100, 1},          // TIMESTAMP_RESOLUTION
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocolId) + "/" + std::to_string(c.parameter));
        // Each case gets its own one-entry list because the protocol is an input of the whole call
        // and changes from row to row.
        SPARAM p{c.parameter, c.value, 0xEE};
        SPARAM_LIST list{1, &p};
        std::uint32_t protocol = c.protocolId;
        ASSERT_EQ(Ioctl(rig.DeviceId(), GET_PROTOCOL_INFO, &protocol, &list), kOk);
        EXPECT_EQ(p.Value, c.expected);
        EXPECT_EQ(p.Supported, c.supported);
    }
    // This board type has no J1850PWM row. The call as a whole fails with a protocol error,
    // instead of succeeding with the entry marked unsupported.
    std::uint32_t pwm = J1850PWM;
    SPARAM p{1, 0, 0};
    SPARAM_LIST list{1, &p};
    EXPECT_EQ(Ioctl(rig.DeviceId(), GET_PROTOCOL_INFO, &pwm, &list),
              (sOutcome{ERR_INVALID_PROTOCOL_ID, "Protocol not supported 2:J1850PWM"}));
    std::uint32_t none = 0x1234;
    // The value is no known protocol at all, and only the status is checked here, not the wording.
    EXPECT_EQ(Ioctl(rig.DeviceId(), GET_PROTOCOL_INFO, &none, &list).status, ERR_INVALID_PROTOCOL_ID);
}

// ---- The IoctlID table ------------------------------------------------------

enum class eId { Device, Channel, Bogus };
// Rows name the kind of id and pointer instead of holding real ones, because the ids exist only
// once the rig is open and the buffers are made anew for each row.
struct sTableCase {
    const char* what;
    std::uint32_t ioctlId;
    eId id;
    int input;   // 0 null, 1 the case's input, 2 a bogus non-null pointer
    int output;  // 0 null, 1 the case's output, 2 a bogus non-null pointer
    sOutcome expected;
};

// The parameter is the transport, so the same rows run over each kind of connection.
class IoctlTable : public ::testing::TestWithParam<kxsim::eTransportKind> {};

TEST_P(IoctlTable, EveryRow) {
    cChannelRig rig(GetParam(), Boards());
    // One CAN channel serves all the rows. None of them disconnects it, and CAN is what makes the
    // K-line, J1939 and similar calls fail on the protocol check.
    const std::uint32_t channel = rig.Connect();
    ASSERT_NE(channel, 0u);
    const std::string dev = std::to_string(rig.DeviceId());
    const std::string chan = std::to_string(channel);
    // Each of these is the other kind's id used in the wrong place: a channel id where a device is
    // expected and the reverse. The text must repeat the id that was passed, so it is built from
    // the live values.
    const sOutcome badDevice{ERR_INVALID_DEVICE_ID, "DeviceID " + chan + " is invalid"};
    const sOutcome badChannel{ERR_INVALID_CHANNEL_ID, "ChannelID " + dev + " is invalid"};
    // These helpers build the expected status and text from the parameter's name, so a row only
    // has to say which pointer is wrong.
    const auto nul = [](const char* name) { return sOutcome{ERR_NULL_PARAMETER, std::string("Parameter ") + name + " cannot be NULL"}; };
    const auto mustNull = [](const char* name) { return sOutcome{ERR_FAILED, std::string("Parameter ") + name + " must be NULL"}; };
    const auto only = [](const char* text) { return sOutcome{ERR_INVALID_IOCTL_ID, text}; };
    const sOutcome kLine = only("This IoctlID is only valid for K-line channels");

    // The rows also fix the order of the checks. Unknown IoctlIDs come with a bogus id and null
    // pointers and still report the IoctlID, so that check is first. FIVE_BAUD_INIT without input
    // reports the null pointer even on CAN, so pointers are checked before the protocol. A wrong
    // id wins over both the pointers and the protocol, as FAST_INIT by device shows with a CAN
    // channel open.
    const std::vector<sTableCase> cases = {
        {"unknown 6", 6, eId::Bogus, 0, 0, only("IoctlID 6:?ioctl? unrecognized")},
        {"unknown SET_POLL_RESPONSE", 0x8002, eId::Bogus, 0, 0, {ERR_INVALID_IOCTL_ID, ""}},
        {"unknown 0x10101", 0x10101, eId::Bogus, 0, 0, {ERR_INVALID_IOCTL_ID, ""}},
        {"unknown KX_IOCTL_VVSTATS", 0x20000000, eId::Bogus, 0, 0, {ERR_INVALID_IOCTL_ID, ""}},
        // Device level
        {"READ_VBATT by channel", READ_VBATT, eId::Channel, 0, 1, badDevice},
        {"READ_VBATT input", READ_VBATT, eId::Device, 2, 1, mustNull("pInput")},
        {"READ_VBATT no output", READ_VBATT, eId::Device, 0, 0, nul("pOutput")},
        {"READ_VBATT", READ_VBATT, eId::Device, 0, 1, kOk},
        {"READ_PROG_VOLTAGE", READ_PROG_VOLTAGE, eId::Device, 0, 1, kOk},
        {"READ_PROG_VOLTAGE by channel", READ_PROG_VOLTAGE, eId::Channel, 0, 1, badDevice},
        {"READ_V_J1962PIN1", READ_V_J1962PIN1, eId::Device, 0, 1, kOk},
        {"READ_V_J1962PIN1 input", READ_V_J1962PIN1, eId::Device, 2, 1, mustNull("pInput")},
        {"KX_READ_TIMESTAMP", KX_READ_TIMESTAMP, eId::Device, 0, 1, kOk},
        {"KX_READ_CABLE_ID", KX_READ_CABLE_ID, eId::Device, 0, 1, kOk},
        {"KX_READ_VPPRAW", KX_READ_VPPRAW, eId::Device, 0, 1, kOk},
        {"KX_READ_V_VEHICLE", KX_READ_V_VEHICLE, eId::Device, 0, 1, kOk},
        {"KX_READ_BROWNOUT", KX_READ_BROWNOUT, eId::Device, 0, 1, kOk},
        {"0x10106", KX_READ_10106, eId::Device, 0, 1, kOk},
        {"KX_BT_FIRMREV no output", KX_BT_FIRMREV, eId::Device, 0, 0, nul("pOutput")},
        {"KX_BT_FIRMREV by channel", KX_BT_FIRMREV, eId::Channel, 0, 1, badDevice},
        {"GET_DEVICE_INFO input", GET_DEVICE_INFO, eId::Device, 2, 1, mustNull("pInput")},
        {"GET_DEVICE_INFO no output", GET_DEVICE_INFO, eId::Device, 0, 0, nul("pOutput")},
        {"GET_DEVICE_INFO by channel", GET_DEVICE_INFO, eId::Channel, 0, 1, badDevice},
        {"GET_PROTOCOL_INFO no input", GET_PROTOCOL_INFO, eId::Device, 0, 1, nul("pInput")},
        {"GET_PROTOCOL_INFO no output", GET_PROTOCOL_INFO, eId::Device, 1, 0, nul("pOutput")},
        {"GET_DEVICE_CONFIG no input", GET_DEVICE_CONFIG, eId::Device, 0, 0, nul("pInput")},
        {"SET_DEVICE_CONFIG output", SET_DEVICE_CONFIG, eId::Device, 1, 2, mustNull("pOutput")},
        {"SET_DEVICE_CONFIG by channel", SET_DEVICE_CONFIG, eId::Channel, 1, 0, badDevice},
        // Channel level
        {"GET_CONFIG by device", GET_CONFIG, eId::Device, 1, 0, badChannel},
        {"GET_CONFIG output", GET_CONFIG, eId::Channel, 1, 2, mustNull("pOutput")},
        {"CLEAR_TX_BUFFER by device", CLEAR_TX_BUFFER, eId::Device, 0, 0, badChannel},
        {"CLEAR_TX_BUFFER input", CLEAR_TX_BUFFER, eId::Channel, 2, 0, mustNull("pInput")},
        {"CLEAR_RX_BUFFER output", CLEAR_RX_BUFFER, eId::Channel, 0, 2, mustNull("pOutput")},
        {"CLEAR_TX_BUFFER", CLEAR_TX_BUFFER, eId::Channel, 0, 0, kOk},
        {"CLEAR_RX_BUFFER", CLEAR_RX_BUFFER, eId::Channel, 0, 0, kOk},
        {"CLEAR_PERIODIC_MSGS", CLEAR_PERIODIC_MSGS, eId::Channel, 0, 0, kOk},
        {"CLEAR_MSG_FILTERS", CLEAR_MSG_FILTERS, eId::Channel, 0, 0, kOk},
        {"FIVE_BAUD_INIT no input", FIVE_BAUD_INIT, eId::Channel, 0, 1, nul("pInput")},
        {"FIVE_BAUD_INIT on CAN", FIVE_BAUD_INIT, eId::Channel, 1, 1, kLine},
        {"FAST_INIT on CAN", FAST_INIT, eId::Channel, 0, 0, kLine},
        {"FAST_INIT by device", FAST_INIT, eId::Device, 0, 0, badChannel},
        {"CLEAR_FUNCT_MSG_LOOKUP_TABLE", CLEAR_FUNCT_MSG_LOOKUP_TABLE, eId::Channel, 0, 0, only("This IoctlID is only valid for J1850PWM")},
        {"ADD_TO_FUNCT_MSG_LOOKUP_TABLE", ADD_TO_FUNCT_MSG_LOOKUP_TABLE, eId::Channel, 1, 1, only("This IoctlID is only valid for J1850PWM")},
        {"DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE", DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, eId::Channel, 0, 0, only("This IoctlID is only valid for J1850PWM")},
        {"SW_CAN_HS", SW_CAN_HS, eId::Channel, 0, 0, only("This IoctlID is only valid for SingleWire CAN")},
        {"SW_CAN_NS by device", SW_CAN_NS, eId::Device, 0, 0, badChannel},
        {"BECOME_MASTER", BECOME_MASTER, eId::Channel, 1, 0, only("This IoctlID is only valid for GM UART")},
        {"PROTECT_J1939_ADDR", PROTECT_J1939_ADDR, eId::Channel, 1, 0, only("This IoctlID is only valid for J1939")},
        {"REQUEST_CONNECTION", REQUEST_CONNECTION, eId::Channel, 0, 0, only("This IoctlID is only valid for TP 2.0 or TP 1.6")},
        {"TEARDOWN_CONNECTION", TEARDOWN_CONNECTION, eId::Channel, 0, 0, only("This IoctlID is only valid for TP 2.0 or TP 1.6")},
        {"START_REPEAT_MESSAGE on CAN", START_REPEAT_MESSAGE, eId::Channel, 0, 0,
         {ERR_NOT_SUPPORTED, "This IoctlID is only implemented for Honda DiagH, ISO9141 and ISO14230"}},
        {"QUERY_REPEAT_MESSAGE no input", QUERY_REPEAT_MESSAGE, eId::Channel, 0, 1, nul("pInput")},
        {"QUERY_REPEAT_MESSAGE no output", QUERY_REPEAT_MESSAGE, eId::Channel, 1, 0, nul("pOutput")},
        {"STOP_REPEAT_MESSAGE output", STOP_REPEAT_MESSAGE, eId::Channel, 1, 2, mustNull("pOutput")},
        {"STOP_REPEAT_MESSAGE by device", STOP_REPEAT_MESSAGE, eId::Device, 1, 0, badChannel},
    };
    // The buffers are declared inside the loop, so what one row writes cannot reach the next.
    for (const sTableCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Inputs and outputs that fit every row: a one-entry list, a u32, a byte array.
        SCONFIG config{DATA_RATE, 0};
        SCONFIG_LIST configs{1, &config};
        SCONFIG nv{0xC001, 0};
        SCONFIG_LIST nvs{1, &nv};
        SPARAM param{1, 0, 0};
        SPARAM_LIST params{1, &param};
        std::uint32_t word = CAN;
        // One address byte for the calls that take a byte array as input. The output array shares
        // the same storage but offers all 16 bytes.
        unsigned char bytes[16] = {0x33};
        SBYTE_ARRAY array{1, bytes};
        SBYTE_ARRAY outArray{sizeof bytes, bytes};
        std::uint32_t u32 = 0;
        void* in = nullptr;
        void* out = nullptr;
        // The two config calls on a channel and the two on the device take the same list type but
        // accept different parameter ids, so each pair gets a list of its own.
        const bool config1 = c.ioctlId == GET_CONFIG || c.ioctlId == SET_CONFIG;
        const bool nvConfig = c.ioctlId == GET_DEVICE_CONFIG || c.ioctlId == SET_DEVICE_CONFIG;
        // The input has to have the type the IoctlID expects, since the export sees only a void
        // pointer and would read a wrong structure. IoctlIDs without a special shape get a plain
        // u32 holding CAN, which also serves as the protocol for GET_PROTOCOL_INFO.
        if (c.input == 1)
            in = config1 ? static_cast<void*>(&configs) : nvConfig ? static_cast<void*>(&nvs)
               : c.ioctlId == FIVE_BAUD_INIT || c.ioctlId == PROTECT_J1939_ADDR ? static_cast<void*>(&array)
                                                                                 : static_cast<void*>(&word);
        // The bogus pointers are valid addresses of a u32, so a call that wrongly accepts one
        // fails the comparison rather than bringing the process down.
        if (c.input == 2) in = &u32;
        if (c.output == 1)
            out = c.ioctlId == GET_DEVICE_INFO || c.ioctlId == GET_PROTOCOL_INFO ? static_cast<void*>(&params)
                : c.ioctlId == FIVE_BAUD_INIT || c.ioctlId == KX_BT_INFO ? static_cast<void*>(&outArray)
                                                                         : static_cast<void*>(&u32);
        if (c.output == 2) out = &word;
        // 0xBAD is for rows whose IoctlID must be refused before the id is looked up.
        const std::uint32_t id = c.id == eId::Device ? rig.DeviceId() : c.id == eId::Channel ? channel : 0xBAD;
        const sOutcome got = Ioctl(id, c.ioctlId, in, out);
        // An invalid IoctlID with no text in the row means the name inside the message is not
        // fixed, only its ending. The success rows have an empty text as well, but their status
        // sends them to the exact comparison below.
        if (c.expected.status == ERR_INVALID_IOCTL_ID && c.expected.text.empty()) {
            EXPECT_EQ(got.status, ERR_INVALID_IOCTL_ID);
            EXPECT_NE(got.text.find(" unrecognized"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

// Each transport gets a run of its own with a fresh rig and channel, so state left by one cannot
// help the other.
INSTANTIATE_TEST_SUITE_P(Transports, IoctlTable,
                         ::testing::Values(kxsim::eTransportKind::InProcess, kxsim::eTransportKind::System));

// ---- Values the device reports ----------------------------------------------

TEST(IoctlValues, VoltagesRoundToTenthVolt) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards());
    struct sCase {
        std::uint32_t mv, expected;
    };
    // Halves go up: 12349 is below the middle and gives 12300, while 12350 gives 12400. The small
    // values show the same at the bottom, where 49 becomes 0 and 50 becomes 100.
    for (const sCase c : {sCase{12349, 12300}, sCase{12350, 12400}, sCase{12399, 12400}, sCase{12600, 12600}, sCase{49, 0},
                          sCase{50, 100}}) {
        // Both device values get the same level, so one expected number serves both IoctlIDs in
        // the inner loop.
        rig.Device([&](kxsim::cSimDevice& d) {
            d.SetDeviceValue(0x03, c.mv);
            d.SetDeviceValue(0x46, c.mv);
        });
        for (std::uint32_t ioctlId : {static_cast<std::uint32_t>(READ_VBATT), static_cast<std::uint32_t>(READ_V_J1962PIN1)}) {
            // Starts at 1, so the expected 0 for 49 mV has to be written by the call.
            std::uint32_t out = 1;
            ASSERT_EQ(Ioctl(rig.DeviceId(), ioctlId, nullptr, &out), kOk);
            EXPECT_EQ(out, c.expected) << c.mv;
        }
    }
    // The value has all its low digits set, so rounding to hundreds would be seen in the
    // comparison.
    rig.Device([](kxsim::cSimDevice& d) { d.SetDeviceValue(0x29, 0x12345678); });
    std::uint32_t cable = 0;
    ASSERT_EQ(Ioctl(rig.DeviceId(), KX_READ_CABLE_ID, nullptr, &cable), kOk);
    EXPECT_EQ(cable, 0x12345678u);  // raw, unrounded
}

// The text and its zero fit into NumOfBytes or are cut to it; nothing is
// written past it.
TEST(IoctlValues, BluetoothInfoStaysInsideTheBuffer) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards());
    const std::string text = "BT: not fitted";
    struct sCase {
        std::uint32_t room;
        std::string expected;
    };
    // The text has 14 characters and needs 15 bytes with its zero. Room for 15 is therefore an
    // exact fit, 14 keeps 13 characters, and 1 leaves the zero alone, which reads as an empty
    // string.
    for (const sCase& c : {sCase{64, text}, sCase{15, text}, sCase{14, text.substr(0, 13)}, sCase{1, ""}}) {
        unsigned char buffer[80];
        // The filler is not zero, so the string compared below can end at the right place only if
        // the call wrote its own terminator.
        std::memset(buffer, 0xCC, sizeof buffer);
        SBYTE_ARRAY out{c.room, buffer};
        ASSERT_EQ(Ioctl(rig.DeviceId(), KX_BT_INFO, nullptr, &out), kOk);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), c.expected);
        // The size stays the room offered by the caller, even where the text is shorter, so it
        // cannot be used as the length of the text.
        EXPECT_EQ(out.NumOfBytes, c.room);
        // Checks from the first byte past the room to the end of the buffer. A terminator written
        // at index room, the usual slip when text is cut, would show at once.
        for (std::size_t i = c.room; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCC) << "byte " << i << " room " << c.room;
    }
    unsigned char b[4];
    // With no room even the terminating zero does not fit, so a size of 0 is refused instead of
    // being answered with nothing.
    SBYTE_ARRAY empty{0, b};
    EXPECT_EQ(Ioctl(rig.DeviceId(), KX_BT_INFO, nullptr, &empty),
              (sOutcome{ERR_INVALID_IOCTL_VALUE, "SBYTE_ARRAY NumOfByte must be greater than zero"}));
    // A size without a buffer is a null pointer error, although the pointer to the array structure
    // itself is valid.
    SBYTE_ARRAY noBytes{8, nullptr};
    EXPECT_EQ(Ioctl(rig.DeviceId(), KX_BT_INFO, nullptr, &noBytes).status, ERR_NULL_PARAMETER);
}

// The non-volatile slots: written entry by entry, read back, kept by the
// device; an id outside them ends the list where it stands.
TEST(IoctlValues, DeviceConfigUsesTheNonVolatileSlots) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards());
    // 0xC00A is accepted and 0xC00B is not, so the third entry fails. The two before it must be
    // stored and the one after it must not be.
    SCONFIG set[] = {{0xC001, 0x11111111}, {0xC00A, 0xA0A0A0A0}, {0xC00B, 5}, {0xC002, 0x22}};
    SCONFIG_LIST list{4, set};
    EXPECT_EQ(Ioctl(rig.DeviceId(), SET_DEVICE_CONFIG, &list, nullptr).status, ERR_INVALID_IOCTL_PARAM_ID);
    // The third entry starts at 7 so that the 0 read back comes from the device and not from this
    // initializer.
    SCONFIG get[] = {{0xC001, 0}, {0xC00A, 0}, {0xC002, 7}};
    SCONFIG_LIST back{3, get};
    ASSERT_EQ(Ioctl(rig.DeviceId(), GET_DEVICE_CONFIG, &back, nullptr), kOk);
    EXPECT_EQ(get[0].Value, 0x11111111u);
    EXPECT_EQ(get[1].Value, 0xA0A0A0A0u);
    EXPECT_EQ(get[2].Value, 0u);  // after the failing entry: never written
    // An empty list is an error here, not a call that succeeds with nothing to do.
    SCONFIG_LIST none{0, get};
    EXPECT_EQ(Ioctl(rig.DeviceId(), GET_DEVICE_CONFIG, &none, nullptr).status, ERR_FAILED);
}

TEST(IoctlValues, SetConfigKeepsEntriesBeforeAFailingOne) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards());
    const std::uint32_t channel = rig.Connect();
    ASSERT_NE(channel, 0u);
    // SYNC_JUMP_WIDTH appears twice: 20 is accepted and 101 refused. The value read back shows
    // both that the failing entry changed nothing and that the earlier ones were not rolled back.
    SCONFIG set[] = {{SYNC_JUMP_WIDTH, 20}, {BIT_SAMPLE_POINT, 70}, {SYNC_JUMP_WIDTH, 101}};
    SCONFIG_LIST list{3, set};
    EXPECT_EQ(Ioctl(channel, SET_CONFIG, &list, nullptr).status, ERR_INVALID_IOCTL_VALUE);
    SCONFIG get[] = {{SYNC_JUMP_WIDTH, 0}, {BIT_SAMPLE_POINT, 0}};
    SCONFIG_LIST back{2, get};
    ASSERT_EQ(Ioctl(channel, GET_CONFIG, &back, nullptr), kOk);
    // 20 and not 101 or a default: the first entry stayed in force after the list failed.
    EXPECT_EQ(get[0].Value, 20u);
    EXPECT_EQ(get[1].Value, 70u);
}

// ---- Programming voltage ------------------------------------------------------

// Board 1 of type 7 (a ground switch on 15) and board 2 of type 1 (ground
// switches on 1, 9 and 15, a voltage source on 12).
TEST(ProgrammingVoltage, OnOffAndRefusals) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards(1));
    const std::uint32_t dev = rig.DeviceId();
    // Same form as Ioctl above: the error text is taken only on failure and right after the call,
    // so results compare directly with kOk or with an expected refusal.
    const auto set = [&](std::uint32_t pin, std::uint32_t v) {
        const std::int32_t status = PassThruSetProgrammingVoltage(dev, pin, v);
        return sOutcome{status, status == STATUS_NOERROR ? std::string() : LastErrorText()};
    };
    // Reads back what the device reports, not what was asked for. It starts at 1 so that a reading
    // of 0 has to be written by the call.
    const auto prog = [&] {
        std::uint32_t v = 1;
        EXPECT_EQ(Ioctl(dev, READ_PROG_VOLTAGE, nullptr, &v), kOk);
        return v;
    };
    EXPECT_EQ(set(12, VOLTAGE_OFF), kOk);  // nothing on it: nothing sent
    EXPECT_EQ(set(13, 12000), (sOutcome{ERR_PIN_INVALID, "Pin 13 cannot set a programmable voltage"}));
    // 99 is outside the voltage range as well, yet the pin error is the one reported. A caller
    // with two wrong arguments hears about the pin.
    EXPECT_EQ(set(13, 99), (sOutcome{ERR_PIN_INVALID, "Pin 13 cannot set a programmable voltage"}));  // pin first
    EXPECT_EQ(set(0, 12000), (sOutcome{ERR_PIN_INVALID, "Pin 0 cannot set a programmable voltage"}));
    // The limits belong to the range: 4999 and 20001 mV are refused here, and 20000 and 5000 are
    // accepted further down. The message gives the rejected value in volts with six decimals.
    EXPECT_EQ(set(12, 4999), (sOutcome{ERR_FAILED, "Specified voltage 4.999000 wasn't between 5.000 V and 20.000 V"}));
    EXPECT_EQ(set(12, 20001), (sOutcome{ERR_FAILED, "Specified voltage 20.001000 wasn't between 5.000 V and 20.000 V"}));
    // None of the refused calls may have left a level on the source.
    EXPECT_EQ(prog(), 0u);
    EXPECT_EQ(set(12, 20000), kOk);
    EXPECT_EQ(prog(), 20000u);
    // Changing the level does not need VOLTAGE_OFF first, as long as the pin is the same.
    EXPECT_EQ(set(12, 5000), kOk);  // a new level on the same pin
    EXPECT_EQ(prog(), 5000u);
    // Pin 12 has a voltage source but no ground switch on either board, so this is refused for the
    // pin itself, and the 5 V stay on.
    EXPECT_EQ(set(12, SHORT_TO_GROUND), (sOutcome{ERR_PIN_INVALID, "Pin 12 cannot be shorted to ground"}));
    // Ground and voltage are separate: pin 1 can be grounded while pin 12 still carries its level.
    EXPECT_EQ(set(1, SHORT_TO_GROUND), kOk);
    // Only one pin can be grounded at a time. The text names the pin that holds the ground, and
    // the status depends on the pin asked for: pin 9 gives ERR_VOLTAGE_IN_USE, pin 15 gives
    // ERR_FAILED with the same words.
    EXPECT_EQ(set(9, SHORT_TO_GROUND),
              (sOutcome{ERR_VOLTAGE_IN_USE, "Ground is currently in use on j1962 pin 1"}));  // pin 9 involved
    EXPECT_EQ(set(15, SHORT_TO_GROUND), (sOutcome{ERR_FAILED, "Ground is currently in use on j1962 pin 1"}));
    // VOLTAGE_OFF also lifts a ground, so one call releases whatever the pin holds.
    EXPECT_EQ(set(1, VOLTAGE_OFF), kOk);
    EXPECT_EQ(set(12, VOLTAGE_OFF), kOk);
    EXPECT_EQ(prog(), 0u);
    // Looks at the simulated device itself: a pin left connected there would not show in the
    // voltage reading.
    rig.Device([](kxsim::cSimDevice& d) { EXPECT_TRUE(d.Pins().All().empty()); });
}

// Pins held by channels: a CAN channel on 6/14 and the second CAN on 3/11.
TEST(ProgrammingVoltage, PinsInUse) {
    kxsim::sDeviceConfig config = Boards();
    // The type is set before the copy and then changed on the copy alone, so board 1 brings the
    // voltage sources and board 2 the ground switches. Pin 9 is the one that both can drive, from
    // different boards.
    config.boards[0].type = 4;  // voltage sources on 6, 9, 12, 14; no ground switch
    config.boards[1] = config.boards[0];
    config.boards[1].type = 1;  // ground switches on 1, 9, 15
    cChannelRig rig(kxsim::eTransportKind::InProcess, config);
    const std::uint32_t dev = rig.DeviceId();
    // The channel stays open for the whole test and holds 6 and 14.
    ASSERT_NE(rig.Connect(), 0u);  // CAN on 6/14
    const auto set = [&](std::uint32_t pin, std::uint32_t v) {
        const std::int32_t status = PassThruSetProgrammingVoltage(dev, pin, v);
        return sOutcome{status, status == STATUS_NOERROR ? std::string() : LastErrorText()};
    };
    // Board 1 has a source on pin 6, so the refusal comes from the CAN channel and not from
    // missing hardware. The status is still ERR_PIN_INVALID; only the text tells the two reasons
    // apart.
    EXPECT_EQ(set(6, 12000), (sOutcome{ERR_PIN_INVALID, "Pin 6 is in use, cannot enable programming voltage"}));
    EXPECT_EQ(set(9, 12000), kOk);
    // Pin 12 is free and has a source, but there is one programming voltage for the device and pin
    // 9 holds it.
    EXPECT_EQ(set(12, 12000), (sOutcome{ERR_FAILED, "Voltage is currently in use on pin 9"}));
    // A pin carries either a voltage or a ground. The status differs by direction: grounding a pin
    // with voltage is ERR_PIN_IN_USE, while putting a voltage on a grounded pin, three calls
    // later, is ERR_PIN_INVALID.
    EXPECT_EQ(set(9, SHORT_TO_GROUND), (sOutcome{ERR_PIN_IN_USE, "Pin 9 is in use, cannot be shorted to ground"}));
    // The release frees the pin for the other use at once, which the next call relies on.
    EXPECT_EQ(set(9, VOLTAGE_OFF), kOk);
    EXPECT_EQ(set(9, SHORT_TO_GROUND), kOk);
    EXPECT_EQ(set(9, 12000), (sOutcome{ERR_PIN_INVALID, "Pin 9 is in use, cannot enable programming voltage"}));
    EXPECT_EQ(set(9, VOLTAGE_OFF), kOk);
}

TEST(ProgrammingVoltage, CommandOrder) {
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards(1));
    std::vector<std::string> seen;
    rig.Device([&](kxsim::cSimDevice& d) {
        // Keeps only what the host sends, so replies from the device do not shift the positions
        // that are compared below. The sink holds a reference to seen, which is destroyed before
        // the rig, so it is taken off again after the last call.
        d.SetTraceSink([&seen](const kxsim::sTraceEvent& e) {
            if (e.kind == kxsim::eTraceKind::FromHost) seen.push_back(kxsim::FormatTrace(e));
        });
    });
    ASSERT_EQ(PassThruSetProgrammingVoltage(rig.DeviceId(), 12, 14000), STATUS_NOERROR) << LastErrorText();
    ASSERT_EQ(PassThruSetProgrammingVoltage(rig.DeviceId(), 12, VOLTAGE_OFF), STATUS_NOERROR) << LastErrorText();
    ASSERT_EQ(PassThruSetProgrammingVoltage(rig.DeviceId(), 15, SHORT_TO_GROUND), STATUS_NOERROR) << LastErrorText();
    rig.Device([](kxsim::cSimDevice& d) { d.SetTraceSink(nullptr); });
    // The level is set before the pin is connected, and the pin is disconnected before the level
    // drops to 0, so pin 12 is not joined to a source that is still changing. The voltage value
    // goes to board 1 while the pin commands go to board 2, which has the source on 12. Both
    // boards can ground pin 15, and board 1 is the one chosen.
    const char* expected[] = {
        "cSetValue b=00:board-PC r=$00 -> b=01:board-1 r=$00",    // 14000 mV
        "cSetPin b=00:board-PC r=$00 -> b=02:board-2 r=$80",      // connect 12
        "cSetPin b=00:board-PC r=$00 -> b=02:board-2 r=$80",      // disconnect 12
        "cSetValue b=00:board-PC r=$00 -> b=01:board-1 r=$00",    // 0
        "cSetPin b=00:board-PC r=$00 -> b=01:board-1 r=$81",      // the first ground switch on 15
    };
    // The count is checked first because the loop indexes expected by the length of seen, and one
    // extra command would read past its end.
    ASSERT_EQ(seen.size(), std::size(expected));
    // Only the part that names command and addresses is compared, so other details of the trace
    // line may vary.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NE(seen[i].find(expected[i]), std::string::npos) << seen[i];
}

}  // namespace

namespace {

// The detail lines the handlers write while the log is on.
TEST(IoctlLog, DetailLines) {
    // The captured log is one object for the whole process, so it may hold lines from earlier
    // tests.
    kxtest::cCapturedLog& log = kxtest::cCapturedLog::Get();
    cChannelRig rig(kxsim::eTransportKind::InProcess, Boards(1));
    // These are the readings behind two of the expected lines: 12350 mV is logged after rounding
    // as 12.4 V, and 42 as 0042.
    rig.Device([](kxsim::cSimDevice& d) {
        d.SetDeviceValue(0x03, 12350);
        d.SetDeviceValue(0x39, 42);
    });
    // Cleared after the rig is up, so lines from opening the device cannot satisfy the checks.
    log.Reset();
    std::uint32_t out = 0;
    ASSERT_EQ(Ioctl(rig.DeviceId(), READ_VBATT, nullptr, &out), kOk);
    ASSERT_EQ(Ioctl(rig.DeviceId(), KX_BT_FIRMREV, nullptr, &out), kOk);
    ASSERT_EQ(Ioctl(rig.DeviceId(), KX_READ_TIMESTAMP, nullptr, &out), kOk);
    // One count and one pin query, because their lines end differently: a number supported for the
    // first, the pin for the second. Pins(12) is bit 11 of the high half, the 08000000 in the
    // expected line.
    SPARAM params[] = {{6, 0, 0}, {0x18, Pins(12), 0}};
    SPARAM_LIST list{2, params};
    ASSERT_EQ(Ioctl(rig.DeviceId(), GET_DEVICE_INFO, nullptr, &list), kOk);
    std::uint32_t protocol = CAN;
    SPARAM rate{7, 500000, 0};
    SPARAM_LIST rates{1, &rate};
    ASSERT_EQ(Ioctl(rig.DeviceId(), GET_PROTOCOL_INFO, &protocol, &rates), kOk);
    ASSERT_EQ(PassThruSetProgrammingVoltage(rig.DeviceId(), 12, 12000), STATUS_NOERROR) << LastErrorText();
    // 0xC003 is 49155, the decimal number that the log puts before the slot's name.
    SCONFIG nv{0xC003, 0x1234};
    SCONFIG_LIST nvs{1, &nv};
    ASSERT_EQ(Ioctl(rig.DeviceId(), SET_DEVICE_CONFIG, &nvs, nullptr), kOk);
    // Entries are numbered from 1 within their list, ids are decimal and values are eight hex
    // digits, so 500000 baud appears as 0007a120.
    for (const char* line : {
             "   Battery Voltage 12.400000 V",
             "   Bluetooth Firmware Rev 0042",
             "   [1/2] 6:CAN_SUPPORTED = {00000201, true} '2 supported'",
             "   [2/2] 24:PGM_VOLTAGE_J1962 = {08000000, true} 'is supported on pin 12'",
             "   For ProtocolID 5:CAN",
             "   [1/1] 7:DESIRED_DATA_RATE = {0007a120, true} '500000 baud is supported'",
             "   12.000 V on j1962 pin 12",
             "   [1/1] 49155:NON_VOLATILE_STORE_3 = 00001234 '00001234'",
         })
        EXPECT_TRUE(log.Has(line)) << line << "\n" << log.Text();
    // The timestamp differs from run to run, so only the label in front of it can be checked.
    EXPECT_TRUE(log.Contains("   Timestamp: ")) << log.Text();
    // Takes the 12 V off pin 12 again, after the log has been checked, so that the device closes
    // with nothing switched on.
    EXPECT_EQ(PassThruSetProgrammingVoltage(rig.DeviceId(), 12, VOLTAGE_OFF), STATUS_NOERROR);
}

}  // namespace
