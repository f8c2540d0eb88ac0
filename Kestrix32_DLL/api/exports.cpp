// The exported PassThru functions. Each runs the call frame with its own
// entry line and hands its work to the module of the library that owns it.
#include <cstring>
#include <cwchar>

#include "api/callframe.h"
#include "api/channel_ioctl.h"
#include "api/connect.h"
#include "api/device_ioctl.h"
#include "api/ioctl_levels.h"
#include "api/message_calls.h"
#include "api/open_close.h"
#include "api/programming_voltage.h"
#include "api/vendor_calls.h"
#include "buildsettings.h"
#include "channels/cPassThruChannel.h"
#include "session/cPassThruState.h"

using namespace kx;
using namespace kx::api;

namespace {

// Arguments as the entry lines print them: a pointer for %p, an unsigned
// value for %ld.
const void* AsPointer(const void* p) { return p; }
// For values logged with %ld, such as the baud rate: the bits stay the same, so 0xFFFFFFFF is
// printed as -1.
std::int32_t AsSigned(std::uint32_t v) { return static_cast<std::int32_t>(v); }

}  // namespace

extern "C" {

// The pattern for the exports below: the first lambda writes the entry line, the second does the
// work and returns the status. Failures leave the work as exceptions, so STATUS_NOERROR is reached
// only on success. Both lambdas capture the arguments by reference and must not be kept beyond the
// call.
std::int32_t KX_STDCALL PassThruOpen(void* pName, std::uint32_t* pDeviceID) {
    // This export and PassThruGetLastError are the two that spell out the last two flags, here
    // both true and there both false; the others rely on the defaults of ExportInfo.
    static const ExportInfo info{L"PassThruOpen", eResultLine::Open, true, true};
    return RunExport(
        info, [&] { Log().Line(L"++ %0.3fs PTOpen(%p, %p)", CallTime(), AsPointer(pName), AsPointer(pDeviceID)); },
        [&]() -> std::int32_t {
            // The interface passes the name as an untyped pointer; it is read as narrow text from
            // here on.
            OpenDevice(static_cast<const char*>(pName), pDeviceID);
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruClose(std::uint32_t DeviceID) {
    static const ExportInfo info{L"PassThruClose"};
    return RunExport(
        info, [&] { Log().Line(L"-- %0.3fs PTClose(%lu)", CallTime(), DeviceID); },
        [&]() -> std::int32_t {
            CloseDevice(DeviceID);
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruConnect(std::uint32_t DeviceID, std::uint32_t ProtocolID, std::uint32_t Flags,
                                        std::uint32_t BaudRate, std::uint32_t* pChannelID) {
    static const ExportInfo info{L"PassThruConnect"};
    return RunExport(
        info,
        [&] {
            // The arguments are printed as received, before ConnectChannel has checked them, so a
            // rejected connect still shows what was asked for.
            Log().Line(L"++ %0.3fs PTConnect(%lu, %s, %#x, %ld, %p)", CallTime(), DeviceID,
                       names::PrintProtocolID(ProtocolID), Flags, AsSigned(BaudRate), AsPointer(pChannelID));
            // The flags appear twice, as a raw hexadecimal number above and as text here.
            Log().Line(L"   Flags: %s", names::PrintConnectFlags(Flags));
        },
        [&]() -> std::int32_t {
            ConnectChannel(DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruDisconnect(std::uint32_t ChannelID) {
    static const ExportInfo info{L"PassThruDisconnect"};
    return RunExport(
        info, [&] { Log().Line(L"-- %0.3fs PTDisconnect(%lu)", CallTime(), ChannelID); },
        [&]() -> std::int32_t {
            // Takes only the channel ID; finding the channel is left to DisconnectChannel.
            DisconnectChannel(ChannelID);
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruReadMsgs(std::uint32_t ChannelID, PASSTHRU_MSG* pMsg, std::uint32_t* pNumMsgs,
                                         std::uint32_t Timeout) {
    static const ExportInfo info{L"PassThruReadMsgs", eResultLine::Timed};
    // Fetched ahead of the frame so that the entry line can show the count asked for. A null
    // pointer is logged as 0, while ReadMsgs still receives the null itself.
    const std::uint32_t numMsgs = pNumMsgs ? *pNumMsgs : 0;
    return RunExport(
        info,
        // The entry line stays open: it is ended by the first line that follows.
        [&] { Log().Text(L"<< %0.3fs PTReadMsgs(%lu, %p, %lu, %lu)", CallTime(), ChannelID, AsPointer(pMsg), numMsgs, Timeout); },
        [&]() -> std::int32_t {
            // Gets the pointer rather than the copy, because the count is also an output of this
            // call.
            ReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruWriteMsgs(std::uint32_t ChannelID, PASSTHRU_MSG* pMsg, std::uint32_t* pNumMsgs,
                                          std::uint32_t Timeout) {
    static const ExportInfo info{L"PassThruWriteMsgs", eResultLine::Timed};
    return RunExport(
        info,
        [&] { Log().Line(L">> %0.3fs PTWriteMsgs(%lu, %p, %p, %lu)", CallTime(), ChannelID, AsPointer(pMsg), AsPointer(pNumMsgs), Timeout); },
        [&]() -> std::int32_t {
            OnChannelCall(ChannelID, [&] { WriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout); });
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruStartPeriodicMsg(std::uint32_t ChannelID, PASSTHRU_MSG* pMsg, std::uint32_t* pMsgID,
                                                 std::uint32_t TimeInterval) {
    static const ExportInfo info{L"PassThruStartPeriodicMsg"};
    return RunExport(
        info,
        [&] {
            Log().Line(L"++ %0.3fs PTStartPeriodicMsg(%lu, %p, %p, %lu)", CallTime(), ChannelID, AsPointer(pMsg), AsPointer(pMsgID),
                       TimeInterval);
        },
        [&]() -> std::int32_t {
            OnChannelCall(ChannelID, [&] { StartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval); });
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruStopPeriodicMsg(std::uint32_t ChannelID, std::uint32_t MsgID) {
    static const ExportInfo info{L"PassThruStopPeriodicMsg"};
    return RunExport(
        info, [&] { Log().Line(L"-- %0.3fs PTStopPeriodicMsg(%lu, %lu)", CallTime(), ChannelID, MsgID); },
        [&]() -> std::int32_t {
            OnChannelCall(ChannelID, [&] { StopPeriodicMsg(ChannelID, MsgID); });
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruStartMsgFilter(std::uint32_t ChannelID, std::uint32_t FilterType,
                                               PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                               PASSTHRU_MSG* pFlowControlMsg, std::uint32_t* pFilterID) {
    static const ExportInfo info{L"PassThruStartMsgFilter"};
    return RunExport(
        info,
        [&] {
            Log().Line(L"++ %0.3fs PTStartMsgFilter(%lu, %s, %p, %p, %p, %p)", CallTime(), ChannelID,
                       names::PrintFilterType(FilterType), AsPointer(pMaskMsg), AsPointer(pPatternMsg), AsPointer(pFlowControlMsg),
                       AsPointer(pFilterID));
        },
        [&]() -> std::int32_t {
            OnChannelCall(ChannelID, [&] { StartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg, pFilterID); });
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruStopMsgFilter(std::uint32_t ChannelID, std::uint32_t FilterID) {
    static const ExportInfo info{L"PassThruStopMsgFilter"};
    return RunExport(
        info, [&] { Log().Line(L"-- %0.3fs PTStopMsgFilter(%lu, %lu)", CallTime(), ChannelID, FilterID); },
        [&]() -> std::int32_t {
            OnChannelCall(ChannelID, [&] { StopMsgFilter(ChannelID, FilterID); });
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruSetProgrammingVoltage(std::uint32_t DeviceID, std::uint32_t PinNumber,
                                                      std::uint32_t Voltage) {
    static const ExportInfo info{L"PassThruSetProgrammingVoltage"};
    return RunExport(
        info,
        [&] {
            // PinNumber and Voltage are logged as plain unsigned numbers, so a special value near
            // the top of the range shows up as a large decimal and not as a negative one.
            Log().Line(L"** %0.3fs PTSetProgrammingVoltage(%lu, %lu, %lu)", CallTime(), DeviceID, PinNumber, Voltage);
        },
        [&]() -> std::int32_t {
            SetProgrammingVoltage(DeviceID, PinNumber, Voltage);
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruReadVersion(std::uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                            char* pApiVersion) {
    static const ExportInfo info{L"PassThruReadVersion"};
    return RunExport(
        info,
        [&] {
            Log().Line(L"** %0.3fs PTReadVersion(%lu, %p, %p, %p)", CallTime(), DeviceID, AsPointer(pFirmwareVersion),
                       AsPointer(pDllVersion), AsPointer(pApiVersion));
        },
        [&]() -> std::int32_t {
            // The three text buffers come without sizes and have the same type, so their order
            // here must match the parameter list: firmware, library, interface.
            ReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruGetLastError(char* pErrorDescription) {
    static const ExportInfo info{L"PassThruGetLastError", eResultLine::Plain, false, false};
    return RunExport(
        info, [&] { Log().Line(L"** %0.3fs PTGetLastError(%p)", CallTime(), AsPointer(pErrorDescription)); },
        [&]() -> std::int32_t {
            // Answered with a status instead of an exception, unlike the null checks made with
            // RequirePointer.
            if (!pErrorDescription) return ERR_NULL_PARAMETER;
            // Clears all 80 bytes, so the caller's buffer must be at least that large. As at most
            // 79 characters are copied below, the last byte stays zero and ends the text: a
            // message of 100 characters is cut to 79.
            std::memset(pErrorDescription, 0, 80);
            const std::wstring text = Library().LastError();
            Log().Line(L"   Error String: %s", text);
            // Narrowed by the process's locale; a character without a
            // single-byte form becomes '?'.
            const std::size_t count = text.size() < 79 ? text.size() : 79;
            for (std::size_t i = 0; i < count; ++i) {
                // One wide character gives exactly one byte, which is why the count of characters
                // also limits the bytes written.
                int c = std::wctob(static_cast<wint_t>(text[i]));
                // The result is kept as an int so that EOF can be told apart from a valid byte
                // before it is narrowed to char.
                pErrorDescription[i] = c == EOF ? '?' : static_cast<char>(c);
            }
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruIoctl(std::uint32_t ChannelID, std::uint32_t IoctlID, void* pInput, void* pOutput) {
    static const ExportInfo info{L"PassThruIoctl"};
    return RunExport(
        info,
        [&] {
            Log().Line(L"** %0.3fs PTIoctl(%lu, %s, %p, %p)", CallTime(), ChannelID, names::PrintIoctlID(IoctlID),
                       AsPointer(pInput), AsPointer(pOutput));
        },
        [&]() -> std::int32_t {
            switch (IoctlLevel(IoctlID)) {
                case eIoctlLevel::Channel:
                    OnChannelCall(ChannelID, [&] { RunChannelIoctl(ChannelID, IoctlID, pInput, pOutput); });
                    break;
                case eIoctlLevel::Device: RunDeviceIoctl(ChannelID, IoctlID, pInput, pOutput); break;
                case eIoctlLevel::Unrecognized:
                    throw j2534Error(nullptr, ERR_INVALID_IOCTL_ID,
                                     wformat(L"IoctlID %s unrecognized", names::PrintIoctlID(IoctlID)));
            }
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruGetNextTorvane(char** pName, std::uint32_t* pVersion, char** pAddress) {
    static const ExportInfo info{L"PassThruGetNextTorvane"};
    return RunExport(
        info, [&] { Log().Line(L"++ %0.3fs PTGetNextTorvane(%p, %p, %p)", CallTime(), AsPointer(pName), AsPointer(pVersion), AsPointer(pAddress)); },
        [&]() -> std::int32_t { return GetNextTorvane(pName, pVersion, pAddress); });
}

std::int32_t KX_STDCALL PassThruSetIncomingMsgCallback(std::uint32_t ChannelID, KX_INCOMING_MSG_CALLBACK callback,
                                                       std::uint32_t context) {
    static const ExportInfo info{L"PassThruSetIncomingMsgCallback"};
    return RunExport(
        info,
        [&] {
            // The context is a plain 32-bit value that the %p format expects as a pointer, so it
            // is widened to pointer size first; it is not dereferenced.
            Log().Line(L"** %0.3fs PTSetIncomingMsgCallback(%lu, %p, %p)", CallTime(), ChannelID,
                       reinterpret_cast<const void*>(callback), reinterpret_cast<const void*>(std::uintptr_t{context}));
        },
        [&]() -> std::int32_t {
            // The callback goes on as given, null included; what it means for the channel is
            // decided there.
            SetIncomingMsgCallback(ChannelID, callback, context);
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruFirmwareUpdate(const char* pName, KX_PROGRESS_CALLBACK callback,
                                               std::uint32_t context) {
    static const ExportInfo info{L"PassThruFirmwareUpdate"};
    return RunExport(
        info,
        [&] {
            Log().Line(L"** %0.3fs PTFirmwareUpdate(%p, %p, %p)", CallTime(), AsPointer(pName),
                       reinterpret_cast<const void*>(callback), reinterpret_cast<const void*>(std::uintptr_t{context}));
        },
        [&]() -> std::int32_t {
            // Must come before the next line, which reads the text behind pName.
            RequirePointer(pName, L"pName");
            Log().Line(L"   pName: %s", Widen(pName));
            // The callback and its context are passed on together.
            FirmwareUpdate(pName, callback, context);
            return STATUS_NOERROR;
        });
}

std::int32_t KX_STDCALL PassThruReadDetails(const char* pName, const char** szDetails) {
    static const ExportInfo info{L"PassThruReadDetails"};
    // Only pName is in the entry line; szDetails is not logged.
    return RunExport(
        info, [&] { Log().Line(L"** %0.3fs PTReadDetails(%p)", CallTime(), AsPointer(pName)); },
        [&]() -> std::int32_t {
            RequirePointer(pName, L"pName");
            Log().Line(L"   pName: %s", Widen(pName));
            // Checked after the name has been logged, so a call with a null szDetails still leaves
            // the device name in the log. If both pointers are null, pName is the one reported.
            RequirePointer(szDetails, L"szDetails");
            ReadDetails(pName, szDetails);
            return STATUS_NOERROR;
        });
}

}  // extern "C"
