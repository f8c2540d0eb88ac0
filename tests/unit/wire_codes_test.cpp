// Code tables of the device protocol, device addresses and their printers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "j2534.h"
#include "session/board_info.h"
#include "session/cVexaAddress.h"
#include "session/vexa_codes.h"

using namespace kx::vexa;

// Pins the texts and numbers of the protocol's code tables to literal values, so that a renumbered
// or renamed entry fails here. The first test runs the printers over one table of cases, among
// them values next to a known one that must fall back to a bracketed placeholder. The second ties
// device return codes to the J2534 constants and to their printed names. The last two check the
// numeric order of addresses and the step from a board bit to a board number.
TEST(WireCodes, PrintersNameKnownValuesAndBracketTheRest) {
    struct sCase {
        std::wstring printed;
        const wchar_t* expected;
    };
    // Commands print in decimal, so a response shows its request's number plus 32768: 3 becomes
    // 32771 and 274 becomes 33042. Boards print as two hex digits, and the number in the name
    // comes from the bit position, so 0x04 is board-3. Versions run from the high byte down:
    // 0x01010C00 gives 1.1.12.0.
    const sCase cases[] = {
        {PrintCommand(cOpenDevice), L"3:cOpenDevice"},
        {PrintCommand(cUpdateBTModule), L"274:cUpdateBTModule"},
        {PrintCommand(cOpenDeviceResp), L"32771:cOpenDeviceResp"},
        {PrintCommand(cUpdateBTModuleResp), L"33042:cUpdateBTModuleResp"},
        {PrintCommand(0x8100), L"33024:?cmd?"},  // the echo's response has no name
        {PrintCommand(0x0016), L"22:?cmd?"},
        {PrintCommand(0x8004), L"32772:?cmd?"},
        {PrintReturnCode(eFailed), L"7:eFailed"},
        {PrintReturnCode(eInvalidDeviceId), L"26:eInvalidDeviceId"},
        {PrintReturnCode(0x1B), L"27:?retval?"},
        {PrintReturnCode(eMsgQueued), L"256:eMsgQueued"},
        {PrintReturnCode(kRxMsgLostCode), L"267:?retval?"},
        {PrintReturnCode(kTxFailureCode11F), L"287:?retval?"},
        {PrintReturnCode(kTxFailureCode120), L"288:?retval?"},
        {PrintReturnCode(iMsgTxLostClaimAddr), L"289:iMsgTxLostClaimAddr"},
        {PrintReturnCode(eVbattLoss), L"522:eVbattLoss"},
        {PrintReturnCode(eReflashInvalidParameter), L"773:eReflashInvalidParameter"},
        {PrintReturnCode(eResourceInUse), L"65538:eResourceInUse"},
        {PrintReturnCode(0xFFFFFFFF), L"4294967295:?retval?"},
        {BoardName(0x00), L"board-PC"},
        {PrintBoard(0x01), L"01:board-1"},
        {PrintBoard(0x04), L"04:board-3"},
        {PrintBoard(0x80), L"80:board-8"},
        {PrintBoard(0x03), L"03:?board?"},  // two bits
        {PrintBoard(0xff), L"ff:?board?"},
        {PrintAddress(cVexaAddress(0x02, 0x11)), L"b=02:board-2 r=$11"},
        {BoardTypeName(BOARDTYPE_NONE), L"No Board Present"},
        {BoardTypeName(BOARDTYPE_RAXO), L"RAXO"},
        {BoardTypeName(BOARDTYPE_ALDER_BT), L"Kestrix Alder-BT"},
        {PrintBoardType(BOARDTYPE_BIRCH_II), L"8:Kestrix Birch II"},
        {PrintBoardType(BOARDTYPE_HOLLIN), L"11:Hollin"},
        {PrintBoardType(12), L"12:?board?"},
        {PrintBoardStatus(BOARDSTATUS_BOOTLOADER), L"2:BOARDSTATUS_BOOTLOADER"},
        {PrintBoardStatus(BOARDSTATUS_SLEEP), L"3:BOARDSTATUS_SLEEP"},
        {PrintBoardStatus(4), L"4:?status?"},
        {PrintTableId(eTablePeriodic), L"4:eTablePeriodic"},
        {PrintTableId(eTableProtectedAddress), L"6:eTableProtectedAddress"},
        {PrintTableId(3), L"3:?table?"},
        {PrintIoctlCode(eIoctlQueryRepeat), L"5:eIoctlQueryRepeat"},
        {PrintIoctlCode(6), L"6:?ioctl?"},
        {PrintVersion(0x01020200), L"1.2.2.0"},
        {PrintVersion(0x01010C00), L"1.1.12.0"},
        {PrintVersion(0xFFFEFD00), L"255.254.253.0"},
    };
    for (const sCase& c : cases) EXPECT_EQ(c.printed, c.expected);
}

