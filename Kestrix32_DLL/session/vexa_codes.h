// Code tables of the device protocol and their printers.
//
// Each code family is one list of X(name, value) rows: its enumerators and
// the names its printer gives come from that list.
//
// A printer gives "<decimal value>:<name>" as the debug log writes it
// (7:eFailed, 32771:cOpenDeviceResp, 7:RAXO); a value without a name gets
// the bracketed name of its kind ("?cmd?", "?retval?", "?board?", ...). The
// ...Name functions give the name alone.
#pragma once

#include <cstdint>
#include <string>

namespace kx::vexa {

// Command codes (u16 at frame offset 4). A response carries its request's
// code OR kResponseBit.
#define KX_VEXA_COMMANDS(X) \
    X(cPrintDebugText, 0x0000) \
    X(cRespGeneral, 0x0001) \
    X(cRespString, 0x0002) \
    X(cOpenDevice, 0x0003) \
    X(cGetDeviceConfiguration, 0x0004) \
    X(cCloseDevice, 0x0005) \
    X(cOpenChannel, 0x0006) \
    X(cCloseChannel, 0x0007) \
    X(cOutboundData, 0x0008) \
    X(cInboundData, 0x0009) \
    X(cIndication, 0x000A) \
    X(cSetValue, 0x000B) \
    X(cGetValue, 0x000C) \
    X(cTableAddEntry, 0x000D) \
    X(cTableRemoveEntry, 0x000E) \
    X(cTableModifyEntry, 0x000F) \
    X(cTableClear, 0x0010) \
    X(cIoctl, 0x0011) \
    X(cSetPin, 0x0012) \
    X(cGetString, 0x0013) \
    X(cSetData, 0x0014) \
    X(cGetData, 0x0015) \
    X(cEchoPacket, 0x0100) \
    X(cGetBoardStatus, 0x0101) \
    X(cResetBoard, 0x0102) \
    X(cJumpToFirmware, 0x0103) \
    X(cSetBoardID, 0x0104) \
    X(cSetBoardLed, 0x0105) \
    X(cSyncClock, 0x0106) \
    X(cGetStats, 0x0107) \
    X(cBoardSleep, 0x0108) \
    X(cGetBoardInfo, 0x0109) \
    X(cReflashBoard, 0x010A) \
    X(cWriteSerialNumber, 0x010B) \
    X(cUnprotectBootloader, 0x010C) \
    X(cBrownoutIndication, 0x010D) \
    X(cUpdateBTModule, 0x0112) \
    X(cOpenDeviceResp, 0x8003) \
    X(cCloseDeviceResp, 0x8005) \
    X(cOpenChannelResp, 0x8006) \
    X(cCloseChannelResp, 0x8007) \
    X(cOutboundDataResp, 0x8008) \
    X(cSetValueResp, 0x800B) \
    X(cGetValueResp, 0x800C) \
    X(cTableAddEntryResp, 0x800D) \
    X(cTableRemoveEntryResp, 0x800E) \
    X(cTableClearResp, 0x8010) \
    X(cIoctlResp, 0x8011) \
    X(cSetPinResp, 0x8012) \
    X(cGetStringResp, 0x8013) \
    X(cSetDataResp, 0x8014) \
    X(cGetDataResp, 0x8015) \
    X(cResetBoardResp, 0x8102) \
    X(cJumpToFirmwareResp, 0x8103) \
    X(cGetBoardInfoResp, 0x8109) \
    X(cReflashBoardResp, 0x810A) \
    X(cWriteSerialNumberResp, 0x810B) \
    X(cUnprotectBootloaderResp, 0x810C) \
    X(cUpdateBTModuleResp, 0x8112)

enum eCommand : std::uint16_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_VEXA_COMMANDS(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};

inline constexpr std::uint16_t kResponseBit = 0x8000;

// "cOpenDevice"; "?cmd?" for a code without a name (0x8100, the echo's
// response, is one of them).
std::wstring CommandName(std::uint16_t command);
std::wstring PrintCommand(std::uint16_t command);

// Return codes (u32 at the start of every response payload) and indication
// codes (u32 at the start of a cIndication payload) share one numbering.
// 0x00 to 0x1A equal the J2534 status codes of the same meaning. Names that
// begin with i travel as indications; eMsgQueued and eMsgDiscardedQueueFull
// answer cOutboundData.
#define KX_VEXA_RETURN_CODES(X) \
    X(eSuccess, 0x00) \
    X(eNotSupported, 0x01) \
    X(eInvalidChannelId, 0x02) \
    X(eInvalidProtocolID, 0x03) \
    X(eNullParameter, 0x04) \
    X(eInvalidIoctlValue, 0x05) \
    X(eInvalidFlags, 0x06) \
    X(eFailed, 0x07) \
    X(eDeviceNotConnected, 0x08) \
    X(eTimeout, 0x09) \
    X(eInvalidMsg, 0x0A) \
    X(eInvalidTimeInterval, 0x0B) \
    X(eExceededLimit, 0x0C) \
    X(eInvalidMsgId, 0x0D) \
    X(eDeviceInUse, 0x0E) \
    X(eInvalidIoctlId, 0x0F) \
    X(eBufferEmpty, 0x10) \
    X(eBufferFull, 0x11) \
    X(eBufferOverflow, 0x12) \
    X(ePinInvalid, 0x13) \
    X(eChannelInUse, 0x14) \
    X(eMsgProtocolId, 0x15) \
    X(eInvalidFilterId, 0x16) \
    X(eNoFlowControl, 0x17) \
    X(eNotUnique, 0x18) \
    X(eInvalidBaudRate, 0x19) \
    X(eInvalidDeviceId, 0x1A) \
    X(eMsgQueued, 0x100) \
    X(eMsgDiscardedQueueFull, 0x101) \
    X(iMsgDiscardedMsgError, 0x102) \
    X(iMsgDiscardedTimeout, 0x103) \
    X(iMsgDiscardedNoAck, 0x104) \
    X(iMsgDiscardedBusFault, 0x105) \
    X(iMsgTxDone, 0x106) \
    X(iMsgRxStart, 0x107) \
    X(iMsgRxBreakStart, 0x108) \
    X(iMsgRxBreakStop, 0x109) \
    X(iMsgTxDonePeriodic, 0x10A) \
    X(eMsgDiscardedNoFlowFilter, 0x10C) \
    X(iMsgTxFCTimeout, 0x10D) \
    X(iMsgTxDoneFC, 0x10E) \
    X(iMsgTxDoneSegment, 0x10F) \
    X(iMsgRxCFTimeout, 0x110) \
    X(iMsgRxCFInvalid, 0x111) \
    X(iMsgTxFFTimeout, 0x112) \
    X(iMsgTxCFTimeout, 0x113) \
    X(iMsgTxSFTimeout, 0x114) \
    X(iMsgRxFCTimeout, 0x115) \
    X(iSingleWireChangeHS, 0x116) \
    X(iSingleWireChangeNS, 0x117) \
    X(iMsgTimeout, 0x118) \
    X(iMsgRxQueueOvflw, 0x119) \
    X(iMsgAddressLost, 0x11A) \
    X(iMsgAddressClaimed, 0x11B) \
    X(iMsgRxT1Timeout, 0x11C) \
    X(iMsgRxT2Timeout, 0x11D) \
    X(iMsgTxT3Timeout, 0x11E) \
    X(iMsgTxLostClaimAddr, 0x121) \
    X(eInvalidId, 0x200) \
    X(eInvalidEntry, 0x201) \
    X(eInvalidValue, 0x202) \
    X(eInvalidMsgLength, 0x203) \
    X(eOutOfBuffers, 0x204) \
    X(ePinConflict, 0x205) \
    X(ePinNotSupported, 0x206) \
    X(eQueueFull, 0x207) \
    X(eInitTimeout, 0x208) \
    X(eFiveBaudInitFailed, 0x209) \
    X(eVbattLoss, 0x20A) \
    X(eReflashNoBoard, 0x300) \
    X(eReflashWrongBoardType, 0x301) \
    X(eReflashInvalidImage, 0x302) \
    X(eReflashNoResponse, 0x303) \
    X(eReflashInvalidState, 0x304) \
    X(eReflashInvalidParameter, 0x305) \
    X(eAddressNotClaimed, 0x10000) \
    X(eNoConnectionEstablished, 0x10001) \
    X(eResourceInUse, 0x10002)

enum eReturnCode : std::uint32_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_VEXA_RETURN_CODES(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};

// Indication codes without a printed name that the channels still act on:
// 0x10B reports a received message lost in the device; 0x11F and 0x120 are
// transmit failures like the other iMsgTx...Timeout codes.
inline constexpr std::uint32_t kRxMsgLostCode = 0x10B;
inline constexpr std::uint32_t kTxFailureCode11F = 0x11F;
inline constexpr std::uint32_t kTxFailureCode120 = 0x120;

// "eFailed"; "?retval?" for a code without a name.
std::wstring ReturnCodeName(std::uint32_t code);
// "<value>:<name>", "?retval?" for a code without a name.
std::wstring PrintReturnCode(std::uint32_t code);
// True for 0x00 .. 0x1A, the codes that pass unchanged as J2534 statuses.
constexpr bool IsJ2534Status(std::uint32_t code) { return code <= eInvalidDeviceId; }

// Board types (u8, first byte of a board information record).
// Rows X(constant, value, printed name).
#define KX_VEXA_BOARD_TYPES(X) \
    X(BOARDTYPE_NONE, 0, "No Board Present") \
    X(BOARDTYPE_ALDER, 1, "Kestrix Alder") \
    X(BOARDTYPE_BIRCH, 2, "Kestrix Birch") \
    X(BOARDTYPE_CEDAR, 3, "Kestrix Cedar") \
    X(BOARDTYPE_DOGWOOD, 4, "Kestrix Dogwood") \
    X(BOARDTYPE_ELM, 5, "Kestrix Elm") \
    X(BOARDTYPE_FIR, 6, "Kestrix Fir") \
    X(BOARDTYPE_RAXO, 7, "RAXO") \
    X(BOARDTYPE_BIRCH_II, 8, "Kestrix Birch II") \
    X(BOARDTYPE_GANTRY, 9, "Gantry") \
    X(BOARDTYPE_ALDER_BT, 10, "Kestrix Alder-BT") \
    X(BOARDTYPE_HOLLIN, 11, "Hollin")

enum eBoardType : std::uint8_t {
#define KX_ENUMERATOR(name, value, text) name = value,
    KX_VEXA_BOARD_TYPES(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};
// "No Board Present", "Kestrix Alder", ... "Hollin"; "?board?" otherwise.
std::wstring BoardTypeName(std::uint32_t boardType);
std::wstring PrintBoardType(std::uint32_t boardType);

// Board status (u8, second byte of a board information record).
#define KX_VEXA_BOARD_STATUSES(X) \
    X(BOARDSTATUS_UNKNOWN, 0) \
    X(BOARDSTATUS_FIRMWARE, 1)  /* the board runs its firmware */ \
    X(BOARDSTATUS_BOOTLOADER, 2)  /* the board runs its bootloader */ \
    X(BOARDSTATUS_SLEEP, 3)

enum eBoardStatus : std::uint8_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_VEXA_BOARD_STATUSES(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};
// "BOARDSTATUS_FIRMWARE"; "?status?" otherwise.
std::wstring BoardStatusName(std::uint32_t status);
std::wstring PrintBoardStatus(std::uint32_t status);

// Tables of a channel endpoint (u32 at payload offset 0 of the table commands).
#define KX_VEXA_TABLE_IDS(X) \
    X(eTablePassFilter, 0) \
    X(eTableBlockFilter, 1) \
    X(eTableFlowControl, 2)  /* ISO 15765 flow-control filters */ \
    X(eTablePeriodic, 4) \
    X(eTableRepeat, 5) \
    X(eTableProtectedAddress, 6)  /* J1939 protected addresses */

enum eTableId : std::uint32_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_VEXA_TABLE_IDS(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};
// "eTablePeriodic"; "?table?" otherwise.
std::wstring TableIdName(std::uint32_t table);
std::wstring PrintTableId(std::uint32_t table);

// Operations of cIoctl (u32 at payload offset 0).
#define KX_VEXA_IOCTL_CODES(X) \
    X(eIoctlFiveBaudInit, 0) \
    X(eIoctlFastInit, 1) \
    X(eIoctlClearTxQueue, 2) \
    X(eIoctlClearRxQueue, 3) \
    X(eIoctlBecomeMaster, 4) \
    X(eIoctlQueryRepeat, 5)

enum eIoctlCode : std::uint32_t {
#define KX_ENUMERATOR(name, value) name = value,
    KX_VEXA_IOCTL_CODES(KX_ENUMERATOR)
#undef KX_ENUMERATOR
};
// "eIoctlFastInit"; "?ioctl?" otherwise.
std::wstring IoctlCodeName(std::uint32_t code);
std::wstring PrintIoctlCode(std::uint32_t code);

}  // namespace kx::vexa
