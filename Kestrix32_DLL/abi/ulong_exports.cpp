// The 18 exports of libkexpt432_ulong.so, for clients whose J2534 integers
// are C `unsigned long` (8 bytes on 64-bit Linux). Each converts its
// arguments, calls the 32-bit export of the same name (built into this
// library as kxNarrow...) and converts what comes back; a value that does
// not fit 32 bits is refused through the call frame before anything runs.
#include "abi/narrow_names.h"
#include "j2534.h"
#include "abi/narrow_names_end.h"

#include <deque>
#include <mutex>

#include "abi/ulong_convert.h"
#include "abi/ulong_ioctl.h"
#include "abi/ulong_types.h"
#include "api/callframe.h"

using namespace kx;
using namespace kx::api;
using kx::ulong::cMsg;
using kx::ulong::cMsgArray;
using kx::ulong::cWord;
using kx::ulong::Fit;
using kx::ulong::RunIoctl;
using WideMsg = kx::ulong::PASSTHRU_MSG;
using kx::ulong::INCOMING_MSG_CALLBACK;
using kx::ulong::PROGRESS_CALLBACK;

namespace {

// Runs one export of the layer. A refusal thrown by a conversion goes
// through the frame as the 32-bit export's own failures do.
template <class Body>
long Forward(const ExportInfo& info, Body&& body) noexcept {
    try {
        return body();
    } catch (const vexaErrorBase& error) {
        api::detail::Enter(info);
        if (Log().IsOn()) Log().Line(L"** %0.3fs %s", CallTime(), info.name);
        return api::detail::ReportFailure(info, error);
    } catch (const std::exception& error) {
        api::detail::Enter(info);
        return api::detail::ReportSystemError(info, Widen(error.what()));
    } catch (...) {
        api::detail::Enter(info);
        return api::detail::ReportSystemError(info, L"unknown exception");
    }
}

// The callbacks of the `unsigned long` form with their full contexts. The
// 32-bit core calls a trampoline whose context is the index of the pair;
// pairs are kept for the life of the library and reused, so a callback
// that may still be running never loses its pair.
struct sCallback {
    void* function;
    unsigned long context;
};

class cCallbacks {
public:
    std::uint32_t Index(void* function, unsigned long context) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_pairs.size(); ++i)
            if (m_pairs[i].function == function && m_pairs[i].context == context) return static_cast<std::uint32_t>(i);
        m_pairs.push_back({function, context});
        return static_cast<std::uint32_t>(m_pairs.size() - 1);
    }
    sCallback At(std::uint32_t index) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return index < m_pairs.size() ? m_pairs[index] : sCallback{nullptr, 0};
    }

private:
    std::mutex m_mutex;
    std::deque<sCallback> m_pairs;
};

cCallbacks& Callbacks() {
    static cCallbacks* callbacks = new cCallbacks;  // outlives every thread that calls back
    return *callbacks;
}

void KX_STDCALL IncomingTrampoline(std::uint32_t index) {
    const sCallback c = Callbacks().At(index);
    if (c.function) reinterpret_cast<INCOMING_MSG_CALLBACK>(c.function)(c.context);
}

void KX_STDCALL ProgressTrampoline(std::uint32_t index, const char* text, std::uint32_t position,
                                   std::uint32_t total) {
    const sCallback c = Callbacks().At(index);
    if (c.function) reinterpret_cast<PROGRESS_CALLBACK>(c.function)(c.context, text, position, total);
}

const ExportInfo kOpen{L"PassThruOpen", eResultLine::Open, true, true};
const ExportInfo kClose{L"PassThruClose"};
const ExportInfo kConnect{L"PassThruConnect"};
const ExportInfo kDisconnect{L"PassThruDisconnect"};
const ExportInfo kReadMsgs{L"PassThruReadMsgs", eResultLine::Timed};
const ExportInfo kWriteMsgs{L"PassThruWriteMsgs", eResultLine::Timed};
const ExportInfo kStartPeriodic{L"PassThruStartPeriodicMsg"};
const ExportInfo kStopPeriodic{L"PassThruStopPeriodicMsg"};
const ExportInfo kStartFilter{L"PassThruStartMsgFilter"};
const ExportInfo kStopFilter{L"PassThruStopMsgFilter"};
const ExportInfo kVoltage{L"PassThruSetProgrammingVoltage"};
const ExportInfo kReadVersion{L"PassThruReadVersion"};
const ExportInfo kLastError{L"PassThruGetLastError", eResultLine::Plain, false, false};
const ExportInfo kIoctl{L"PassThruIoctl"};
const ExportInfo kTorvane{L"PassThruGetNextTorvane"};
const ExportInfo kCallback{L"PassThruSetIncomingMsgCallback"};
const ExportInfo kFirmware{L"PassThruFirmwareUpdate"};
const ExportInfo kDetails{L"PassThruReadDetails"};

