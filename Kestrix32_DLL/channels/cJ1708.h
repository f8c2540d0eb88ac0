// J1708 channels (J1708_PS). The device sends and receives the serial
// frames and applies bus access by priority; the channel checks what the
// application sends (the priority in TxFlags bits 16 to 19 among it),
// checks the checksum of every received frame, maps the J1962 connector's
// two J1708 pin pairs onto the device's J1708 pins and reports break starts
// in sniff mode.
#pragma once

#include <atomic>
#include <cstdint>

#include "channels/cPassThruChannelNormal.h"

namespace kx {

class cJ1708 final : public cPassThruChannelNormal {
public:
    // J1962_PINS values that put the channel on the device's J1708 pins.
    static constexpr std::uint32_t kJ1962Pins12And7 = 0x0C07;
    static constexpr std::uint32_t kJ1962Pins12And13 = 0x0C0D;
    // The device's J1708 pins A and B as a J1962_PINS value.
    static constexpr std::uint32_t kDevicePins = 0x1B1C;

    // Checks the BaudRate (9600, 19200, 38400, 57600) and the ConnectFlags
    // (KX_SNIFF_MODE, CHECKSUM_DISABLED); opened when its pins are set.
    explicit cJ1708(const sChannelSetup& setup);

    void CheckTransmitMsg(const PASSTHRU_MSG& msg) override;
    void CheckPeriodicMsg(const PASSTHRU_MSG& msg) override;
    void CheckRepeatMsg(const sRepeatMessageSetup&) override {}
    void CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    // DATA_RATE, LOOPBACK, PARITY, DATA_BITS, 0x8050, KX_RETRY_MAX and the
    // three pin parameters.
    void GetConfig(std::uint32_t parameter, std::uint32_t& value) override;
    void SetConfig(std::uint32_t parameter, std::uint32_t value) override;

    // The receive check: receive errors outside sniff mode, short frames and
    // bad checksums are dropped (logged); in sniff mode a bad checksum is
    // delivered with the receive-error bit. The message goes without its
    // checksum byte.
    void OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) override;
    // iMsgRxBreakStart puts an RX_BREAK message in sniff mode only.
    void OnIndication(const vexa::cFrameView& frame) override;
    std::uint32_t RxStatusMask() const override { return kReceiveError; }

    static constexpr std::uint32_t kReceiveError = 0x40000000;

private:
    bool Sniffing() const { return (ConnectFlags() & KX_SNIFF_MODE) != 0; }

    std::atomic<std::uint32_t> m_dataBits{0};  // DATA_BITS as last accepted: 1 is 7 data bits
    std::atomic<std::uint32_t> m_j1962Value{0};  // the J1962_PINS value the pins were set with; 0: another parameter
};

// The priority rule of transmit and periodic messages: TxFlags bits 16 to
// 19 hold 1 to 8, else ERR_INVALID_MSG.
void CheckJ1708Priority(const PASSTHRU_MSG& msg);

}  // namespace kx
