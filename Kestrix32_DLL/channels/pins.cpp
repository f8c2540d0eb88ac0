#include "channels/pins.h"

#include <mutex>

#include "cPassThruLibrary.h"
#include "channels/cPassThruChannelNormal.h"
#include "channels/config_params.h"
#include "diag/log.h"
#include "diag/names.h"
#include "errors.h"
#include "j2534.h"
#include "session/cPassThruState.h"
#include "session/protocol_table.h"
#include "wformat.h"

namespace kx {

namespace {

// The J1939 connector's pin pairs: (hi, lo) of the J1939_PINS value and the
// device pins they select.
struct sConnectorPins {
    std::uint32_t value;
    sPinPair pins;
};
// The value 0x0304 selects device pins 6 and 14; a second pin of 0, as in the row for 0x0800,
// means that one pin is used alone. Values and pairs must both stay unique, because the table is
// searched in both directions and the first hit wins.
const sConnectorPins kJ1939Pins[] = {
    {0x0304, {6, 14}}, {0x0607, {0x1B, 0x1C}}, {0x0809, {3, 11}}, {0x0800, {3, 0}}, {0x0900, {11, 0}},
};
const sConnectorPins kJ1708Pins[] = {{0x0102, {0x1B, 0x1C}}};

template <std::size_t N>
const sConnectorPins* ByValue(const sConnectorPins (&table)[N], std::uint32_t value) {
    for (const sConnectorPins& p : table)
        if (p.value == value) return &p;
    return nullptr;
}

template <std::size_t N>
const sConnectorPins* ByPins(const sConnectorPins (&table)[N], sPinPair pins) {
    for (const sConnectorPins& p : table)
        if (p.pins == pins) return &p;
    return nullptr;
}

const wchar_t* PinParameterName(std::uint32_t parameter) {
    return parameter == J1962_PINS ? L"J1962_PINS" : parameter == J1939_PINS ? L"J1939_PINS" : L"J1708_PINS";
}

// The list also holds the resource itself, so a channel on its own address counts too. With two
// resources in the same group of one board, a channel on either makes both busy.
bool Busy(cPassThruState& session, const std::vector<sDeviceResource>& list, const sDeviceResource& resource) {
    for (const sDeviceResource& other : list)
        if (other.address.Board() == resource.address.Board() && other.group == resource.group &&
            session.FindChannel(other.address))
            return true;
    return false;
}

bool Serves(const sDeviceResource& r, const sEngineTriple& engine) {
    return r.resourceClass == engine.resourceClass && r.kind == engine.kind && r.engine == engine.engine;
}

// Pin 0 stands for no pin and must not clash, so (3, 0) and (11, 0) can be held side by side.
bool Shares(std::uint32_t pin, sPinPair pins) { return pin != 0 && (pin == pins.a || pin == pins.b); }

}  // namespace

bool HardwarePresent(const cPassThruState& session, const sEngineTriple& engine) {
    for (const sDeviceResource& r : session.Resources())
        if (Serves(r, engine)) return true;
    return false;
}

// Without a resource of this engine the loop finds nothing free and the answer is true, so it
// takes HardwarePresent to tell missing hardware from busy hardware.
bool AllHardwareBusy(cPassThruState& session, const sEngineTriple& engine) {
    const std::vector<sDeviceResource> list = session.Resources();
    for (const sDeviceResource& r : list)
        if (Serves(r, engine) && !Busy(session, list, r)) return false;
    return true;
}

bool PinsInUse(const cPassThruState& session, sPinPair pins) {
    if (pins.Unset()) return false;
    if (Shares(session.VoltagePin(), pins) || Shares(session.GroundPin(), pins)) return true;
    for (const auto& entry : Library().Channels().snapshot()) {
        const std::shared_ptr<cPassThruChannel>& channel = entry.second;
        // Pin numbers belong to one device, so a channel of another session may hold the same
        // ones.
        if (!channel || channel->Session() != &session) continue;
        const sPinPair held = channel->Pins();
        if (Shares(held.a, pins) || Shares(held.b, pins)) return true;
    }
    return false;
}

std::optional<vexa::cVexaAddress> AllocateResource(cPassThruState& session, const sEngineTriple& engine,
                                                   sPinPair pins) {
    const std::vector<sDeviceResource> list = session.Resources();
    // The pair is compared in order: a request for (6, 14) does not take a resource listed as (14,
    // 6). The address is only a pick, and nothing is held until the caller registers it.
    for (const sDeviceResource& r : list)
        if (Serves(r, engine) && r.pinA == pins.a && r.pinB == pins.b && !Busy(session, list, r))
            return r.address;
    return std::nullopt;
}

bool IsPinParameter(std::uint32_t parameter) {
    return parameter == J1962_PINS || parameter == J1939_PINS || parameter == J1708_PINS;
}

sPinPair DecodePinParameter(cPassThruState* session, std::uint32_t parameter, std::uint32_t value) {
    const std::uint32_t hi = (value >> 8) & 0xFF;
    const std::uint32_t lo = value & 0xFF;
    switch (parameter) {
        // Any two bytes pass here, for example 0x060E as (6, 14). Pins that no resource has are
        // turned down later, when AllocateResource finds no match.
        case J1962_PINS: return {hi, lo};
        case J1939_PINS:
            if (const sConnectorPins* p = ByValue(kJ1939Pins, (hi << 8) | lo)) return p->pins;
            throw j2534Error(session, ERR_NOT_SUPPORTED, wformat(L"J1939_PINS pins not supported %d", value));
        case J1708_PINS:
            if (const sConnectorPins* p = ByValue(kJ1708Pins, (hi << 8) | lo)) return p->pins;
            throw j2534Error(session, ERR_NOT_SUPPORTED, wformat(L"J1708_PINS pins not supported %d", value));
        // No return follows the switch, so this call has to throw.
        default: RaiseInvalidParameter(session, parameter);
    }
}

void SetPinParameter(cPassThruChannelNormal& channel, std::uint32_t parameter, std::uint32_t value) {
    cPassThruState* const session = channel.Session();
    if (!IsPinParameter(parameter)) RaiseInvalidParameter(session, parameter);
    // Until the channel holds the pins and its endpoint (PinsLock).
    std::lock_guard<std::mutex> pinsGuard(session->PinsLock());
    if (!channel.Pins().Unset())
        throw j2534Error(session, ERR_CHANNEL_IN_USE, L"Channel is already assigned to pins");
    const auto row = FindProtocolRow(channel.GetProtocolID(), channel.ConnectFlags());
    if (!row)
        throw j2534Error(session, ERR_NOT_SUPPORTED,
                         wformat(L"Unknown or unsupported protocol %s", names::PrintProtocolID(channel.GetProtocolID())));
    const sPinPair pins = DecodePinParameter(session, parameter, value);
    if (PinsInUse(*session, pins))
        throw j2534Error(session, ERR_PIN_IN_USE, L"Another channel is already using these pins");
    const auto address = AllocateResource(*session, row->engine, pins);
    if (!address) throw j2534Error(session, ERR_NOT_SUPPORTED, L"No resource available to satisfy this request");

    Log().Line(L"   Connecting J1962_PINS %ld at %d", static_cast<long>(value), channel.BaudRate());
    channel.SetDeviceAddress(*address);
    // From here on a failure leaves the channel without pins and without the
    // endpoint: a later Disconnect must not close the endpoint under whichever
    // channel takes it next.
    const auto giveBack = [&channel] {
        channel.SetPins({0, 0});
        channel.SetDeviceAddress(vexa::kNoEndpointAddress);
    };
    try {
        channel.Endpoint().Open(channel.ConnectFlags(), channel.BaudRate());
    } catch (...) {
        giveBack();
        throw;
    }
    try {
        channel.EnablePins(pins);
        channel.SetPins(pins);
        // A channel that PassThruDisconnect took out meanwhile is not brought
        // back: it closes what it opened and reports itself gone.
        if (channel.Retired() || !Library().Channels().contains(channel.ChannelID()))
            throw j2534Error(session, ERR_INVALID_CHANNEL_ID,
                             wformat(L"ChannelID %ld is invalid", static_cast<std::int32_t>(channel.ChannelID())));
    } catch (...) {
        try {
            channel.CloseOnDevice();
        } catch (const vexaErrorBase&) {
            // The failure that made the close necessary is the one reported.
        }
        giveBack();
        throw;
    }
    // Another channel may have taken the same endpoint since it was picked;
    // the endpoint is then that channel's, and this one leaves it alone.
    try {
        channel.RegisterAddress();
    } catch (const vexaErrorBase&) {
        giveBack();
        throw j2534Error(session, ERR_NOT_SUPPORTED, L"No resource available to satisfy this request");
    }
}

void GetPinParameter(const cPassThruChannelNormal& channel, std::uint32_t parameter, std::uint32_t& value) {
    cPassThruState* const session = channel.Session();
    const sPinPair pins = channel.Pins();
    switch (parameter) {
        case J1962_PINS:
            // A channel without pins passes this test and reads as 0 without an error, whereas the
            // two table lookups below raise for it.
            if (pins.a > 0x1C) break;
            value = ((pins.a & 0xFF) << 8) | (pins.b & 0xFF);
            return;
        case J1939_PINS:
            if (const sConnectorPins* p = ByPins(kJ1939Pins, pins)) {
                value = p->value;
                return;
            }
            break;
        case J1708_PINS:
            if (const sConnectorPins* p = ByPins(kJ1708Pins, pins)) {
                value = p->value;
                return;
            }
            break;
        default: RaiseInvalidParameter(session, parameter);
    }
    value = 0;
    throw j2534Error(session, ERR_FAILED, std::wstring(L"Pin was not set using ") + PinParameterName(parameter));
}

}  // namespace kx
