// Code tables of the device protocol and their printers.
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
enum eCommand : std::uint16_t {
    cPrintDebugText = 0x0000,
    cRespGeneral = 0x0001,
    cRespString = 0x0002,
    cOpenDevice = 0x0003,
    cGetDeviceConfiguration = 0x0004,
    cCloseDevice = 0x0005,
    cOpenChannel = 0x0006,
    cCloseChannel = 0x0007,
    cOutboundData = 0x0008,
    cInboundData = 0x0009,
    cIndication = 0x000A,
    cSetValue = 0x000B,
    cGetValue = 0x000C,
    cTableAddEntry = 0x000D,
    cTableRemoveEntry = 0x000E,
    cTableModifyEntry = 0x000F,
    cTableClear = 0x0010,
    cIoctl = 0x0011,
    cSetPin = 0x0012,
    cGetString = 0x0013,
    cSetData = 0x0014,
    cGetData = 0x0015,
    cEchoPacket = 0x0100,
    cGetBoardStatus = 0x0101,
    cResetBoard = 0x0102,
    cJumpToFirmware = 0x0103,
    cSetBoardID = 0x0104,
    cSetBoardLed = 0x0105,
    cSyncClock = 0x0106,
    cGetStats = 0x0107,
    cBoardSleep = 0x0108,
    cGetBoardInfo = 0x0109,
    cReflashBoard = 0x010A,
    cWriteSerialNumber = 0x010B,
    cUnprotectBootloader = 0x010C,
    cBrownoutIndication = 0x010D,
    cUpdateBTModule = 0x0112,

    cOpenDeviceResp = 0x8003,
    cCloseDeviceResp = 0x8005,
    cOpenChannelResp = 0x8006,
    cCloseChannelResp = 0x8007,
    cOutboundDataResp = 0x8008,
    cSetValueResp = 0x800B,
    cGetValueResp = 0x800C,
    cTableAddEntryResp = 0x800D,
    cTableRemoveEntryResp = 0x800E,
    cTableClearResp = 0x8010,
    cIoctlResp = 0x8011,
    cSetPinResp = 0x8012,
    cGetStringResp = 0x8013,
    cSetDataResp = 0x8014,
    cGetDataResp = 0x8015,
    cResetBoardResp = 0x8102,
    cJumpToFirmwareResp = 0x8103,
    cGetBoardInfoResp = 0x8109,
    cReflashBoardResp = 0x810A,
    cWriteSerialNumberResp = 0x810B,
    cUnprotectBootloaderResp = 0x810C,
    cUpdateBTModuleResp = 0x8112,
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
enum eReturnCode : std::uint32_t {
    eSuccess = 0x00,
    eNotSupported = 0x01,
    eInvalidChannelId = 0x02,
    eInvalidProtocolID = 0x03,
    eNullParameter = 0x04,
    eInvalidIoctlValue = 0x05,
    eInvalidFlags = 0x06,
    eFailed = 0x07,
    eDeviceNotConnected = 0x08,
    eTimeout = 0x09,
    eInvalidMsg = 0x0A,
    eInvalidTimeInterval = 0x0B,
    eExceededLimit = 0x0C,
    eInvalidMsgId = 0x0D,
    eDeviceInUse = 0x0E,
    eInvalidIoctlId = 0x0F,
    eBufferEmpty = 0x10,
    eBufferFull = 0x11,
    eBufferOverflow = 0x12,
    ePinInvalid = 0x13,
    eChannelInUse = 0x14,
    eMsgProtocolId = 0x15,
    eInvalidFilterId = 0x16,
    eNoFlowControl = 0x17,
    eNotUnique = 0x18,
    eInvalidBaudRate = 0x19,
    eInvalidDeviceId = 0x1A,

