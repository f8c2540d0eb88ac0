// The value printers and name tables of the debug log.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diag/names.h"
#include "j2534.h"

using namespace kx::names;

namespace {

// Runs the debug log's printers over tables of values and expected texts. Most tests hand a
// printer and its cases to ExpectAll, which compares each result in full; ConfigValueText takes
// two arguments and so has a loop of its own. The cases sit mainly on the edges of the named
// ranges, where a wrong limit would choose the wrong placeholder. The last test walks whole ranges
// and looks only for placeholders, which finds gaps that the picked cases miss.
struct Case {
    std::uint32_t value;
    const wchar_t* expected;
};

// Every case of a table through one printer; a failure names the value.
void ExpectAll(std::wstring (*printer)(std::uint32_t), const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(printer(c.value), c.expected) << "value 0x" << std::hex << c.value;
}

}  // namespace

TEST(Names, ProtocolID) {
    // Each text is the value in decimal, a colon and a name. Without a name, the value's range
    // picks the placeholder: 0x0B to 0x7FFF gives ?SAE?, 0x8000 to 0xFFFF ?J2534-2?, and 0x10000
    // upwards ?vendor?. Named values come first, so 0x10000002 still prints its name.
    ExpectAll(PrintProtocolID, {
        {0, L"0:?protocol?"}, {1, L"1:J1850VPW"}, {6, L"6:ISO15765"}, {0x0A, L"10:SCI_B_TRANS"},
        {0x0B, L"11:?SAE?"}, {0x20, L"32:?SAE?"}, {0x7FFF, L"32767:?SAE?"},
        {0x8000, L"32768:J1850VPW_PS"}, {0x800E, L"32782:TP2_0_PS"}, {0x8011, L"32785:TP1_6_PS"},
        {0x8012, L"32786:?J2534-2?"}, {0xFFFF, L"65535:?J2534-2?"}, {0x10000, L"65536:?vendor?"},
        {0x10000002, L"268435458:KX_CEC1_PS"}, {0x10000003, L"268435459:KX_KW82_PS"},
        {0xFFFFFFFF, L"4294967295:?vendor?"},
    });
}

TEST(Names, IoctlID) {
    // 6 is a hole between named values and gets the table's own ?ioctl?, whereas 0x0F, past the
    // last low name, gets ?SAE?. The vendor names have holes too, such as 0x10101.
    ExpectAll(PrintIoctlID, {
        {0, L"0:?ioctl?"}, {1, L"1:GET_CONFIG"}, {5, L"5:FAST_INIT"}, {6, L"6:?ioctl?"},
        {7, L"7:CLEAR_TX_BUFFER"}, {0x0D, L"13:DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE"}, {0x0E, L"14:READ_PROG_VOLTAGE"},
        {0x0F, L"15:?SAE?"}, {0x7FFF, L"32767:?SAE?"}, {0x8000, L"32768:SW_CAN_HS"},
        {0x800E, L"32782:READ_V_J1962PIN1"}, {0x800F, L"32783:?J2534-2?"}, {0xFFFF, L"65535:?J2534-2?"},
        {0x10000, L"65536:READ_CH1_VOLTAGE"}, {0x10003, L"65539:READ_CH4_VOLTAGE"},
        {0x10005, L"65541:READ_CH6_VOLTAGE"}, {0x10006, L"65542:?vendor?"}, {0x10010, L"65552:READ_ANALOG_CH1"},
        {0x10015, L"65557:READ_ANALOG_CH6"}, {0x10100, L"65792:KX_READ_TIMESTAMP"}, {0x10101, L"65793:?vendor?"},
        {0x10105, L"65797:KX_READ_BROWNOUT"}, {0x10106, L"65798:?vendor?"}, {0x10108, L"65800:KX_BT_INFO"},
        {0x20000000, L"536870912:KX_IOCTL_VVSTATS"}, {0x20000002, L"536870914:KX_WRITE_DIO"},
    });
}