std::uint32_t DeviceId(unsigned long v) { return Fit(v, L"DeviceID", ERR_INVALID_DEVICE_ID); }
std::uint32_t ChannelId(unsigned long v) { return Fit(v, L"ChannelID", ERR_INVALID_CHANNEL_ID); }

// ReadMsgs and WriteMsgs: the count in and out, the messages one way.
template <class Call>
long Messages(unsigned long ChannelID, WideMsg* pMsg, unsigned long* pNumMsgs, unsigned long Timeout, bool in,
              Call&& call) {
    // WriteMsgs reports no message sent on every failure, a refusal here
    // included; ReadMsgs leaves the count alone until it has read.
    unsigned long wanted = pNumMsgs ? *pNumMsgs : 0;
    if (in && pNumMsgs) *pNumMsgs = 0;
    const std::uint32_t channel = ChannelId(ChannelID);
    cWord count(pNumMsgs ? &wanted : nullptr, L"NumMsgs", ERR_FAILED);
    const std::uint32_t timeout = Fit(Timeout, L"Timeout", ERR_FAILED);
    cMsgArray msgs(pMsg, pNumMsgs ? *count.Get() : 0, in);
    const std::int32_t status = call(channel, msgs.Get(), count.Get(), timeout);
    count.Store(status);
    if (pNumMsgs) *pNumMsgs = wanted;
    if (!in && pNumMsgs) msgs.Store(*count.Get());
    return status;
}

}  // namespace

extern "C" {

KX_EXPORT long PassThruOpen(void* pName, unsigned long* pDeviceID) {
    return Forward(kOpen, [&] {
        cWord device(pDeviceID);
        const std::int32_t status = kxNarrowPassThruOpen(pName, device.Get());
        device.Store(status);
        return status;
    });
}

KX_EXPORT long PassThruClose(unsigned long DeviceID) {
    return Forward(kClose, [&] { return kxNarrowPassThruClose(DeviceId(DeviceID)); });
}

KX_EXPORT long PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID, unsigned long Flags,
                               unsigned long BaudRate, unsigned long* pChannelID) {
    return Forward(kConnect, [&] {
        const std::uint32_t device = DeviceId(DeviceID);
        const std::uint32_t protocol = Fit(ProtocolID, L"ProtocolID", ERR_INVALID_PROTOCOL_ID);
        const std::uint32_t flags = Fit(Flags, L"Flags", ERR_INVALID_FLAGS);
        const std::uint32_t baud = Fit(BaudRate, L"BaudRate", ERR_INVALID_BAUDRATE);
        cWord channel(pChannelID);
        const std::int32_t status = kxNarrowPassThruConnect(device, protocol, flags, baud, channel.Get());
        channel.Store(status);
        return status;
    });
}

KX_EXPORT long PassThruDisconnect(unsigned long ChannelID) {
    return Forward(kDisconnect, [&] { return kxNarrowPassThruDisconnect(ChannelId(ChannelID)); });
}

KX_EXPORT long PassThruReadMsgs(unsigned long ChannelID, WideMsg* pMsg, unsigned long* pNumMsgs,
                                unsigned long Timeout) {
    return Forward(kReadMsgs, [&] { return Messages(ChannelID, pMsg, pNumMsgs, Timeout, false, kxNarrowPassThruReadMsgs); });
}

KX_EXPORT long PassThruWriteMsgs(unsigned long ChannelID, WideMsg* pMsg, unsigned long* pNumMsgs,
                                 unsigned long Timeout) {
    return Forward(kWriteMsgs, [&] { return Messages(ChannelID, pMsg, pNumMsgs, Timeout, true, kxNarrowPassThruWriteMsgs); });
}

KX_EXPORT long PassThruStartPeriodicMsg(unsigned long ChannelID, WideMsg* pMsg, unsigned long* pMsgID,
                                        unsigned long TimeInterval) {
    return Forward(kStartPeriodic, [&] {
        const std::uint32_t channel = ChannelId(ChannelID);
        cMsg msg(pMsg, L"pMsg", true);
        const std::uint32_t interval = Fit(TimeInterval, L"TimeInterval", ERR_INVALID_TIME_INTERVAL);
        cWord msgId(pMsgID);
        const std::int32_t status = kxNarrowPassThruStartPeriodicMsg(channel, msg.Get(), msgId.Get(), interval);
        msgId.Store(status);
        return status;
    });
}

