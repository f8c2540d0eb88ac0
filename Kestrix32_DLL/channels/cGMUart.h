// GM UART channels (GM_UART_PS, 8192 baud on a single line). A message's
// second byte is its length byte: 0x53 plus DataSize, on transmit and on
// receive; the device appends and reports the two's-complement checksum
// byte. BECOME_MASTER makes the device the line's master with a poll id.
// No periodic or repeat messages.
#pragma once

#include <cstdint>

#include "channels/cPassThruChannelNormal.h"

namespace kx {

class cGMUart final : public cPassThruChannelNormal {
public:
    // The length byte of a message of `dataSize` bytes.
    static constexpr std::uint32_t LengthByte(std::uint32_t dataSize) { return dataSize + 0x53; }

    // No ConnectFlags; the BaudRate is the device's to judge. Opened when
    // its pins are set.
    explicit cGMUart(const sChannelSetup& setup);

    void CheckTransmitMsg(const PASSTHRU_MSG& msg) override;
    void CheckPeriodicMsg(const PASSTHRU_MSG& msg) override;
    void CheckRepeatMsg(const sRepeatMessageSetup& setup) override;
    void CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    // DATA_RATE (unchecked), LOOPBACK, J1962_PINS and J1939_PINS.
    void GetConfig(std::uint32_t parameter, std::uint32_t& value) override;
    void SetConfig(std::uint32_t parameter, std::uint32_t value) override;

    // The receive check: bus byte count 3 to 173, the length byte, the
    // checksum byte after the message; anything else is dropped (logged).
    void OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) override;
    // iMsgRxBreakStart puts an RX_BREAK message; iMsgRxBreakStop is ignored.
    void OnIndication(const vexa::cFrameView& frame) override;
    std::uint32_t RxStatusMask() const override { return 0; }

    // BECOME_MASTER: the device's become-master ioctl with `pollId`; a
    // refusal raises vexaError.
    void BecomeMaster(std::uint8_t pollId);
};

}  // namespace kx
