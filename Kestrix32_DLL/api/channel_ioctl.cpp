#include "api/channel_ioctl.h"

#include <cstdint>

#include "api/callframe.h"
#include "api/message_calls.h"
#include "channels/cPassThruChannel.h"
#include "channels/pins.h"
#include "wformat.h"

namespace kx::api {

namespace {

// The most entries one SCONFIG_LIST may carry.
constexpr std::uint32_t kMaxConfigParams = 50;

// GET_CONFIG and SET_CONFIG: entry by entry, in order; entries before a
// failing one stay read or applied.
void RunConfig(cPassThruChannel& channel, bool set, void* pInput, void* pOutput) {
    RequirePointer(pInput, L"pInput");
    const auto* list = static_cast<const SCONFIG_LIST*>(pInput);
    RequirePointer(list->ConfigPtr, L"((SCONFIG_LIST*)pInput)->ConfigPtr");
    const std::uint32_t count = list->NumOfParams;
    if (count == 0 || count > kMaxConfigParams)
        throw j2534Error(nullptr, ERR_FAILED,
                         wformat(L"Value NumOfParams (%ld) is unresonable. Is pInput (0x%s) a bogus pointer?",
                                 static_cast<std::int32_t>(count), PointerText(pInput)));
    RequireNull(pOutput, L"pOutput");
    Log().Line(L"   %ld parameter(s) at %p:", static_cast<std::int32_t>(count), static_cast<const void*>(list->ConfigPtr));
    for (std::uint32_t i = 0; i < count; ++i) {
        SCONFIG& entry = list->ConfigPtr[i];
        if (!IsPinParameter(entry.Parameter) && channel.Pins().Unset())
            throw j2534Error(channel.Session(), ERR_PIN_INVALID, L"Need to set J1962_PINS first");
        const auto line = [&] {
            Log().Line(L"   [%ld/%ld] %s = %08x '%s'", static_cast<std::int32_t>(i + 1), static_cast<std::int32_t>(count),
                       names::PrintConfigParam(entry.Parameter), entry.Value,
                       names::ConfigValueText(entry.Parameter, entry.Value));
        };
        if (set) {
            line();
            channel.SetConfig(entry.Parameter, entry.Value);
        } else {
            channel.GetConfig(entry.Parameter, entry.Value);
            line();
        }
    }
}

// CLEAR_TX_BUFFER, CLEAR_RX_BUFFER, CLEAR_PERIODIC_MSGS, CLEAR_MSG_FILTERS.
void RunClear(std::uint32_t channelId, std::uint32_t ioctlId, void* pInput, void* pOutput) {
    const std::shared_ptr<cPassThruChannel> channel = LookupMessageChannel(channelId, true);
    RequireNull(pInput, L"pInput");
    RequireNull(pOutput, L"pOutput");
    switch (ioctlId) {
        case CLEAR_TX_BUFFER: channel->ClearTx(); break;
        case CLEAR_RX_BUFFER: channel->ClearRx(); break;
        case CLEAR_PERIODIC_MSGS: channel->ClearPeriodics(); break;
        default: channel->ClearFilters(); break;
    }
}

}  // namespace

bool RunChannelIoctl(std::uint32_t channelId, std::uint32_t ioctlId, void* pInput, void* pOutput) {
    switch (ioctlId) {
        case GET_CONFIG:
        case SET_CONFIG:
            RunConfig(*LookupChannel(channelId), ioctlId == SET_CONFIG, pInput, pOutput);
            return true;
        case CLEAR_TX_BUFFER:
        case CLEAR_RX_BUFFER:
        case CLEAR_PERIODIC_MSGS:
        case CLEAR_MSG_FILTERS:
            RunClear(channelId, ioctlId, pInput, pOutput);
            return true;
        default:
            return false;
    }
}

}  // namespace kx::api
