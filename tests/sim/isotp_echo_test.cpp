// The ISO-TP echo ECU seen from a tester node on the simulated CAN bus: each
// request, sent as ISO 15765-2 lays it out (single frame, or first frame and
// consecutive frames in the blocks the ECU's flow control asks for), is
// answered by a message of the same length with every byte inverted, carried
// the same way back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus/can_bus.h"
#include "bus_context.h"
#include "ecu/isotp_echo_ecu.h"
#include "isotp_support.h"

namespace {

using namespace kxsim;
using tBytes = std::vector<std::uint8_t>;
using kxsimtest::Frame;

constexpr std::uint32_t kRequestId = 0x7E0, kResponseId = 0x7E8;
constexpr std::uint8_t kBlockSize = 8;

struct sTester final : iCanNode {
    void OnCanFrame(const sCanFrame& f, std::uint64_t) override {
        if (f.id == kResponseId) heard.push_back(tBytes(f.data.begin(), f.data.begin() + f.dlc));
    }
    std::uint32_t CanBaud() const override { return 0; }
    std::vector<tBytes> heard;
};

class cRig {
public:
    cRig() : m_bus(Config(), m_context) {
        sIsoTpSettings s;
        s.responseDelayMicros = 0;
        s.blockSize = kBlockSize;
        m_ecu = std::make_unique<cIsoTpEchoEcu>("echo", s, m_bus, m_context.Scheduler());
        m_bus.Attach(&m_tester);
    }
    void Send(const tBytes& data) {
        tBytes padded = data;
        padded.resize(8, 0xAA);
        m_bus.Transmit(&m_tester, Frame(kRequestId, padded));
        m_context.Run(m_context.now + 100);
    }
    // The frames heard since the last call.
    std::vector<tBytes> Take() { return std::exchange(m_tester.heard, {}); }
    iEcu& Ecu() { return *m_ecu; }

private:
    static sBusConfig Config() {
        sBusConfig c;
        c.name = "hs-can";
        c.kind = eBusKind::Can;
        c.baud = 500000;
        return c;
    }
    kxsimtest::cBusContext m_context;
    cCanBus m_bus;
    sTester m_tester;
    std::unique_ptr<cIsoTpEchoEcu> m_ecu;
};

tBytes Request(std::size_t n) {
    tBytes r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) + 3);
    return r;
}

// Sends `request` as the standard segments it, honouring the ECU's flow
// control (a continue after the first frame and after every block).
void SendRequest(cRig& rig, const tBytes& request) {
    if (request.size() <= 7) {
        tBytes sf{static_cast<std::uint8_t>(request.size())};
        sf.insert(sf.end(), request.begin(), request.end());
        rig.Send(sf);
        return;
    }
    const tBytes fc{0x30, kBlockSize, 0x00, 0, 0, 0, 0, 0};
    rig.Send({static_cast<std::uint8_t>(0x10 | request.size() >> 8), static_cast<std::uint8_t>(request.size()),
              request[0], request[1], request[2], request[3], request[4], request[5]});
    ASSERT_EQ(rig.Take(), std::vector<tBytes>{fc}) << "flow control for the first frame";
    std::size_t at = 6;
    for (std::uint32_t cf = 1; at < request.size(); ++cf) {
        tBytes frame{static_cast<std::uint8_t>(0x20 | (cf & 0x0F))};
        const std::size_t n = std::min<std::size_t>(7, request.size() - at);
        frame.insert(frame.end(), request.begin() + static_cast<long>(at), request.begin() + static_cast<long>(at + n));
        at += n;
        rig.Send(frame);
        if (at < request.size() && cf % kBlockSize == 0) {
            ASSERT_EQ(rig.Take(), std::vector<tBytes>{fc}) << "flow control after consecutive frame " << cf;
        }
    }
}

// Takes the answer: a single frame, or a first frame whose consecutive
// frames follow the tester's flow control (no blocks, no separation time).
tBytes TakeAnswer(cRig& rig) {
    std::vector<tBytes> frames = rig.Take();
    if (!frames.empty() && frames[0][0] >> 4 == 1) {
        rig.Send({0x30, 0x00, 0x00});
        for (tBytes& f : rig.Take()) frames.push_back(std::move(f));
    }
    std::vector<tBytes> records;
    for (const tBytes& f : frames) {
        EXPECT_EQ(f.size(), 8u) << "frames padded to 8 bytes";
        records.push_back(f);
    }
    const auto messages = kxsimtest::Reassemble(records, 0);
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? tBytes{} : messages[0];
}

TEST(SimIsoTpEcho, EveryMessageComesBackTheSameLengthWithEveryByteInverted) {
    cRig rig;
    // The largest single frame, the smallest first frame, the sequence
    // number wrapping after 15 consecutive frames, the longest message.
    const std::size_t sizes[] = {1, 7, 8, 13, 14, 111, 112, 1000, 4095};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const tBytes request = Request(size);
        SendRequest(rig, request);
        tBytes expected = request;
        for (std::uint8_t& b : expected) b ^= 0xFF;
        EXPECT_EQ(TakeAnswer(rig), expected);
    }
    EXPECT_EQ(rig.Ecu().Control({"count"}), "ok " + std::to_string(std::size(sizes)));
}

}  // namespace