TEST(Names, FilterTypeAndRepeatCondition) {
    ExpectAll(PrintFilterType, {
        {0, L"0:?filter?"}, {1, L"1:PASS_FILTER"}, {2, L"2:BLOCK_FILTER"}, {3, L"3:FLOW_CONTROL_FILTER"},
        {4, L"4:?SAE?"}, {0x7FFF, L"32767:?SAE?"}, {0x8000, L"32768:?J2534-2?"}, {0xFFFF, L"65535:?J2534-2?"},
        {0x10000, L"65536:?vendor?"}, {0x10000005, L"268435461:PASS_FILTER_WITH_TRIGGER"},
        {0x10000006, L"268435462:BLOCK_FILTER_WITH_TRIGGER"},
    });
    // These conditions have no ranges, so an unknown value gets the one placeholder.
    ExpectAll(PrintRepeatCondition, {
        {0, L"0:REPEAT_MESSAGE_UNTIL_MATCH"}, {1, L"1:REPEAT_MESSAGE_WHILE_MATCH"}, {2, L"2:?condition?"},
    });
}

TEST(Names, ConfigParam) {
    // The placeholder depends on where the hole lies. 2, 6, 8, 0x0B and 0x0D give ?config?, but
    // 0x26 and 0x28 give ?SAE?, although names resume at 0x29.
    ExpectAll(PrintConfigParam, {
        {0, L"0:?config?"}, {1, L"1:DATA_RATE"}, {2, L"2:?config?"}, {6, L"6:?config?"}, {8, L"8:?config?"},
        {0x0B, L"11:?config?"}, {0x0D, L"13:?config?"}, {0x1F, L"31:ISO15765_STMIN"},
        {0x25, L"37:ISO15765_WFT_MAX"}, {0x26, L"38:?SAE?"}, {0x28, L"40:?SAE?"}, {0x29, L"41:W4_MAX"},
        {0x30, L"48:N_CS_MIN"}, {0x31, L"49:?SAE?"}, {0x7FFF, L"32767:?SAE?"},
        {0x8000, L"32768:CAN_MIXED_FORMAT"}, {0x8002, L"32770:?J2534-2?"}, {0x8031, L"32817:UEB_T9_MIN"},
        {0x804F, L"32847:TP2_0_RXIDPASSIVE"}, {0xC000, L"49152:?J2534-2?"},
        {0xC001, L"49153:NON_VOLATILE_STORE_1"}, {0xC00A, L"49162:NON_VOLATILE_STORE_10"},
        {0xC00B, L"49163:?J2534-2?"}, {0x10000, L"65536:?vendor?"}, {0x10008, L"65544:KX_PULLUP_VALUE"},
        {0x10000001, L"268435457:KX_ISO15765_PAD_BYTE"}, {0x10000008, L"268435464:KX_ISO_INIT_BAUD"},
    });
}

TEST(Names, DeviceAndProtocolInfoParams) {
    ExpectAll(PrintDeviceInfoParam, {
        {0, L"0:?param?"}, {1, L"1:SERIAL_NUMBER"}, {0x25, L"37:HONDA_DIAGH_PS_J1962"},
        {0x26, L"38:J1939_PS_J1962"}, {73, L"73:PART_NUMBER"}, {74, L"74:?SAE?"}, {79, L"79:?SAE?"},
        {80, L"80:TP1_6_SUPPORTED"}, {82, L"82:TP1_6_PS_J1962"}, {83, L"83:?SAE?"}, {256, L"256:CONNECT_MEDIA"},
        {259, L"259:KW82_PS_J1962"}, {260, L"260:?SAE?"}, {0x7FFF, L"32767:?SAE?"},
        {0x8000, L"32768:?J2534-2?"}, {0xFFFF, L"65535:?J2534-2?"}, {0x10000, L"65536:?vendor?"},
    });
    // Shares its placeholders with the device table but ends its names at 27. 28 and 0x25 still
    // give ?param?, and ?SAE? starts at 0x26.
    ExpectAll(PrintProtocolInfoParam, {
        {0, L"0:?param?"}, {1, L"1:MAX_RX_BUFFER_SIZE"}, {27, L"27:TIMESTAMP_RESOLUTION"}, {28, L"28:?param?"},
        {0x25, L"37:?param?"}, {0x26, L"38:?SAE?"}, {0x8000, L"32768:?J2534-2?"}, {0x10000, L"65536:?vendor?"},
    });
}

