// The common channel: every family but ISO 15765 connects through it. It
// owns one device endpoint and turns each channel operation into that
// endpoint's device commands; the protocol classes add their rules through
// the few hooks left pure here (message checks, filter check, RxStatus
// mask, configuration).
#pragma once

#include <cstdint>

#include "channels/cChannelEndpoint.h"
#include "channels/cPassThruChannel.h"

namespace kx {

class cPassThruChannelNormal : public virtual cPassThruChannel {
public:
    // The endpoint takes the setup's address (kNoEndpointAddress for a
    // pin-selected channel); the tables start empty. Sends nothing.
    explicit cPassThruChannelNormal(const sChannelSetup& setup);
    ~cPassThruChannelNormal() override;

    cChannelEndpoint& Endpoint() { return m_endpoint; }
    vexa::cVexaAddress DeviceAddress() const { return m_endpoint.Address(); }
    // A pin-selected channel takes the endpoint its pins were allocated on,
    // and gives it up (kNoEndpointAddress) when setting its pins failed.
    void SetDeviceAddress(vexa::cVexaAddress address) { m_endpoint.SetAddress(address); }

    // Opens the endpoint (cOpenChannel with ConnectFlags and BaudRate), then
    // connects `pins`; when connecting the pins fails, the endpoint is
    // closed again and the pin error propagates. Class constructors call it
    // for fixed-pin protocols, the pin parameters for the others.
    void Connect(sPinPair pins);

    // PassThruStartMsgFilter for PASS_FILTER and BLOCK_FILTER (the API layer
    // checked the type and called CheckFilterMsgs). Returns the FilterID.
    std::uint32_t StartMsgFilter(std::uint32_t filterType, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern);
    // The class's check of a pass or block filter's mask and pattern.
    virtual void CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) = 0;

    // ---- cPassThruChannel
    bool HasDeviceAddress() const override { return m_endpoint.HasAddress(); }
    bool IsDeviceAddress(vexa::cVexaAddress address) const override { return m_endpoint.Address() == address; }
    void RegisterAddress() override;
    void UnregisterAddress() override;
    void CloseOnDevice() override { m_endpoint.Close(); }
    void EnablePins(sPinPair pins) override { m_endpoint.EnablePins(pins); }
    void ReleasePins(sPinPair pins) override { m_endpoint.ReleasePins(pins); }

    sTransmitEndpoints TransmitEndpoints() const override { return {DeviceAddress(), std::nullopt}; }
    std::uint32_t SendBatch(const PASSTHRU_MSG* msgs, std::uint16_t majTid, std::uint32_t count,
                            std::uint32_t timeout) override;
    void ClearTx() override { m_endpoint.ClearTx(); }

    void CheckPeriodicLimit() override;
    std::uint32_t StartPeriodic(const PASSTHRU_MSG& msg, std::uint32_t intervalMs) override;
    void StopPeriodic(std::uint32_t msgId) override;
    void ClearPeriodics() override { m_endpoint.ClearPeriodics(); }

    std::uint32_t StartRepeat(const sRepeatMessageSetup& setup) override;
    void StopRepeat(std::uint32_t id) override;
    bool QueryRepeat(std::uint32_t id) override;
    void ClearRepeats() override { m_endpoint.ClearRepeats(); }

    void StopFilter(std::uint32_t filterId) override;
    void ClearFilters() override { m_endpoint.ClearFilters(); }
    void ClearRx() override { m_endpoint.ClearRx(); }

    std::uint32_t GetDeviceValue(std::uint32_t deviceParameter) override { return m_endpoint.GetValue(deviceParameter); }
    void SetDeviceValue(std::uint32_t deviceParameter, std::uint32_t value) override {
        m_endpoint.SetValue(deviceParameter, value);
    }
    // The common part of GET_CONFIG / SET_CONFIG: the pin parameters.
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
    // Opens `endpoint` (cOpenChannel with ConnectFlags and BaudRate), then
    // EnablePins; when the pins fail, CloseOnDevice and the pin error.
    void OpenAndConnect(cChannelEndpoint& endpoint, sPinPair pins);
    // Puts a receive record as a message of `protocolId` (the common
    // delivery of OnInboundData).
    void DeliverRecord(std::uint32_t protocolId, const vexa::sRxRecord& record);

private:
    cChannelEndpoint m_endpoint;
};

}  // namespace kx