// A device code 0x00..0x1A goes to the application unchanged as a J2534
// status, so the two numberings must agree; so do the three J2534-2 codes.
TEST(WireCodes, ReturnCodesShareTheJ2534Numbering) {
    const std::pair<std::uint32_t, std::int32_t> same[] = {
        {eSuccess, STATUS_NOERROR},
        {eNotSupported, ERR_NOT_SUPPORTED},
        {eInvalidChannelId, ERR_INVALID_CHANNEL_ID},
        {eInvalidProtocolID, ERR_INVALID_PROTOCOL_ID},
        {eNullParameter, ERR_NULL_PARAMETER},
        {eInvalidIoctlValue, ERR_INVALID_IOCTL_VALUE},
        {eInvalidFlags, ERR_INVALID_FLAGS},
        {eFailed, ERR_FAILED},
        {eDeviceNotConnected, ERR_DEVICE_NOT_CONNECTED},
        {eTimeout, ERR_TIMEOUT},
        {eInvalidMsg, ERR_INVALID_MSG},
        {eInvalidTimeInterval, ERR_INVALID_TIME_INTERVAL},
        {eExceededLimit, ERR_EXCEEDED_LIMIT},
        {eInvalidMsgId, ERR_INVALID_MSG_ID},
        {eDeviceInUse, ERR_DEVICE_IN_USE},
        {eInvalidIoctlId, ERR_INVALID_IOCTL_ID},
        {eBufferEmpty, ERR_BUFFER_EMPTY},
        {eBufferFull, ERR_BUFFER_FULL},
        {eBufferOverflow, ERR_BUFFER_OVERFLOW},
        {ePinInvalid, ERR_PIN_INVALID},
        {eChannelInUse, ERR_CHANNEL_IN_USE},
        {eMsgProtocolId, ERR_MSG_PROTOCOL_ID},
        {eInvalidFilterId, ERR_INVALID_FILTER_ID},
        {eNoFlowControl, ERR_NO_FLOW_CONTROL},
        {eNotUnique, ERR_NOT_UNIQUE},
        {eInvalidBaudRate, ERR_INVALID_BAUDRATE},
        {eInvalidDeviceId, ERR_INVALID_DEVICE_ID},
        {eAddressNotClaimed, ERR_ADDRESS_NOT_CLAIMED},
        {eNoConnectionEstablished, ERR_NO_CONNECTION_ESTABLISHED},
        {eResourceInUse, ERR_RESOURCE_IN_USE},
    };
    // The J2534 constants are held as signed values and the device codes as unsigned, hence the
    // cast before comparing.
    for (const auto& [code, status] : same) {
        EXPECT_EQ(code, static_cast<std::uint32_t>(status));
        // A code that has a number but no entry in the name table would come back as the
        // placeholder.
        EXPECT_NE(ReturnCodeName(code), L"?retval?") << code;
    }
    // 0x1A is 26, eInvalidDeviceId, the last code of the contiguous range; the bound is inclusive.
    for (std::uint32_t code = 0; code <= 0x1A; ++code) EXPECT_TRUE(IsJ2534Status(code));
    EXPECT_FALSE(IsJ2534Status(0x1B));
    EXPECT_FALSE(IsJ2534Status(eMsgQueued));
}

// The board is the low byte and the resource the high byte of the value, so sorting goes by
// resource first and by board second.
TEST(WireAddress, OrdersByLittleEndianValueWithResourceMoreSignificant) {
    std::vector<cVexaAddress> addresses = {kNoEndpointAddress, cVexaAddress(0x01, 0x02), cVexaAddress(0x02, 0x01),
                                           kMainBoardAddress, cVexaAddress(0x01, 0x01), kHostAddress};
    std::sort(addresses.begin(), addresses.end());
    // The values ascend as 0x0000, 0x0001, 0x0101, 0x0102, 0x0201, 0xFF01. Ordering by board first
    // would put board 1 resource 2 ahead of board 2 resource 1.
    const std::vector<cVexaAddress> expected = {kHostAddress, kMainBoardAddress, cVexaAddress(0x01, 0x01),
                                                cVexaAddress(0x02, 0x01), cVexaAddress(0x01, 0x02), kNoEndpointAddress};
    EXPECT_EQ(addresses, expected);
    EXPECT_EQ(kNoEndpointAddress.Value(), 0xFF01);
    EXPECT_EQ(cVexaAddress::FromValue(0xFF01), kNoEndpointAddress);
}

// Bit n gives index n + 1, so 0x40 gives 7. Zero stands for no single board: an empty mask and
// masks with several bits, such as 0x03, both return it.
TEST(WireAddress, BoardIndexOfSingleBitsOnly) {
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {{0x01, 1}, {0x02, 2}, {0x04, 3}, {0x40, 7},
                                                            {0x80, 8}, {0x00, 0}, {0x03, 0}, {0xFF, 0}};
    // The cast to int makes a failure print the mask as a number; a uint8_t would be streamed as a
    // character.
    for (const auto& [board, index] : cases) EXPECT_EQ(BoardIndex(board), index) << int(board);
}
