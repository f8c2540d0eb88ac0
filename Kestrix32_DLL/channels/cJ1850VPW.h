// J1850 VPW channels (J1850VPW on pin 2, J1850VPW_PS on the pins J1962_PINS
// names). The device does the bus work (bit timing, arbitration, CRC); the
// channel checks what the application sends, lets through only the received
// frames whose device status sniff mode allows, and reports break starts.
#pragma once

#include <cstdint>

#include "channels/cPassThruChannelNormal.h"

namespace kx {

class cJ1850VPW final : public cPassThruChannelNormal {
public:
    // Checks the BaudRate (5 to 500000) and the ConnectFlags (KX_SNIFF_MODE
    // only); a J1850VPW channel is opened on the device here.
    explicit cJ1850VPW(const sChannelSetup& setup);

    void CheckTransmitMsg(const PASSTHRU_MSG& msg) override;
    void CheckPeriodicMsg(const PASSTHRU_MSG& msg) override;
    void CheckRepeatMsg(const sRepeatMessageSetup&) override {}
    void CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    // DATA_RATE, LOOPBACK, J1962_PINS (J1850VPW_PS only).
    void GetConfig(std::uint32_t parameter, std::uint32_t& value) override;
    void SetConfig(std::uint32_t parameter, std::uint32_t value) override;

    // A frame whose status S has a bit outside the mask M (S & M != S) is
    // dropped: outside sniff mode every marked frame, in sniff mode every
    // frame marked with more than KX_SNIFF_MODE.
    void OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) override;
    // iMsgRxBreakStart puts an RX_BREAK message in every mode; iMsgRxBreakStop is ignored.
    void OnIndication(const vexa::cFrameView& frame) override;
    // KX_SNIFF_MODE in sniff mode, else 0.
    std::uint32_t RxStatusMask() const override { return m_sniffFlags; }

private:
    const std::uint32_t m_sniffFlags;
};

}  // namespace kx
