// Carries a diagnostic service over CAN with the ISO 15765-2 transport
// protocol, as an ECU does: single frames (PCI 0x0N), first frames (0x1L LL,
// or 0x10 00 and a 32-bit length above 4095), consecutive frames (0x2N,
// sequence numbers 1 .. 15 then 0 ..) and flow control (0x30 continue, 0x31
// wait, 0x32 overflow; block size and STmin). The ECU sends its own flow
// control with its own block size and STmin, and paces its own consecutive
// frames by the tester's flow control. Timeouts run on the device clock:
// N_Bs (no flow control after a first frame or a block) ends a transmission,
// N_Cr (no consecutive frame) ends a reception.
//
// Addressing: 11-bit or 29-bit identifiers (normal fixed addressing:
// requests on 18DA<ecu>F1, answers on 18DAF1<ecu>), and extended addressing
// where the first data byte of every frame is the target address (the ECU's
// on requests, the tester's on answers). Requests to the functional
// identifier are single frames only; every ECU answers them.
//
// Faults for tests of the other side: no flow control for incoming first
// frames, a consecutive frame left out, a wrong sequence number.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "bus/can_bus.h"
#include "ecu/diagnostic_service.h"

namespace kxsim {

struct sIsoTpAddressing {
    std::uint32_t functionalId = 0x7DF;
    std::uint32_t requestId = 0x7E0;
    std::uint32_t responseId = 0x7E8;
    bool extended = false;                        // 29-bit identifiers
    std::optional<std::uint8_t> ownAddress;       // extended addressing: the ECU's address byte
    std::uint8_t testerAddress = 0xF1;            // extended addressing: the address byte of answers
};

// Faults the ECU commits; `count` messages each (negative: every one).
struct sIsoTpFaults {
    std::int32_t noFlowControl = 0;  // first frames left without flow control
    std::uint32_t dropCf = 0;        // the n-th consecutive frame of an answer is not sent (0: none)
    std::uint32_t wrongSnCf = 0;     // the n-th consecutive frame of an answer carries a wrong sequence number
    std::int32_t count = 1;          // answers that carry dropCf / wrongSnCf
};

struct sIsoTpSettings {
    sIsoTpAddressing addressing;
    std::uint8_t pad = 0x00;                  // frames are padded to 8 bytes with this
    bool padFrames = true;                    // false: frames as long as their data
    std::uint32_t responseDelayMicros = 1000;  // from the request's end to the answer
    std::uint8_t blockSize = 0;               // in the ECU's flow control; 0: no further flow control
    std::uint8_t stMin = 0;                   // in the ECU's flow control (raw: 0x00-0x7F ms, 0xF1-0xF9 100-900 us)
    std::uint32_t nBsMicros = 1000000;        // waiting for the tester's flow control
    std::uint32_t nCrMicros = 1000000;        // waiting for the tester's next consecutive frame
    sIsoTpFaults faults;
};

class cIsoTpAdapter final : private iCanNode {
public:
    // The longest message the ECU takes; a longer first frame gets an overflow.
    static constexpr std::size_t kMaxReceive = 4095;

    cIsoTpAdapter(cCanBus& bus, cScheduler& scheduler, sIsoTpSettings settings, iDiagnosticService& service);
    ~cIsoTpAdapter();
    cIsoTpAdapter(const cIsoTpAdapter&) = delete;
    cIsoTpAdapter& operator=(const cIsoTpAdapter&) = delete;

    sIsoTpFaults& Faults() { return m_settings.faults; }

private:
    struct sRx {
        bool active = false;
        std::vector<std::uint8_t> data;
        std::size_t expected = 0;
        std::uint8_t nextSn = 1;
        std::uint32_t inBlock = 0;
        cScheduler::tId timer = 0;
    };
    struct sTx {
        bool active = false;
        std::vector<std::uint8_t> data;
        std::size_t sent = 0;
        std::uint8_t nextSn = 1;
        std::uint32_t cfIndex = 0;       // consecutive frames of this message so far
        std::uint32_t blockLeft = 0;     // 0: no block limit
        std::uint32_t stMicros = 0;
        bool waitingFc = false;
        bool faulty = false;             // this answer carries the consecutive-frame faults
        cScheduler::tId timer = 0;
    };

    void OnCanFrame(const sCanFrame& frame, std::uint64_t micros) override;
    std::uint32_t CanBaud() const override { return 0; }

    std::uint64_t Now() const;
    std::size_t AddressBytes() const { return m_settings.addressing.ownAddress ? 1 : 0; }
    void OnSingle(const std::uint8_t* pci, std::size_t n, bool functional, std::uint64_t micros);
    void OnFirst(const std::uint8_t* pci, std::size_t n, std::uint64_t micros);
    void OnConsecutive(const std::uint8_t* pci, std::size_t n, std::uint64_t micros);
    void OnFlowControl(const std::uint8_t* pci, std::size_t n);
    void Deliver(std::vector<std::uint8_t> request, bool functional, std::uint64_t micros);
    void EndRx();

    void Queue(std::vector<std::uint8_t> message, std::uint64_t at);
    void StartNext();
    void SendConsecutive();
    void WaitForFlowControl();
    void EndTx();

    void Send(const std::vector<std::uint8_t>& pciAndData, cCanBus::tDone done = {});
    void SendFlowControl(std::uint8_t status);
    template <class F>
    cScheduler::tId Later(std::uint64_t at, F f);

    cCanBus& m_bus;
    cScheduler& m_scheduler;
    sIsoTpSettings m_settings;
    iDiagnosticService& m_service;
    sRx m_rx;
    sTx m_tx;
    std::uint64_t m_now = 0;  // the last frame's time, outside timed actions
    std::deque<std::vector<std::uint8_t>> m_outbox;  // answers due, waiting for the transmitter
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