TEST(Names, BitNames) {
    // These printers take a mask with one bit set, not a bit number, and return the name without a
    // number in front. Unknown bits are named by range as well: 0x2000 and 0x8000 give ?SAE?,
    // 0x10000 and 0x800000 ?J2534-2?, and 0x1000000 ?vendor?.
    ExpectAll(ConnectFlagBitName, {
        {0x1, L"?cflag?"}, {0x80, L"?cflag?"}, {0x100, L"CAN_29BIT_ID"}, {0x200, L"CHECKSUM_DISABLED"},
        {0x400, L"?cflag?"}, {0x800, L"CAN_ID_BOTH"}, {0x1000, L"ISO9141_K_LINE_ONLY"}, {0x2000, L"?SAE?"},
        {0x8000, L"?SAE?"}, {0x10000, L"?J2534-2?"}, {0x800000, L"?J2534-2?"}, {0x1000000, L"?vendor?"},
        {0x10000000, L"KX_SNIFF_MODE"}, {0x80000000, L"?vendor?"},
    });
    // Some bits mean different things on different protocols. The printer gets no protocol, so
    // 0x10000 and 0x20000 list both names.
    ExpectAll(RxStatusBitName, {
        {0x1, L"TX_MSG_TYPE"}, {0x2, L"START_OF_MESSAGE"}, {0x4, L"RX_BREAK"}, {0x8, L"TX_INDICATION"},
        {0x10, L"ISO15765_PADDING_ERROR"}, {0x20, L"?SAE?"}, {0x80, L"ISO15765_ADDR_TYPE"},
        {0x100, L"CAN_29BIT_ID"}, {0x8000, L"?SAE?"}, {0x10000, L"SW_CAN_HV_RX or ADDRESS_CLAIMED"},
        {0x20000, L"SW_CAN_HS_RX or ADDRESS_LOST"}, {0x40000, L"SW_CAN_NS_RX"}, {0x80000, L"?J2534-2?"},
        {0x800000, L"?J2534-2?"}, {0x1000000, L"?vendor?"}, {0x80000000, L"?vendor?"},
    });
    ExpectAll(TxFlagBitName, {
        {0x1, L"?SAE?"}, {0x40, L"ISO15765_FRAME_PAD"}, {0x80, L"ISO15765_ADDR_TYPE"}, {0x100, L"CAN_29BIT_ID"},
        {0x200, L"WAIT_P3_MIN_ONLY"}, {0x400, L"SW_CAN_HV_TX"}, {0x8000, L"?SAE?"},
        {0x10000, L"TP2_0_BROADCAST_MSG or J1708 Priority"}, {0x20000, L"J1708 Priority"},
        {0x80000, L"J1708 Priority"}, {0x100000, L"?J2534-2?"}, {0x200000, L"?J2534-2?"}, {0x400000, L"SCI_MODE"},
        {0x800000, L"SCI_TX_VOLTAGE"}, {0x1000000, L"?vendor?"}, {0x80000000, L"?vendor?"},
    });
}

TEST(Names, BitLists) {
    // The lists run from the lowest bit up and put the bit number before each name: 0x900 is 0x100
    // + 0x800, hence bits 8 and 11. Unknown bits stay in the list with their placeholder, so no
    // set bit goes missing from the log.
    ExpectAll(PrintConnectFlags, {
        {0, L"{no ConnectFlags}"}, {0x900, L"{8:CAN_29BIT_ID, 11:CAN_ID_BOTH}"},
        {0x10000001, L"{0:?cflag?, 28:KX_SNIFF_MODE}"},
    });
    ExpectAll(PrintRxStatus, {
        {0, L"{no RxStatus}"}, {0x9, L"{0:TX_MSG_TYPE, 3:TX_INDICATION}"}, {0x80000000, L"{31:?vendor?}"},
    });
    ExpectAll(PrintTxFlags, {{0, L"{no TxFlags}"}, {0x40, L"{6:ISO15765_FRAME_PAD}"}});
}

