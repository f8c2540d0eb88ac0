// ISO 15765 channels: an ISO 15765 side (cPassThruChannelISO) and a raw CAN
// side (cCAN) of the same bus over one channel (one ChannelID, one receive
// FIFO, one loopback FIFO), each with its own device endpoint: the ISO
// 15765 engine and the raw-CAN engine of the same board, sharing group and
// pins.
//
// The CAN_MIXED_FORMAT setting decides what the CAN side may do: with OFF
// only ISO messages are sent and received; with ON messages of the CAN-side
// ProtocolID (CAN for ISO15765, CAN_PS for ISO15765_PS) are sent through the
// CAN endpoint, pass and block filters live there, and frames that match no
// flow-control filter arrive as CAN messages; ALL_FRAMES adds every frame of
// the ISO traffic (received, transmitted and flow control) as CAN messages.
//
// Every operation is routed: messages, periodic and repeat messages by their
// ProtocolID; filters flow-control first; indications and confirmations by
// the endpoint they came from. Queues, parameters and pins belong to the ISO
// endpoint; the device keeps the CAN partner open with it.
#pragma once

#include <atomic>
#include <cstdint>

#include "channels/cCAN.h"
#include "channels/cPassThruChannelISO.h"

namespace kx {

class cMixedCAN : public cPassThruChannelISO, public cCAN {
public:
    // For ISO15765 (fixed pins) the CAN side takes the raw-CAN partner of the
    // ISO endpoint (ERR_FAILED "No matching CAN channel defined for
    // ISO15765" when the device has none); then the BaudRate and ConnectFlags
    // checks. Sends nothing.
    explicit cMixedCAN(const sChannelSetup& setup);

    std::uint32_t MixedFormat() const { return m_mixedFormat.load(); }
    std::uint32_t CanProtocolID() const { return m_canProtocolId; }

    // ---- cPassThruChannel
    bool HasDeviceAddress() const override { return IsoEndpointHasAddress(); }
    bool IsDeviceAddress(vexa::cVexaAddress address) const override { return IsoAddress() == address; }
    void RegisterAddress() override;
    void UnregisterAddress() override;
    void CloseOnDevice() override;
    void EnablePins(sPinPair pins) override;
    void ReleasePins(sPinPair pins) override;

    void CheckTransmitMsg(const PASSTHRU_MSG& msg) override;
    sTransmitEndpoints TransmitEndpoints() const override { return {IsoAddress(), DeviceAddress()}; }
    std::uint32_t SendBatch(const PASSTHRU_MSG* msgs, std::uint16_t majTid, std::uint32_t count,
                            std::uint32_t timeout) override;
    void ClearTx() override;

    void CheckPeriodicMsg(const PASSTHRU_MSG& msg) override;
    void CheckPeriodicLimit() override;
    std::uint32_t StartPeriodic(const PASSTHRU_MSG& msg, std::uint32_t intervalMs) override;
    void StopPeriodic(std::uint32_t msgId) override;
    void ClearPeriodics() override;

    void CheckRepeatMsg(const sRepeatMessageSetup& setup) override;
    std::uint32_t StartRepeat(const sRepeatMessageSetup& setup) override;
    void StopRepeat(std::uint32_t id) override;
    bool QueryRepeat(std::uint32_t id) override;
    void ClearRepeats() override;

    void CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    void StopFilter(std::uint32_t filterId) override;
    void ClearFilters() override;
    void ClearRx() override;

    std::uint32_t GetDeviceValue(std::uint32_t deviceParameter) override;
    void SetDeviceValue(std::uint32_t deviceParameter, std::uint32_t value) override;
    void GetConfig(std::uint32_t parameter, std::uint32_t& value) override;
    void SetConfig(std::uint32_t parameter, std::uint32_t value) override;

    void OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) override;
    void OnIndication(const vexa::cFrameView& frame) override;
    void OnPeriodicAdded(vexa::cVexaAddress source, const PASSTHRU_MSG& msg, std::uint32_t handle,
                         std::uint32_t msgId) override;
    void OnRepeatAdded(vexa::cVexaAddress source, const sRepeatMessageSetup& setup, std::uint32_t handle,
                       std::uint32_t id) override;
    std::optional<PASSTHRU_MSG> FindPeriodicByDeviceEntry(vexa::cVexaAddress source, std::uint32_t handle) override;

    void Dump() override;

protected:
    // Opens the ISO endpoint, then connects `pins` on it; a pin failure
    // closes the endpoint again.
    void ConnectIso(sPinPair pins);
    // Takes `value` as the mixed format, without the device requests of SET_CONFIG.
    void StoreMixedFormat(std::uint32_t value) { m_mixedFormat.store(value); }

private:
    enum class eSide { Iso, Can };

    bool IsoEndpointHasAddress() const { return IsoAddress() != vexa::kNoEndpointAddress; }
    // The side a message of the application goes to, by its ProtocolID and
    // the mixed format (ERR_MSG_PROTOCOL_ID when the format does not allow it).
    eSide SideOf(const PASSTHRU_MSG& msg) const;
    // The side of a ProtocolID; none when it is neither side's.
    std::optional<eSide> SideOfProtocol(std::uint32_t protocolId) const;
    cChannelEndpoint& EndpointOf(eSide side) { return side == eSide::Iso ? IsoEndpoint() : Endpoint(); }

    void SetMixedFormat(std::uint32_t value);
    void SetIsoPins(std::uint32_t value);

    // A frame this channel sent, as a CAN message with TX_MSG_TYPE.
    void DeliverEcho(const std::uint8_t* frame, std::size_t length, std::uint32_t txFlags, std::uint32_t timestamp);
    // The frame a single-frame ISO message went out as.
    void DeliverSingleFrameEcho(const PASSTHRU_MSG& msg, std::uint32_t timestamp);
    // The TX_INDICATION of a sent ISO message.
    void DeliverTxIndication(const PASSTHRU_MSG& msg, std::uint32_t timestamp);
    // What an ISO message's confirmation puts (echoes, indication, loopback).
    void OnSent(const PASSTHRU_MSG& msg, std::uint32_t timestamp, bool singleFrameEcho);

    const std::uint32_t m_canProtocolId;
    std::atomic<std::uint32_t> m_mixedFormat{CAN_MIXED_FORMAT_OFF};
};

// The class PassThruConnect builds for ISO15765 and ISO15765_PS. An
// ISO15765 channel is opened on its ISO endpoint here (pins 6 and 14); an
// ISO15765_PS channel when J1962_PINS is set, on both endpoints.
class cHSISO15765 : public cMixedCAN {
public:
    explicit cHSISO15765(const sChannelSetup& setup);

    std::uint32_t RxStatusMask() const override { return 0xC0000100u; }
};

// The raw-CAN resource of the session paired with the ISO 15765 resource at
// `isoAddress` carrying `pins`: same board, sharing group, class, kind and
// pins, protocol engine 1. None when the device has no such resource.
std::optional<vexa::cVexaAddress> FindPairedCanResource(const cPassThruState& session, vexa::cVexaAddress isoAddress,
                                                        sPinPair pins);

}  // namespace kx
