#include "api/callframe.h"

#include "channels/cPassThruChannel.h"
#include "session/cPassThruState.h"

namespace kx::api {

std::shared_ptr<cPassThruState> LookupDevice(std::uint32_t deviceId) {
    auto session = Library().Devices().get(deviceId);
    // The id is printed as a signed number, so 0xFFFFFFFF appears in the text as -1.
    if (!session)
        throw j2534Error(nullptr, ERR_INVALID_DEVICE_ID,
                         wformat(L"DeviceID %ld is invalid", static_cast<std::int32_t>(deviceId)));
    return session;
}

std::shared_ptr<cPassThruState> LookupConnectedDevice(std::uint32_t deviceId) {
    auto session = LookupDevice(deviceId);
    if (session->ConnectionStatus() != eConnectionStatus::DEVICE_CONNECTED)
        throw j2534Error(session.get(), ERR_DEVICE_NOT_CONNECTED, L"Device not connected or connection broken");
    return session;
}

std::shared_ptr<cPassThruChannel> LookupChannel(std::uint32_t channelId) {
    auto channel = Library().Channels().get(channelId);
    // ConnectChannel holds an id with a null entry while it builds the channel; such an id is
    // refused here like an unknown one.
    if (!channel)
        throw j2534Error(nullptr, ERR_INVALID_CHANNEL_ID,
                         wformat(L"ChannelID %ld is invalid", static_cast<std::int32_t>(channelId)));
    cPassThruState* session = channel->Session();
    if (!session || session->ConnectionStatus() != eConnectionStatus::DEVICE_CONNECTED)
        throw j2534Error(session, ERR_DEVICE_NOT_CONNECTED, L"Device not connected or connection broken");
    return channel;
}

void RequirePointer(const void* pointer, const wchar_t* name) {
    if (!pointer) throw j2534Error(nullptr, ERR_NULL_PARAMETER, wformat(L"Parameter %s cannot be NULL", name));
}

void RequireNull(const void* pointer, const wchar_t* name) {
    if (pointer) throw j2534Error(nullptr, ERR_FAILED, wformat(L"Parameter %s must be NULL", name));
}

namespace detail {

bool ChannelRetired(std::uint32_t channelId) {
    const auto channel = Library().Channels().get(channelId);
    return !channel || channel->Retired();
}

void Enter(const ExportInfo& info) {
    Log().Initialise();
    if (info.startsCallClock) StartCallClockOnce();
    // For PassThruClose this stores "No error in PassThruClose()". An export with setsLastError
    // false leaves the previous call's text in place, so it can still be read.
    if (info.setsLastError) Library().SetLastError(std::wstring(L"No error in ") + info.name + L"()");
}

namespace {
void WriteResultLine(const ExportInfo& info, bool systemError, std::int32_t status, const std::wstring& text) {
    if (!Log().IsOn()) return;
    try {
        std::wstring result = names::PrintStatus(status);
        switch (info.resultLine) {
            case eResultLine::Plain: Log().Line(L"   Returning %s '%s'", result, text); break;
            case eResultLine::Timed:
                Log().Line(L"   %0.3fs Returning %s '%s'", CallTime(), result, text);
                break;
            case eResultLine::Open:
                Log().Line(systemError ? L"   E2 Returning %s '%s'" : L"   E1 Returning %s '%s'", result, text);
                break;
        }
    } catch (...) {
        // The log never turns a failure into a different one.
    }
}
}  // namespace

// The return stands outside the try, so the caller gets the error's own status even when storing
// the text or logging throws.
std::int32_t ReportFailure(const ExportInfo& info, const vexaErrorBase& error) {
    try {
        Library().SetLastError(error.TextString());
        if (error.IsDisconnect())
            if (const std::shared_ptr<cPassThruState> session = error.Session()) session->MarkConnectionBroken();
        WriteResultLine(info, false, error.Status(), Library().LastError());
    } catch (...) {
    }
    return error.Status();
}

// Passing true for systemError selects the E2 form of the Open result line; ReportFailure passes
// false and gets E1.
std::int32_t ReportSystemError(const ExportInfo& info, const std::wstring& what) {
    try {
        Library().SetLastError(L"System error '" + what + L"'");
        WriteResultLine(info, true, ERR_FAILED, Library().LastError());
    } catch (...) {
    }
    return ERR_FAILED;
}

}  // namespace detail
}  // namespace kx::api
