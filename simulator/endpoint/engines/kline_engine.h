// ISO 9141 and ISO 14230 on the K line. The channel is a node of the K-line
// bus on its K pin (pin 7, or 11), at its DATA_RATE with DATA_BITS and
// PARITY deciding the bits of a byte.
//
// Transmit: the host gives the whole message (for ISO 14230 with its
// header); the device appends the checksum (sum of the bytes modulo 256,
// seven bits with DATA_BITS 1) unless the channel was opened with
// CHECKSUM_DISABLED (0x200), starts no sooner than P3_MIN after the last
// byte another node sent and leaves P4_MIN between its bytes (with wire
// timing; both in half milliseconds). The message is confirmed once its last
// byte is read back; its echo never reaches the host.
//
// Receive: bytes from other nodes form frames, ended by the header's length
// (ISO 14230, address modes other than 01) or by a gap longer than P1_MAX
// (ISO 9141, ISO 14230 address mode 01; with instant timing the end of the
// sender's burst). A frame's record carries the message bytes without the
// checksum, the checksum after them outside the count and the bytes seen on
// the bus; with CHECKSUM_DISABLED every byte is a message byte. Status
// 0x40000000 marks a receive error: a byte with a framing error, or an ISO
// 14230 frame that stopped short of its header's length. The device checks
// no checksum: that is the host's. iMsgRxStart goes to the host as a frame
// starts (when the endpoint has a pass filter), iMsgRxBreakStart and
// iMsgRxBreakStop when another node pulls the line low and lets it go.
//
// Initialisations (ioctls 0 and 1, answered once done, in turn with
// transmissions): five-baud (ISO 9141-2 / ISO 14230-2: the address at 5
// bit/s after W0_MIN or W5_MIN of idle line, sync within W1_MAX, key bytes
// within W2_MAX and W3_MAX, then by FIVE_BAUD_MOD the inverted second key
// byte after W4_MIN and the ECU's inverted address) and fast (ISO 14230-2:
// TIDLE of idle line, TINIL low, the rest of TWUP high, the request with
// its checksum, and the first frame back within the request's time-out,
// returned in the answer instead of going to the host as a received frame).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bus/kline_bus.h"
#include "endpoint/engines/protocol_engine.h"

namespace kxsim {

class cKLineEngine final : public iProtocolEngine, private iKLineNode {
public:
    static constexpr std::uint32_t kSniffMode = 0x10000000;
    static constexpr std::uint32_t kKLineOnly = 0x1000;
    static constexpr std::uint32_t kChecksumDisabled = 0x200;
    static constexpr std::uint32_t kRxError = 0x40000000;  // receive status
    // The ECU's inverted address is awaited this long after the last init
    // byte (ISO 9141-2's W4 maximum), or W4_MIN when that is longer.
    static constexpr std::uint64_t kInvertedAddressWindowMicros = 50000;

    explicit cKLineEngine(iEngineHost& host);
    ~cKLineEngine() override;

    std::map<std::uint32_t, std::uint32_t> DefaultParams(eFamily endpointFamily, std::uint32_t baud) const override;
    bool AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const override;
    std::uint32_t CheckOutbound(const sEndpointState& endpoint, std::uint32_t txFlags,
                                const std::vector<std::uint8_t>& data) const override;
    void Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) override;
    void Detach() override;
    bool Transmits() const override { return true; }
    void Transmit(const sTransmission& message, tTransmitDone done) override;
    std::optional<kx::vexa::cWireFrame> Ioctl(const kx::vexa::sFrameHeader& request, sEndpointState& endpoint,
                                              std::uint32_t code, const kx::vexa::cByteReader& payload) override;
    bool DeferredIoctl(const kx::vexa::sFrameHeader& request, sEndpointState& endpoint, std::uint32_t code,
                       const kx::vexa::cByteReader& payload) override;

private:
    enum class eJob { Message, FastInit, FiveBaud };
    struct sJob {
        eJob kind = eJob::Message;
        sTransmission message;
        tTransmitDone done;
        kx::vexa::sFrameHeader request{};  // the ioctl to answer
        bool wantResponse = false;
        std::uint32_t timeoutMs = 0;
        std::uint8_t address = 0;
    };
    enum class eInit { None, Address, Sync, Kb1, Kb2, SendingKb2, InvertedAddress, FastResponse };
    struct sRxFrame {
        std::vector<std::uint8_t> bytes;
        bool error = false;
        std::uint64_t lastMicros = 0;
    };

    // iKLineNode
    void OnKLineByte(const sKLineByte& byte, bool echo) override;
    void OnKLineLevel(bool low, std::uint64_t micros) override;
    std::uint32_t KLineBaud() const override;
    unsigned KLineBitsPerByte() const override;
    bool OnDevice() const override { return true; }

    const sEndpointState& Endpoint() const;
    std::uint32_t Param(std::uint32_t id) const;
    bool Iso14230() const;
    bool Wire() const;
    bool SevenBits() const;
    // When a step that needs `idleMicros` of quiet line may begin.
    std::uint64_t AfterIdle(std::uint64_t idleMicros) const;
    // Runs `action` from the scheduler at `micros`, unless the engine is gone by then.
    cScheduler::tId At(std::uint64_t micros, std::function<void()> action);

    void Enqueue(sJob job);
    void NextJob();
    void JobDone();
    void SendMessage();
    void StartFastInit();
    void StartFiveBaud();

    void ReceiveByte(const sKLineByte& byte);
    // Whether the frame being received announces its length (ISO 14230, address modes other than 01).
    bool Lengthed() const;
    void CloseFrame(bool incomplete);
    sReceivedMessage RecordOf(const sRxFrame& frame) const;

    void FiveBaudByte(const sKLineByte& byte);
    void ArmInitTimer(std::uint64_t micros);
    void FinishFiveBaud(std::uint32_t retval);
    void FinishFastInit(std::uint32_t retval, const sReceivedMessage* record);

    iEngineHost& m_host;
    cKLineBus* m_bus = nullptr;
    std::deque<sJob> m_jobs;  // front() is running while m_busy
    bool m_busy = false;
    std::uint64_t m_lastForeignByte = 0;  // when another node's last byte ended

    std::optional<sRxFrame> m_rx;
    cScheduler::tId m_gapTimer = 0;

    eInit m_init = eInit::None;
    std::vector<std::uint8_t> m_initBytes;  // five-baud: address read back, sync, KB1, KB2, more
    cScheduler::tId m_initTimer = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