TEST(Names, ConfigValueText) {
    struct ValueCase {
        std::uint32_t parameter;
        std::uint32_t value;
        const wchar_t* expected;
    };
    // The parameter decides how the value reads. P1_MAX counts half milliseconds, so 5 is 2.5 ms,
    // and 0xFFFFFFFF must give 2147483647.5 without overflow; W0_MIN counts whole ones. Pins take
    // a byte each: 0x060E is pin 6 and pin 14, and a zero low byte leaves one pin. Node addresses
    // print as two hex digits, identifiers as eight. Parameters without a format of their own get
    // "no description".
    const ValueCase cases[] = {
        {DATA_RATE, 500000, L"500000 baud"},
        {LOOPBACK, 0, L"Loopback OFF"}, {LOOPBACK, 2, L"Loopback ON"},
        {NODE_ADDRESS, 0x0A, L"0a"}, {NODE_ADDRESS, 0xF1, L"f1"},
        {NETWORK_LINE, 2, L"2:BUS_MINUS"}, {NETWORK_LINE, 3, L"3:?nodeaddr?"},
        {P1_MAX, 5, L"2.5 ms"}, {P4_MIN, 4, L"2 ms"}, {P2_MAX, 0, L"0 ms"},
        {P3_MIN, 0xFFFFFFFF, L"2147483647.5 ms"},
        {W0_MIN, 300, L"300 ms"}, {W3_MAX, 20, L"20 ms"}, {TWUP, 50, L"50 ms"}, {T3_MAX, 7, L"7 ms"},
        {N_CS_MIN, 1, L"1 ms"}, {UEB_T7_MAX, 9, L"9 ms"}, {TP2_0_T3, 3, L"3 ms"},
        {J1939_BRDCST_MIN_DELAY, 50, L"50 ms"},
        {BIT_SAMPLE_POINT, 80, L"80%"}, {SYNC_JUMP_WIDTH, 15, L"15%"},
        {PARITY, 1, L"1:ODD_PARITY"}, {PARITY, 3, L"3:?parity?"},
        {ISO15765_STMIN, 0xF3, L"0.3 ms"}, {ISO15765_STMIN, 0x80, L"Reserved value"},
        {STMIN_TX, 0xFFFF, L"use the value reported by the vehicle"}, {STMIN_TX, 0x7F, L"127 ms"},
        {BS_TX, 0xFFFF, L"use the value reported by the vehicle"}, {BS_TX, 8, L"8"},
        {DATA_BITS, 1, L"1:7 data bits"}, {DATA_BITS, 2, L"2:?data bits?"},
        {FIVE_BAUD_MOD, 3, L"3:Initialization as defined in ISO 9141"}, {FIVE_BAUD_MOD, 4, L"4:?fivebaudmod?"},
        {CAN_MIXED_FORMAT, 2, L"2:CAN_MIXED_FORMAT_ALL_FRAMES"}, {CAN_MIXED_FORMAT, 3, L"3:?mixedformat?"},
        {J1962_PINS, 0, L"pins not assigned"}, {J1962_PINS, 0x060E, L"pin 6 / pin 14"},
        {J1939_PINS, 0x0300, L"pin 3"}, {J1708_PINS, 0x0102, L"pin 1 / pin 2"},
        {SW_CAN_SPEEDCHANGE_ENABLE, 0, L"0:DISBLE_SPDCHANGE"}, {SW_CAN_SPEEDCHANGE_ENABLE, 2, L"2:?speedchange?"},
        {SW_CAN_RES_SWITCH, 2, L"2:AUTO_RESISTOR"}, {SW_CAN_RES_SWITCH, 3, L"3:?resistor?"},
        {ISO15765_PAD_VALUE, 0xCC, L"204"}, {TP2_0_MNTB, 2, L"2"}, {KX_ISO15765_PAD_BYTE, 0x55, L"85"},
        {TP2_0_IDENTIFIER, 0x200, L"00000200"}, {NON_VOLATILE_STORE_10, 0xDEADBEEF, L"deadbeef"},
        {ACTIVE_CHANNELS, 1, L"no description"}, {KX_RETRY_MAX, 3, L"no description"}, {0, 0, L"no description"},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(ConfigValueText(c.parameter, c.value), c.expected)
            << PrintConfigParam(c.parameter) << " = " << c.value;
}

TEST(Names, StminText) {
    // Up to 0x7F the value is in milliseconds. 0xF1 to 0xF9 are tenths, so 0xF3 is 0.3 ms. Other
    // byte values are reserved, and 0x100 no longer fits a byte, so it gets the placeholder.
    ExpectAll(StminText, {
        {0, L"0 ms"}, {0x7F, L"127 ms"}, {0x80, L"Reserved value"}, {0xF0, L"Reserved value"},
        {0xF1, L"0.1 ms"}, {0xF3, L"0.3 ms"}, {0xF9, L"0.9 ms"}, {0xFA, L"Reserved value"},
        {0xFF, L"Reserved value"}, {0x100, L"?stmin?"},
    });
}

TEST(Names, VoltageAndPin) {
    // Millivolts from 5000 to 20000, both included, print as volts with three decimals: 12345 is
    // 12.345 V. The two highest 32-bit values have names of their own, and 0xFFFFFFFD just below
    // them is an ordinary unknown value.
    ExpectAll(VoltageText, {
        {0, L"0:?voltage?"}, {4999, L"4999:?voltage?"}, {5000, L"5.000 V"}, {12345, L"12.345 V"},
        {20000, L"20.000 V"}, {20001, L"20001:?voltage?"}, {0xFFFFFFFE, L"SHORT_TO_GROUND"},
        {0xFFFFFFFF, L"VOLTAGE_OFF"}, {0xFFFFFFFD, L"4294967293:?voltage?"},
    });
    // 0 is not a connector pin and has its own text; 1 to 16 are pins, and 17 is the first number
    // past them.
    ExpectAll(PinText, {
        {0, L"auxilary output"}, {1, L"j1962 pin 1"}, {16, L"j1962 pin 16"}, {17, L"17:?pin?"},
    });
}

TEST(Names, StatusIsUnchanged) {
    EXPECT_EQ(PrintStatus(ERR_INVALID_DEVICE_ID), L"26:ERR_INVALID_DEVICE_ID");
    EXPECT_EQ(PrintStatus(27), L"27:?J2534-1?");
}

TEST(Names, ContiguousTablesHaveNoGaps) {
    struct Span {
        std::wstring (*printer)(std::uint32_t);
        std::uint32_t first;
        std::uint32_t last;
    };
    // Both ends of each range are included. A name added at the edge of a block needs its range
    // widened here to be covered.
    const Span spans[] = {
        {PrintProtocolID, 1, 0x0A},       {PrintProtocolID, 0x8000, 0x8011}, {PrintIoctlID, 1, 5},
        {PrintIoctlID, 7, 0x0E},          {PrintIoctlID, 0x8000, 0x800E},    {PrintDeviceInfoParam, 1, 73},
        {PrintProtocolInfoParam, 1, 27},  {PrintConfigParam, 0x0E, 0x25},    {PrintConfigParam, 0x29, 0x30},
        {PrintConfigParam, 0x8020, 0x8031}, {PrintConfigParam, 0x803D, 0x804F},
    };
    // Each placeholder contains a question mark, so a text without one means that a name was
    // found. Whether it is the right name is left to the tables above. The inner loop ends only
    // because no range reaches 0xFFFFFFFF, where v would wrap to 0.
    for (const Span& s : spans)
        for (std::uint32_t v = s.first; v <= s.last; ++v)
            EXPECT_EQ(s.printer(v).find(L'?'), std::wstring::npos) << s.printer(v);
}