    eMsgQueued = 0x100,
    eMsgDiscardedQueueFull = 0x101,
    iMsgDiscardedMsgError = 0x102,
    iMsgDiscardedTimeout = 0x103,
    iMsgDiscardedNoAck = 0x104,
    iMsgDiscardedBusFault = 0x105,
    iMsgTxDone = 0x106,
    iMsgRxStart = 0x107,
    iMsgRxBreakStart = 0x108,
    iMsgRxBreakStop = 0x109,
    iMsgTxDonePeriodic = 0x10A,
    eMsgDiscardedNoFlowFilter = 0x10C,
    iMsgTxFCTimeout = 0x10D,
    iMsgTxDoneFC = 0x10E,
    iMsgTxDoneSegment = 0x10F,
    iMsgRxCFTimeout = 0x110,
    iMsgRxCFInvalid = 0x111,
    iMsgTxFFTimeout = 0x112,
    iMsgTxCFTimeout = 0x113,
    iMsgTxSFTimeout = 0x114,
    iMsgRxFCTimeout = 0x115,
    iSingleWireChangeHS = 0x116,
    iSingleWireChangeNS = 0x117,
    iMsgTimeout = 0x118,
    iMsgRxQueueOvflw = 0x119,
    iMsgAddressLost = 0x11A,
    iMsgAddressClaimed = 0x11B,
    iMsgRxT1Timeout = 0x11C,
    iMsgRxT2Timeout = 0x11D,
    iMsgTxT3Timeout = 0x11E,
    iMsgTxLostClaimAddr = 0x121,

    eInvalidId = 0x200,
    eInvalidEntry = 0x201,
    eInvalidValue = 0x202,
    eInvalidMsgLength = 0x203,
    eOutOfBuffers = 0x204,
    ePinConflict = 0x205,
    ePinNotSupported = 0x206,
    eQueueFull = 0x207,
    eInitTimeout = 0x208,
    eFiveBaudInitFailed = 0x209,
    eVbattLoss = 0x20A,

    eReflashNoBoard = 0x300,
    eReflashWrongBoardType = 0x301,
    eReflashInvalidImage = 0x302,
    eReflashNoResponse = 0x303,
    eReflashInvalidState = 0x304,
    eReflashInvalidParameter = 0x305,

    eAddressNotClaimed = 0x10000,
    eNoConnectionEstablished = 0x10001,
    eResourceInUse = 0x10002,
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
enum eBoardType : std::uint8_t {
    BOARDTYPE_NONE = 0,
    BOARDTYPE_ALDER = 1,
    BOARDTYPE_BIRCH = 2,
    BOARDTYPE_CEDAR = 3,
    BOARDTYPE_DOGWOOD = 4,
    BOARDTYPE_ELM = 5,
    BOARDTYPE_FIR = 6,
    BOARDTYPE_RAXO = 7,
    BOARDTYPE_BIRCH_II = 8,
    BOARDTYPE_GANTRY = 9,
    BOARDTYPE_ALDER_BT = 10,
    BOARDTYPE_HOLLIN = 11,
};
// "No Board Present", "Kestrix Alder", ... "Hollin"; "?board?" otherwise.
std::wstring BoardTypeName(std::uint32_t boardType);
std::wstring PrintBoardType(std::uint32_t boardType);

// Board status (u8, second byte of a board information record).
enum eBoardStatus : std::uint8_t {
    BOARDSTATUS_UNKNOWN = 0,
    BOARDSTATUS_FIRMWARE = 1,    // the board runs its firmware
    BOARDSTATUS_BOOTLOADER = 2,  // the board runs its bootloader
    BOARDSTATUS_SLEEP = 3,
};
// "BOARDSTATUS_FIRMWARE"; "?status?" otherwise.
std::wstring BoardStatusName(std::uint32_t status);
std::wstring PrintBoardStatus(std::uint32_t status);

// Tables of a channel endpoint (u32 at payload offset 0 of the table commands).
enum eTableId : std::uint32_t {
    eTablePassFilter = 0,
    eTableBlockFilter = 1,
    eTableFlowControl = 2,  // ISO 15765 flow-control filters
    eTablePeriodic = 4,
    eTableRepeat = 5,
    eTableProtectedAddress = 6,  // J1939 protected addresses
};
// "eTablePeriodic"; "?table?" otherwise.
std::wstring TableIdName(std::uint32_t table);
std::wstring PrintTableId(std::uint32_t table);

// Operations of cIoctl (u32 at payload offset 0).
enum eIoctlCode : std::uint32_t {
    eIoctlFiveBaudInit = 0,
    eIoctlFastInit = 1,
    eIoctlClearTxQueue = 2,
    eIoctlClearRxQueue = 3,
    eIoctlBecomeMaster = 4,
    eIoctlQueryRepeat = 5,
};
// "eIoctlFastInit"; "?ioctl?" otherwise.
std::wstring IoctlCodeName(std::uint32_t code);
std::wstring PrintIoctlCode(std::uint32_t code);

}  // namespace kx::vexa
