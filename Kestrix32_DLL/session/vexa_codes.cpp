#include "session/vexa_codes.h"

#include <cstddef>

#include "wformat.h"

namespace kx::vexa {

namespace {

struct sName {
    std::uint32_t value;
    const wchar_t* name;
};

template <std::size_t N>
const wchar_t* Find(const sName (&table)[N], std::uint32_t value, const wchar_t* unnamed) {
    for (const sName& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return unnamed;
}

#define KX_WIDE(text) L##text
#define KX_NAME(x) {x, KX_WIDE(#x)}

const sName kCommands[] = {
    KX_NAME(cPrintDebugText),
    KX_NAME(cRespGeneral),
    KX_NAME(cRespString),
    KX_NAME(cOpenDevice),
    KX_NAME(cGetDeviceConfiguration),
    KX_NAME(cCloseDevice),
    KX_NAME(cOpenChannel),
    KX_NAME(cCloseChannel),
    KX_NAME(cOutboundData),
    KX_NAME(cInboundData),
    KX_NAME(cIndication),
    KX_NAME(cSetValue),
    KX_NAME(cGetValue),
    KX_NAME(cTableAddEntry),
    KX_NAME(cTableRemoveEntry),
    KX_NAME(cTableModifyEntry),
    KX_NAME(cTableClear),
    KX_NAME(cIoctl),
    KX_NAME(cSetPin),
    KX_NAME(cGetString),
    KX_NAME(cSetData),
    KX_NAME(cGetData),
    KX_NAME(cEchoPacket),
    KX_NAME(cGetBoardStatus),
    KX_NAME(cResetBoard),
    KX_NAME(cJumpToFirmware),
    KX_NAME(cSetBoardID),
    KX_NAME(cSetBoardLed),
    KX_NAME(cSyncClock),
    KX_NAME(cGetStats),
    KX_NAME(cBoardSleep),
    KX_NAME(cGetBoardInfo),
    KX_NAME(cReflashBoard),
    KX_NAME(cWriteSerialNumber),
    KX_NAME(cUnprotectBootloader),
    KX_NAME(cBrownoutIndication),
    KX_NAME(cUpdateBTModule),
    KX_NAME(cOpenDeviceResp),
    KX_NAME(cCloseDeviceResp),
    KX_NAME(cOpenChannelResp),
    KX_NAME(cCloseChannelResp),
    KX_NAME(cOutboundDataResp),
    KX_NAME(cSetValueResp),
    KX_NAME(cGetValueResp),
    KX_NAME(cTableAddEntryResp),
    KX_NAME(cTableRemoveEntryResp),
    KX_NAME(cTableClearResp),
    KX_NAME(cIoctlResp),
    KX_NAME(cSetPinResp),
    KX_NAME(cGetStringResp),
    KX_NAME(cSetDataResp),
    KX_NAME(cGetDataResp),
    KX_NAME(cResetBoardResp),
    KX_NAME(cJumpToFirmwareResp),
    KX_NAME(cGetBoardInfoResp),
    KX_NAME(cReflashBoardResp),
    KX_NAME(cWriteSerialNumberResp),
    KX_NAME(cUnprotectBootloaderResp),
    KX_NAME(cUpdateBTModuleResp),
};

const sName kReturnCodes[] = {
    KX_NAME(eSuccess),
    KX_NAME(eNotSupported),
    KX_NAME(eInvalidChannelId),
    KX_NAME(eInvalidProtocolID),
    KX_NAME(eNullParameter),
    KX_NAME(eInvalidIoctlValue),
    KX_NAME(eInvalidFlags),
    KX_NAME(eFailed),
    KX_NAME(eDeviceNotConnected),
    KX_NAME(eTimeout),
    KX_NAME(eInvalidMsg),
    KX_NAME(eInvalidTimeInterval),
    KX_NAME(eExceededLimit),
    KX_NAME(eInvalidMsgId),
    KX_NAME(eDeviceInUse),
    KX_NAME(eInvalidIoctlId),
    KX_NAME(eBufferEmpty),
    KX_NAME(eBufferFull),
    KX_NAME(eBufferOverflow),
    KX_NAME(ePinInvalid),
    KX_NAME(eChannelInUse),
    KX_NAME(eMsgProtocolId),
    KX_NAME(eInvalidFilterId),
    KX_NAME(eNoFlowControl),
    KX_NAME(eNotUnique),
    KX_NAME(eInvalidBaudRate),
    KX_NAME(eInvalidDeviceId),
    KX_NAME(eMsgQueued),
    KX_NAME(eMsgDiscardedQueueFull),
    KX_NAME(iMsgDiscardedMsgError),
    KX_NAME(iMsgDiscardedTimeout),
    KX_NAME(iMsgDiscardedNoAck),
    KX_NAME(iMsgDiscardedBusFault),
    KX_NAME(iMsgTxDone),
    KX_NAME(iMsgRxStart),
    KX_NAME(iMsgRxBreakStart),
    KX_NAME(iMsgRxBreakStop),
    KX_NAME(iMsgTxDonePeriodic),
    KX_NAME(eMsgDiscardedNoFlowFilter),
    KX_NAME(iMsgTxFCTimeout),
    KX_NAME(iMsgTxDoneFC),
    KX_NAME(iMsgTxDoneSegment),
    KX_NAME(iMsgRxCFTimeout),
    KX_NAME(iMsgRxCFInvalid),
    KX_NAME(iMsgTxFFTimeout),
    KX_NAME(iMsgTxCFTimeout),
    KX_NAME(iMsgTxSFTimeout),
    KX_NAME(iMsgRxFCTimeout),
    KX_NAME(iSingleWireChangeHS),
    KX_NAME(iSingleWireChangeNS),
    KX_NAME(iMsgTimeout),
    KX_NAME(iMsgRxQueueOvflw),
    KX_NAME(iMsgAddressLost),
    KX_NAME(iMsgAddressClaimed),
    KX_NAME(iMsgRxT1Timeout),
    KX_NAME(iMsgRxT2Timeout),
    KX_NAME(iMsgTxT3Timeout),
    KX_NAME(iMsgTxLostClaimAddr),
    KX_NAME(eInvalidId),
    KX_NAME(eInvalidEntry),
    KX_NAME(eInvalidValue),
    KX_NAME(eInvalidMsgLength),
    KX_NAME(eOutOfBuffers),
    KX_NAME(ePinConflict),
    KX_NAME(ePinNotSupported),
    KX_NAME(eQueueFull),
    KX_NAME(eInitTimeout),
    KX_NAME(eFiveBaudInitFailed),
    KX_NAME(eVbattLoss),
    KX_NAME(eReflashNoBoard),
    KX_NAME(eReflashWrongBoardType),
    KX_NAME(eReflashInvalidImage),
    KX_NAME(eReflashNoResponse),
    KX_NAME(eReflashInvalidState),
    KX_NAME(eReflashInvalidParameter),
    KX_NAME(eAddressNotClaimed),
    KX_NAME(eNoConnectionEstablished),
    KX_NAME(eResourceInUse),
};

const sName kBoardTypes[] = {
    {BOARDTYPE_NONE, L"No Board Present"},
    {BOARDTYPE_ALDER, L"Kestrix Alder"},
    {BOARDTYPE_BIRCH, L"Kestrix Birch"},
    {BOARDTYPE_CEDAR, L"Kestrix Cedar"},
    {BOARDTYPE_DOGWOOD, L"Kestrix Dogwood"},
    {BOARDTYPE_ELM, L"Kestrix Elm"},
    {BOARDTYPE_FIR, L"Kestrix Fir"},
    {BOARDTYPE_RAXO, L"RAXO"},
    {BOARDTYPE_BIRCH_II, L"Kestrix Birch II"},
    {BOARDTYPE_GANTRY, L"Gantry"},
    {BOARDTYPE_ALDER_BT, L"Kestrix Alder-BT"},
    {BOARDTYPE_HOLLIN, L"Hollin"},
};

const sName kBoardStatus[] = {
    KX_NAME(BOARDSTATUS_UNKNOWN),
    KX_NAME(BOARDSTATUS_FIRMWARE),
    KX_NAME(BOARDSTATUS_BOOTLOADER),
    KX_NAME(BOARDSTATUS_SLEEP),
};

const sName kTables[] = {
    KX_NAME(eTablePassFilter),
    KX_NAME(eTableBlockFilter),
    KX_NAME(eTableFlowControl),
    KX_NAME(eTablePeriodic),
    KX_NAME(eTableRepeat),
    KX_NAME(eTableProtectedAddress),
};

const sName kIoctls[] = {
    KX_NAME(eIoctlFiveBaudInit),
    KX_NAME(eIoctlFastInit),
    KX_NAME(eIoctlClearTxQueue),
    KX_NAME(eIoctlClearRxQueue),
    KX_NAME(eIoctlBecomeMaster),
    KX_NAME(eIoctlQueryRepeat),
};

#undef KX_NAME
#undef KX_WIDE

std::wstring ValueName(std::uint32_t value, const std::wstring& name) { return wformat(L"%u:%s", value, name); }

}  // namespace

std::wstring CommandName(std::uint16_t command) { return Find(kCommands, command, L"?cmd?"); }
std::wstring PrintCommand(std::uint16_t command) { return ValueName(command, CommandName(command)); }

std::wstring ReturnCodeName(std::uint32_t code) { return Find(kReturnCodes, code, L"?retval?"); }
std::wstring PrintReturnCode(std::uint32_t code) { return ValueName(code, ReturnCodeName(code)); }

std::wstring BoardTypeName(std::uint32_t boardType) { return Find(kBoardTypes, boardType, L"?board?"); }
std::wstring PrintBoardType(std::uint32_t boardType) { return ValueName(boardType, BoardTypeName(boardType)); }

std::wstring BoardStatusName(std::uint32_t status) { return Find(kBoardStatus, status, L"?status?"); }
std::wstring PrintBoardStatus(std::uint32_t status) { return ValueName(status, BoardStatusName(status)); }

std::wstring TableIdName(std::uint32_t table) { return Find(kTables, table, L"?table?"); }
std::wstring PrintTableId(std::uint32_t table) { return ValueName(table, TableIdName(table)); }

std::wstring IoctlCodeName(std::uint32_t code) { return Find(kIoctls, code, L"?ioctl?"); }
std::wstring PrintIoctlCode(std::uint32_t code) { return ValueName(code, IoctlCodeName(code)); }

}  // namespace kx::vexa
