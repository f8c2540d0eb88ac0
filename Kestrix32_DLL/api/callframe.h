// The frame that every export runs: log initialisation, the success text,
// the entry line, the argument checks and lookups, and the conversion of
// every failure into a J2534 status and the last-error text. No exception
// ever leaves an export.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "cPassThruLibrary.h"
#include "diag/call_clock.h"
#include "diag/log.h"
#include "diag/names.h"
#include "errors.h"
#include "j2534.h"
#include "platform/clock.h"
#include "wformat.h"

namespace kx::api {

// How an export writes its "Returning" line on failure.
enum class eResultLine {
    Plain,  // "   Returning %s '%s'"
    Timed,  // "   %0.3fs Returning %s '%s'" (the message calls)
    Open,   // "   E1 Returning ..." / "   E2 Returning ..." (PassThruOpen)
};

struct ExportInfo {
    const wchar_t* name;  // "PassThruClose"
    eResultLine resultLine = eResultLine::Plain;
    bool setsLastError = true;  // false only for PassThruGetLastError
    bool startsCallClock = false;  // true only for PassThruOpen
};

// Lookups and pointer checks of the frame; each throws the frame's error.
std::shared_ptr<cPassThruState> LookupDevice(std::uint32_t deviceId);
// LookupDevice, and the session must be DEVICE_CONNECTED.
std::shared_ptr<cPassThruState> LookupConnectedDevice(std::uint32_t deviceId);
// The channel, whose session must be DEVICE_CONNECTED.
std::shared_ptr<cPassThruChannel> LookupChannel(std::uint32_t channelId);
void RequirePointer(const void* pointer, const wchar_t* name);
// Runs the body of a call on `channelId`. When another thread disconnects the
// channel while the call is with the device, the device's refusal (or the
// end of the wait) is reported as what the call would have met a moment
// later: the ChannelID is invalid. An identifier that named no channel when
// the call began (a DeviceID given to PassThruIoctl) keeps its own failure.
template <class Body>
void OnChannelCall(std::uint32_t channelId, Body&& body);
void RequireNull(const void* pointer, const wchar_t* name);

namespace detail {
std::int32_t ReportFailure(const ExportInfo& info, const vexaErrorBase& error);
std::int32_t ReportSystemError(const ExportInfo& info, const std::wstring& what);
void Enter(const ExportInfo& info);
// Whether the channel is gone from the table or on its way out.
bool ChannelRetired(std::uint32_t channelId);
}  // namespace detail

// Runs one export. `entry` writes the entry line (called only while the log
// is on); `body` does the work and returns the status, STATUS_NOERROR unless
// it ends the call early without a failure line.
template <class Entry, class Body>
std::int32_t RunExport(const ExportInfo& info, Entry&& entry, Body&& body) noexcept {
    try {
        detail::Enter(info);
        if (Log().IsOn()) entry();
        return body();
    } catch (const vexaErrorBase& error) {
        return detail::ReportFailure(info, error);
    } catch (const std::exception& error) {
        return detail::ReportSystemError(info, Widen(error.what()));
    } catch (...) {
        return detail::ReportSystemError(info, L"unknown exception");
    }
}

template <class Body>
void OnChannelCall(std::uint32_t channelId, Body&& body) {
    const bool wasChannel = Library().Channels().get(channelId) != nullptr;
    try {
        body();
    } catch (const j2534Error&) {
        throw;
    } catch (const vexaErrorBase&) {
        if (!wasChannel || !detail::ChannelRetired(channelId)) throw;
        throw j2534Error(nullptr, ERR_INVALID_CHANNEL_ID,
                         wformat(L"ChannelID %ld is invalid", static_cast<std::int32_t>(channelId)));
    }
}

}  // namespace kx::api
