// The ProtocolID lists of PassThruConnect and the protocol resource table.
#include <gtest/gtest.h>

#include "j2534.h"
#include "session/protocol_table.h"

using namespace kx;

// Checks the lookups by ProtocolID: which ids PassThruConnect accepts, which belong to J2534-1,
// and whether the resource table has a row for them. Acceptance and a row are separate answers,
// since J1850PWM is accepted but has no row, so a caller has to test the optional that
// FindProtocolRow returns. The second test checks what a row holds and how the flags change its
// pins.
TEST(ProtocolTable, AcceptedListsAndRows) {
    struct Case {
        std::uint32_t protocolId;
        bool accepted, j2534_1, hasRow;
    };
    const Case cases[] = {
        {J1850VPW, true, true, true},        {J1850PWM, true, true, false},       {ISO9141, true, true, true},
        {ISO14230, true, true, true},        {CAN, true, true, true},             {ISO15765, true, true, true},
        {SCI_A_ENGINE, true, true, false},   {SCI_B_TRANS, true, true, false},    {0, false, false, false},
        {0x0B, false, false, false},         {J1850VPW_PS, true, false, true},    {J1850PWM_PS, true, false, false},
        {CAN_PS, true, false, true},         {ISO15765_PS, true, false, true},    {J2610_PS, false, false, false},
        {SW_ISO15765_PS, true, false, false}, {SW_CAN_PS, true, false, false},    {GM_UART_PS, true, false, true},
        {UART_ECHO_BYTE_PS, true, false, false}, {HONDA_DIAGH_PS, false, false, false},
        {J1939_PS, true, false, true},       {J1708_PS, true, false, true},       {TP2_0_PS, false, false, false},
        {KX_CEC1_PS, true, false, true},     {KX_KW82_PS, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocolId);
        EXPECT_EQ(IsAcceptedProtocolId(c.protocolId), c.accepted);
        EXPECT_EQ(IsJ2534_1ProtocolId(c.protocolId), c.j2534_1);
        EXPECT_EQ(FindProtocolRow(c.protocolId, 0).has_value(), c.hasRow);
    }
    // Twelve of the cases above have a row, and the next test uses ISO14230_PS as well. The size
    // check also catches a row added or dropped for an id that no case lists.
    EXPECT_EQ(ProtocolTable().size(), 14u);
}

TEST(ProtocolTable, RowsGiveDefaultPinsEngineAndClass) {
    struct Case {
        std::uint32_t protocolId, flags, pinA, pinB;
        eEngineFamily family;
        eChannelClass channelClass;
    };
    // Pins 0 and 0 mark a row whose pins are chosen later, and PinSelected() needs both to be
    // zero: ISO 9141 with K-line only is 7 and 0 and still has fixed pins. On the pin-selected
    // ISO14230_PS the flag changes nothing, as there is no L line pin to drop.
    const Case cases[] = {
        {J1850VPW, 0, 2, 0, eEngineFamily::J1850Vpw, eChannelClass::J1850VPW},
        {CAN, 0, 6, 14, eEngineFamily::Can, eChannelClass::HSCAN},
        {CAN_PS, 0, 0, 0, eEngineFamily::Can, eChannelClass::HSCAN},
        {ISO15765, 0, 6, 14, eEngineFamily::Iso15765, eChannelClass::HSISO15765},
        {J1939_PS, 0, 0, 0, eEngineFamily::J1939, eChannelClass::J1939},
        {J1708_PS, 0, 0, 0, eEngineFamily::J1708, eChannelClass::J1708},
        {ISO9141, 0, 7, 15, eEngineFamily::Iso9141, eChannelClass::ISO9141},
        // K-line only: no L line.
        {ISO9141, ISO9141_K_LINE_ONLY, 7, 0, eEngineFamily::Iso9141, eChannelClass::ISO9141},
        {ISO14230, ISO9141_K_LINE_ONLY, 7, 0, eEngineFamily::Iso14230, eChannelClass::ISO14230},
        {ISO14230_PS, ISO9141_K_LINE_ONLY, 0, 0, eEngineFamily::Iso14230, eChannelClass::ISO14230},
        // The flag means nothing to other protocols.
        {CAN, ISO9141_K_LINE_ONLY, 6, 14, eEngineFamily::Can, eChannelClass::HSCAN},
        {GM_UART_PS, 0, 0, 0, eEngineFamily::GmUart, eChannelClass::GMUart},
        {KX_CEC1_PS, 0, 0, 0, eEngineFamily::Cec1, eChannelClass::Cec1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocolId);
        const auto row = FindProtocolRow(c.protocolId, c.flags);
        // Stops the test here, because the optional is dereferenced below.
        ASSERT_TRUE(row);
        EXPECT_EQ(row->pinA, c.pinA);
        EXPECT_EQ(row->pinB, c.pinB);
        EXPECT_EQ(row->PinSelected(), c.pinA == 0 && c.pinB == 0);
        EXPECT_EQ(EngineFamilyOf(row->engine), c.family);
        EXPECT_EQ(row->channelClass, c.channelClass);
    }
}
