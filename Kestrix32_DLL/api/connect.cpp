#include "api/connect.h"

#include <memory>
#include <mutex>

#include "api/callframe.h"
#include "cPassThruLibrary.h"
#include "channels/cCAN.h"
#include "channels/cCec1.h"
#include "channels/cGMUart.h"
#include "channels/cISOSerial.h"
#include "channels/cJ1708.h"
#include "channels/cJ1850VPW.h"
#include "channels/cJ1939.h"
#include "channels/cMixedCAN.h"
#include "channels/pins.h"
#include "session/cPassThruState.h"
#include "session/protocol_table.h"
#include "wformat.h"

namespace kx::api {

namespace {

std::wstring Protocol(std::uint32_t protocolId) { return names::PrintProtocolID(protocolId); }

std::shared_ptr<cPassThruChannel> BuildChannel(eChannelClass channelClass, const sChannelSetup& setup) {
    switch (channelClass) {
        case eChannelClass::HSCAN: return std::make_shared<cHSCAN>(setup);
        case eChannelClass::HSISO15765: return std::make_shared<cHSISO15765>(setup);
        case eChannelClass::ISO9141: return std::make_shared<cISO9141>(setup);
        case eChannelClass::ISO14230: return std::make_shared<cISO14230>(setup);
        case eChannelClass::J1939: return std::make_shared<cJ1939>(setup);
        case eChannelClass::J1850VPW: return std::make_shared<cJ1850VPW>(setup);
        case eChannelClass::J1708: return std::make_shared<cJ1708>(setup);
        case eChannelClass::GMUart: return std::make_shared<cGMUart>(setup);
        case eChannelClass::Cec1: return std::make_shared<cCec1>(setup);
    }
    throw j2534Error(setup.session.get(), ERR_FAILED,
                     wformat(L"No channel class for %s", Protocol(setup.protocolId)));
}

void RefuseSecondChannel(const cPassThruState& session, std::uint32_t protocolId) {
    for (const auto& entry : Library().Channels().snapshot()) {
        const std::shared_ptr<cPassThruChannel>& channel = entry.second;
        // An entry may be null while another connect is building its channel, so the pointer is
        // tested first. The same protocol on a different device does not count.
        if (channel && channel->Session() == &session && channel->GetProtocolID() == protocolId)
            throw j2534Error(const_cast<cPassThruState*>(&session), ERR_CHANNEL_IN_USE,
                             wformat(L"There's already a %s channel open", Protocol(protocolId)));
    }
}

}  // namespace

void ConnectChannel(std::uint32_t deviceId, std::uint32_t protocolId, std::uint32_t connectFlags,
                    std::uint32_t baudRate, std::uint32_t* pChannelID) {
    const std::shared_ptr<cPassThruState> session = LookupConnectedDevice(deviceId);
    cPassThruState* const s = session.get();
    RequirePointer(pChannelID, L"pChannelID");
    *pChannelID = 0;

    if (!IsAcceptedProtocolId(protocolId))
        throw j2534Error(s, ERR_INVALID_PROTOCOL_ID, wformat(L"%s is an invalid ProtocolID", Protocol(protocolId)));
    // From the checks until the channel holds its endpoint and pins, no other
    // connect or pin change of this device runs: one that began later finds
    // them taken instead of opening the same endpoint on the device.
    std::lock_guard<std::mutex> pinsGuard(session->PinsLock());
    if (IsJ2534_1ProtocolId(protocolId)) RefuseSecondChannel(*session, protocolId);
    const auto row = FindProtocolRow(protocolId, connectFlags);
    if (!row)
        throw j2534Error(s, ERR_NOT_SUPPORTED, wformat(L"Unknown or unsupported protocol %s", Protocol(protocolId)));
    if (!HardwarePresent(*session, row->engine))
        throw j2534Error(s, ERR_NOT_SUPPORTED, wformat(L"There is no hardware present for %s", Protocol(protocolId)));
    if (AllHardwareBusy(*session, row->engine))
        throw j2534Error(s, ERR_CHANNEL_IN_USE,
                         wformat(L"All %s hardware is busy. Close some channels then retry?", Protocol(protocolId)));

    sChannelSetup setup;
    setup.session = session;
    setup.protocolId = protocolId;
    setup.connectFlags = connectFlags;
    setup.baudRate = baudRate;
    setup.address = vexa::kNoEndpointAddress;
    if (!row->PinSelected()) {
        const sPinPair pins{row->pinA, row->pinB};
        if (PinsInUse(*session, pins))
            throw j2534Error(s, ERR_PIN_INVALID, L"Somebody is already using these pins");
        const auto address = AllocateResource(*session, row->engine, pins);
        if (!address)
            throw j2534Error(s, ERR_FAILED,
                             L"Failed to pick a resource. There's a bug with one of the previous checks.");
        setup.address = *address;
        setup.pins = pins;
    }
    // The identifier is held by an empty entry until the channel stands, so
    // that no other connect takes it and no lookup finds a half-built channel.
    const std::uint32_t channelId = Library().Channels().add(nullptr, [](auto inUse) { return Library().NextId(inUse); });
    *pChannelID = channelId;
    // A PassThruClose of the device on another thread takes the device out
    // of its table before it clears the device's channels: a channel entered
    // after that clearing would outlive its device, so it is taken back, and
    // the connect fails as it would have a moment later.
    const auto closedMeanwhile = [&] { return Library().Devices().get(deviceId) != session; };
    const auto deviceGone = [&] {
        return j2534Error(nullptr, ERR_INVALID_DEVICE_ID,
                          wformat(L"DeviceID %ld is invalid", static_cast<std::int32_t>(deviceId)));
    };
    std::shared_ptr<cPassThruChannel> channel;
    try {
        setup.channelId = channelId;
        channel = BuildChannel(row->channelClass, setup);
    } catch (const vexaErrorBase&) {
        Library().Channels().take(channelId).value_or(nullptr);
        *pChannelID = 0;
        if (closedMeanwhile()) throw deviceGone();
        throw;
    } catch (...) {
        Library().Channels().take(channelId).value_or(nullptr);
        *pChannelID = 0;
        throw;
    }
    Library().Channels().assign(channelId, channel);
    if (closedMeanwhile()) {
        Library().Channels().take(channelId).value_or(nullptr);
        *pChannelID = 0;
        throw deviceGone();
    }
    // Another connect may have taken the same endpoint since it was picked.
    // The endpoint is then that channel's: the loser leaves it alone.
    if (!row->PinSelected()) {
        try {
            channel->RegisterAddress();
        } catch (const vexaErrorBase&) {
            Library().Channels().take(channelId).value_or(nullptr);
            *pChannelID = 0;
            throw j2534Error(s, ERR_CHANNEL_IN_USE,
                             wformat(L"All %s hardware is busy. Close some channels then retry?", Protocol(protocolId)));
        }
    }
    Log().Line(L"   returning ChannelID %d", channelId);
}

void DisconnectChannel(std::uint32_t channelId) {
    const std::shared_ptr<cPassThruChannel> channel = LookupChannel(channelId);
    // From here the channel goes whatever happens; a failed close is still
    // reported once it is gone. Threads reading from it wake first, without
    // waiting for the device. When another thread's Disconnect or Close is
    // already ending the channel, this one finds it gone.
    if (!channel->Retire())
        throw j2534Error(nullptr, ERR_INVALID_CHANNEL_ID,
                         wformat(L"ChannelID %ld is invalid", static_cast<std::int32_t>(channelId)));
    const std::uint32_t deviceId = channel->Session()->DeviceID();
    // Threads waiting for the device's answer to a request on the channel
    // wake too: the device answers nothing more once the channel is closed.
    if (channel->HasDeviceAddress()) {
        const cPassThruChannel::sTransmitEndpoints endpoints = channel->TransmitEndpoints();
        channel->Session()->Slots().Abandon(endpoints.first);
        if (endpoints.second) channel->Session()->Slots().Abandon(*endpoints.second);
    }
    const auto remove = [&] {
        channel->UnregisterAddress();
        Library().Channels().take(channelId).value_or(nullptr);
    };
    try {
        if (channel->HasDeviceAddress()) channel->CloseOnDevice();
    } catch (const vexaErrorBase&) {
        remove();
        // A PassThruClose of the device on another thread closed the channel
        // on the device first: it is gone, as asked.
        if (!Library().Devices().contains(deviceId)) return;
        throw;
    }
    remove();
}

}  // namespace kx::api