KX_EXPORT long PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID) {
    return Forward(kStopPeriodic, [&] {
        const std::uint32_t channel = ChannelId(ChannelID);
        return kxNarrowPassThruStopPeriodicMsg(channel, Fit(MsgID, L"MsgID", ERR_INVALID_MSG_ID));
    });
}

KX_EXPORT long PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType, WideMsg* pMaskMsg,
                                      WideMsg* pPatternMsg, WideMsg* pFlowControlMsg,
                                      unsigned long* pFilterID) {
    return Forward(kStartFilter, [&] {
        const std::uint32_t channel = ChannelId(ChannelID);
        const std::uint32_t type = Fit(FilterType, L"FilterType", ERR_FAILED);
        cMsg mask(pMaskMsg, L"pMaskMsg", true), pattern(pPatternMsg, L"pPatternMsg", true),
            flowControl(pFlowControlMsg, L"pFlowControlMsg", true);
        cWord filter(pFilterID);
        const std::int32_t status =
            kxNarrowPassThruStartMsgFilter(channel, type, mask.Get(), pattern.Get(), flowControl.Get(), filter.Get());
        filter.Store(status);
        return status;
    });
}

KX_EXPORT long PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID) {
    return Forward(kStopFilter, [&] {
        const std::uint32_t channel = ChannelId(ChannelID);
        return kxNarrowPassThruStopMsgFilter(channel, Fit(FilterID, L"FilterID", ERR_INVALID_FILTER_ID));
    });
}

KX_EXPORT long PassThruSetProgrammingVoltage(unsigned long DeviceID, unsigned long PinNumber, unsigned long Voltage) {
    return Forward(kVoltage, [&] {
        const std::uint32_t device = DeviceId(DeviceID);
        const std::uint32_t pin = Fit(PinNumber, L"PinNumber", ERR_PIN_INVALID);
        return kxNarrowPassThruSetProgrammingVoltage(device, pin, Fit(Voltage, L"Voltage", ERR_EXCEEDED_LIMIT));
    });
}

KX_EXPORT long PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                   char* pApiVersion) {
    return Forward(kReadVersion, [&] {
        return kxNarrowPassThruReadVersion(DeviceId(DeviceID), pFirmwareVersion, pDllVersion, pApiVersion);
    });
}

KX_EXPORT long PassThruGetLastError(char* pErrorDescription) {
    return Forward(kLastError, [&] { return kxNarrowPassThruGetLastError(pErrorDescription); });
}

KX_EXPORT long PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput, void* pOutput) {
    return Forward(kIoctl, [&] { return RunIoctl(kxNarrowPassThruIoctl, ChannelID, IoctlID, pInput, pOutput); });
}

KX_EXPORT long PassThruGetNextTorvane(char** pName, unsigned long* pVersion, char** pAddress) {
    return Forward(kTorvane, [&] {
        cWord version(pVersion);
        const std::int32_t status = kxNarrowPassThruGetNextTorvane(pName, version.Get(), pAddress);
        version.Store(status);
        return status;
    });
}

KX_EXPORT long PassThruSetIncomingMsgCallback(unsigned long ChannelID, INCOMING_MSG_CALLBACK callback,
                                              unsigned long context) {
    return Forward(kCallback, [&] {
        const std::uint32_t channel = ChannelId(ChannelID);
        if (!callback) return kxNarrowPassThruSetIncomingMsgCallback(channel, nullptr, 0);
        return kxNarrowPassThruSetIncomingMsgCallback(channel, IncomingTrampoline,
                                                      Callbacks().Index(reinterpret_cast<void*>(callback), context));
    });
}

KX_EXPORT long PassThruFirmwareUpdate(const char* pName, PROGRESS_CALLBACK callback, unsigned long context) {
    return Forward(kFirmware, [&] {
        if (!callback) return kxNarrowPassThruFirmwareUpdate(pName, nullptr, 0);
        return kxNarrowPassThruFirmwareUpdate(pName, ProgressTrampoline,
                                              Callbacks().Index(reinterpret_cast<void*>(callback), context));
    });
}

KX_EXPORT long PassThruReadDetails(const char* pName, const char** szDetails) {
    return Forward(kDetails, [&] { return kxNarrowPassThruReadDetails(pName, szDetails); });
}

}  // extern "C"
