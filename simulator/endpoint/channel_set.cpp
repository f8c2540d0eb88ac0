/*
 * Keeps the open channels in one vector and sends each request to the channel that owns its
 * destination address. Handle deals with open and close itself; any other command needs an owner
 * from Find and is passed on to that channel, a pin request only after a check against the board's
 * wiring. An ISO 15765 channel can own two addresses, its own and a raw-CAN partner's, so lookups
 * ask Owns instead of comparing addresses.
 */
#include "endpoint/channel_set.h"

#include <algorithm>

#include "device/board_resources.h"
#include "device/status_response.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;

cSimChannel* cChannelSet::Find(cVexaAddress address) {
    for (auto& c : m_channels)
        if (c->Owns(address)) return c.get();
    return nullptr;
}

const cSimChannel* cChannelSet::Find(cVexaAddress address) const {
    for (const auto& c : m_channels)
        if (c->Owns(address)) return c.get();
    return nullptr;
}

std::vector<const cSimChannel*> cChannelSet::Channels() const {
    std::vector<const cSimChannel*> out;
    for (const auto& c : m_channels) out.push_back(c.get());
    return out;
}

void cChannelSet::CloseAll() {
    // The note is written only when something was open, so a repeated call stays silent.
    if (!m_channels.empty()) m_device.Note("all channels closed");
    m_channels.clear();
}

void cChannelSet::LinkDrained() {
    for (const auto& channel : m_channels) channel->LinkDrained();
}

std::optional<cWireFrame> cChannelSet::Handle(const sFrameHeader& h, const cByteReader& p, std::uint8_t boardType) {
    if (h.command == cOpenChannel) return Open(h, p, boardType);
    if (h.command == cCloseChannel) return Close(h);
    cSimChannel* channel = Find(h.dest);
    if (!channel) return StatusResponse(h, eInvalidChannelId, "channel not open");
    if (h.command == cSetPin) {
        const auto pin = sSetPin::Read(p);
        // A disconnect names no new wiring to check, so it goes straight to the channel, as does a
        // payload that Read cannot parse.
        if (pin && pin->connect != sSetPin::kDisconnect &&
            !AcceptsPins(boardType, h.dest.Resource(), pin->pinA, pin->pinB))
            return StatusResponse(h, ePinNotSupported, "pins not wired to this resource");
    }
    return channel->Handle(h, p);
}

std::optional<cWireFrame> cChannelSet::Open(const sFrameHeader& h, const cByteReader& p, std::uint8_t boardType) {
    const auto r = sOpenChannel::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "open channel: payload too short");
    if (cSimChannel* owner = Find(h.dest)) {
        if (owner->Address() != h.dest) {
            // The raw-CAN side of an open ISO 15765 channel: open already.
            owner->ReopenPartner(h.dest, r->connectFlags, r->baudRate);
            return StatusResponse(h, eSuccess);
        }
        return StatusResponse(h, eChannelInUse, "channel already open");
    }
    const eFamily family = ResourceFamily(boardType, h.dest.Resource());
    std::optional<cVexaAddress> partner;
    if (family == eFamily::Iso15765) {
        if (auto res = IsoPartnerOf(boardType, h.dest.Resource())) {
            partner = cVexaAddress(h.dest.Board(), *res);
            // Without this check two channels would own the partner's address, and Find would
            // return only the one opened first.
            if (Find(*partner)) return StatusResponse(h, eChannelInUse, "raw CAN endpoint on these wires is open");
        }
    }
    m_channels.push_back(std::make_unique<cSimChannel>(m_device, m_buses, m_pins, h.dest, family, r->connectFlags,
                                                       r->baudRate, partner));
    m_device.Note(std::string("channel ") + kx::EngineFamilyName(family) + " open at resource " +
                  std::to_string(h.dest.Resource()) +
                  (partner ? " with raw CAN partner " + std::to_string(partner->Resource()) : std::string()));
    return StatusResponse(h, eSuccess);
}

std::optional<cWireFrame> cChannelSet::Close(const sFrameHeader& h) {
    auto it = std::find_if(m_channels.begin(), m_channels.end(), [&](const auto& c) { return c->Owns(h.dest); });
    if (it == m_channels.end()) return StatusResponse(h, eInvalidChannelId, "channel not open");
    // Address() is read before erase destroys the channel. It gives the main resource even when
    // the request named the partner, since closing either address ends the whole channel.
    m_device.Note("channel at resource " + std::to_string((*it)->Address().Resource()) + " closed");
    m_channels.erase(it);
    return StatusResponse(h, eSuccess);
}

}  // namespace kxsim
