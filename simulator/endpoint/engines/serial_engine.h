// The single-line serial families: J1850 VPW, J1708, GM UART and CEC1. A
// message goes onto the serial bus on the channel's pins with its kind's
// check byte (the J1850 CRC; the J1708 checksum unless the channel was
// opened with CHECKSUM_DISABLED, when the application's bytes go as they
// are; the GM UART checksum) and, on J1708, at the priority of TxFlags bits
// 16 to 19. Received frames come back as the host expects them:
//   J1850 VPW  header and data; status 0, 0x10000000 when the CRC was wrong,
//              0x40000000 for a framing error;
//   J1708      the message with its checksum byte after it (in the bus byte
//              count only); status 0x40000000 for a framing error;
//   GM UART    the same, status 0;
//   CEC1       the bytes as they came.
// A break on the line is iMsgRxBreakStart followed by iMsgRxBreakStop. GM
// UART takes BECOME_MASTER (ioctl 4 with a poll id byte). CEC1 only listens.
#pragma once

#include <memory>

#include "bus/serial_bus.h"
#include "endpoint/engines/protocol_engine.h"

namespace kxsim {

class cSerialEngine final : public iProtocolEngine, private iSerialNode {
public:
    static constexpr std::uint32_t kChecksumDisabled = 0x200;  // ConnectFlags (J1708)
    static constexpr std::uint32_t kSpecialFrame = 0x10000000;  // receive status: J1850 CRC error
    static constexpr std::uint32_t kReceiveError = 0x40000000;  // receive status: framing error

    cSerialEngine(eFamily family, iEngineHost& host);
    ~cSerialEngine() override;

    std::map<std::uint32_t, std::uint32_t> DefaultParams(eFamily endpointFamily, std::uint32_t baud) const override;
    bool AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const override;
    std::uint32_t CheckOutbound(const sEndpointState& endpoint, std::uint32_t txFlags,
                                const std::vector<std::uint8_t>& data) const override;
    void Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) override;
    void Detach() override;
    bool Transmits() const override { return m_family != eFamily::Cec1; }
    void Transmit(const sTransmission& message, tTransmitDone done) override;
    std::optional<kx::vexa::cWireFrame> Ioctl(const kx::vexa::sFrameHeader& request, sEndpointState& endpoint,
                                              std::uint32_t code, const kx::vexa::cByteReader& payload) override;

    // The bus kind the family drives.
    static eBusKind BusKindOf(eFamily family);

private:
    // iSerialNode
    void OnSerialFrame(const sSerialFrame& frame) override;
    void OnBreak(std::uint64_t micros) override;
    bool OnDevice() const override { return true; }
    std::uint32_t SerialBaud() const override;

    void Later(std::function<void()> action);

    const eFamily m_family;
    iEngineHost& m_host;
    cSerialBus* m_bus = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
