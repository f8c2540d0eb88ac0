// The device link on its own: start and stop, the reader thread and its
// exits, frame sends and batched outbound data, restarts, the dump.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "errors.h"
#include "eventually.h"
#include "hex_bytes.h"
#include "link/cDeviceLink.h"
#include "scripted_device.h"

using namespace kx;
using namespace kxtest;

namespace {

// The link's owner as the tests see it: records frames and losses.
class cOwner : public cDeviceLinkOwner {
public:
    // Called after the frame is recorded and outside the lock. No lock guards the member itself,
    // so a test sets it before Start; left empty, frames are only recorded.
    std::function<void(const Bytes&)> onFrame;

    // Copies the bytes so the record does not depend on the caller's buffer. The inner scope
    // releases the mutex before onFrame runs, so a callback may call Frames() without deadlocking.
    // An exception from onFrame passes to the caller, with the frame already stored.
    void DispatchFrame(const std::uint8_t* frame, std::size_t length) override {
        Bytes bytes(frame, frame + length);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_frames.push_back(bytes);
        }
        if (onFrame) onFrame(bytes);
    }
    void LinkLost() override { m_lost.fetch_add(1); }
    cPassThruState* LinkSession() override { return nullptr; }

    // Returns a copy taken under the lock, so a test can index the result while the reader thread
    // appends more.
    std::vector<Bytes> Frames() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }
    // Met by n or more frames, so an extra frame does not make the wait fail.
    bool AwaitFrames(std::size_t n) {
        return kxtest::Eventually([&] { return Frames().size() >= n; });
    }
    int Lost() const { return m_lost.load(); }

private:
    std::mutex m_lock;
    std::vector<Bytes> m_frames;
    std::atomic<int> m_lost{0};
};

// A device whose host end the link opens afresh at every start.
struct Rig {
    // Members are destroyed in reverse order: the link goes first, while the owner it refers to,
    // the host and the device still exist. Keep the device first and the link last.
    cScriptedDevice device;
    // Null until the first Start, then replaced at each open. Read it only after Start; after a
    // restart it means the newest host.
    std::shared_ptr<cInProcessHost> host;
    int opens = 0;
    cOwner owner;
    std::unique_ptr<cDeviceLink> link;

    Rig() {
        // The path is ignored. The lambda keeps a pointer to this Rig and runs at each open, not
        // here.
        auto stream = std::make_unique<cAttachedStream>([this](const std::wstring&) {
            ++opens;
            host = std::make_shared<cInProcessHost>(device);
            return host;
        });
        link = std::make_unique<cDeviceLink>(owner, std::move(stream));
    }
};

// Fills Data with a rising pattern that wraps at 256: size 4 and seed 1 give 1, 2, 3, 4. The size
// is not checked, so it must not exceed the Data array.
PASSTHRU_MSG Msg(std::uint32_t dataSize, std::uint8_t seed) {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = 5;
    msg.TxFlags = 0x40;
    msg.DataSize = dataSize;
    msg.ExtraDataIndex = dataSize;
    for (std::uint32_t i = 0; i < dataSize; ++i) msg.Data[i] = static_cast<std::uint8_t>(seed + i);
    return msg;
}

}  // namespace

TEST(DeviceLink, DeliversReceivedFramesAndSendsFramesAsOnePacket) {
    Rig rig;
    rig.link->Start(L"dev");
    EXPECT_TRUE(rig.link->IsConnected());

    const Bytes frame = HexBytes("00 00 01 00 | 0c 80 | 05 00 | 00 00 | 00 00 | 00 00 00 00");
    rig.device.SendBytes(Bytes{0x00});  // a stray byte before the packet is skipped
    rig.device.Send(FrameOf(frame));
    ASSERT_TRUE(rig.owner.AwaitFrames(1));
    EXPECT_EQ(rig.owner.Frames()[0], frame);

    const Bytes request = HexBytes("01 00 00 00 | 0c 00 | 07 00 | 00 00 | 00 00 | 2f 00 00 00");
    // The frame is 16 bytes and the packet around it adds 4, hence 20 both as the result and as
    // the host's written count.
    EXPECT_EQ(rig.link->SendFrame(request.data(), request.size()), 20);
    ASSERT_TRUE(rig.device.AwaitRequests(1));
    EXPECT_EQ(rig.device.Requests()[0].Bytes(), request);
    EXPECT_EQ(rig.host->Written(), 20u);

    rig.link->Stop();
    rig.link->Join();
    EXPECT_EQ(rig.owner.Lost(), 0);
}

TEST(DeviceLink, SendsNothingWhileStopped) {
    Rig rig;
    const Bytes request = HexBytes("01 00 00 00 | 05 00 | 01 00 | 00 00 | 00 00");
    // The two senders report a stopped link differently: SendFrame returns 0, SendOutboundData
    // returns -1.
    EXPECT_EQ(rig.link->SendFrame(request.data(), request.size()), 0);
    PASSTHRU_MSG msg = Msg(4, 0);
    EXPECT_EQ(rig.link->SendOutboundData(0x0501, 9, 1, 0, &msg), -1);

    rig.link->Start(L"dev");
    rig.link->Stop();
    // Checked between Stop and Join: Stop alone must be enough to refuse sends, without waiting
    // for the reader to end.
    EXPECT_EQ(rig.link->SendFrame(request.data(), request.size()), 0);
    EXPECT_EQ(rig.link->SendOutboundData(0x0501, 9, 1, 0, &msg), -1);
    rig.link->Join();
    EXPECT_EQ(rig.host->Written(), 0u);
}

TEST(DeviceLink, BatchesOutboundDataIntoOneWrite) {
    struct Case {
        std::uint32_t messages;
        std::uint32_t dataSize;
        // The expected return value: how many messages were packed, which can be fewer than were
        // passed in.
        int packed;
    };
    // 4028-byte packets: four fit into the 16384-byte buffer, a fifth does not.
    const Case cases[] = {{2, 4000, 2}, {5, 4000, 4}, {3, 0, 3}, {1, 4128, 1}};
    // Each message costs 28 bytes plus its data. Four of 4000 take 16112 bytes, and a fifth would
    // make 20140. Three empty messages are still packed, at 84 bytes, and a single one of 4128
    // takes 4156.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.messages << " x " << c.dataSize);
        Rig rig;
        rig.link->Start(L"dev");
        std::vector<PASSTHRU_MSG> msgs;
        for (std::uint32_t i = 0; i < c.messages; ++i) msgs.push_back(Msg(c.dataSize, static_cast<std::uint8_t>(i)));
        EXPECT_EQ(rig.link->SendOutboundData(0x0501, 0x21, c.messages, 250, msgs.data()), c.packed);
        ASSERT_TRUE(rig.device.AwaitRequests(static_cast<std::size_t>(c.packed)));
        auto frames = rig.device.Requests();
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.packed));
        for (int k = 0; k < c.packed; ++k) {
            vexa::sFrameHeader h = frames[k].Header();
            // The channel 0x0501 arrives split into its low byte 0x01 and high byte 0x05, in that
            // order.
            EXPECT_EQ(h.dest, vexa::cVexaAddress(0x01, 0x05));
            EXPECT_EQ(h.command, vexa::cOutboundData);
            EXPECT_EQ(h.majTid, 0x21);
            // Counts down from the number of messages requested, not the number packed: with five
            // requested and four packed, the frames carry 5, 4, 3, 2.
            EXPECT_EQ(h.minTid, c.messages - k);
            auto payload = vexa::sOutboundData::Read(frames[k].Payload());
            ASSERT_TRUE(payload);
            EXPECT_EQ(payload->timeout, 250u);
            EXPECT_EQ(payload->data.size(), c.dataSize);
        }
        EXPECT_EQ(rig.host->Written(), static_cast<std::size_t>(c.packed) * (28 + c.dataSize));
        rig.link->Stop();
        rig.link->Join();
    }
}

TEST(DeviceLink, FailedReadWhileConnectedEndsTheReaderAndReportsTheLoss) {
    // The captured log is shared between tests, so lines left by an earlier one could satisfy the
    // checks below.
    cCapturedLog::Get().Reset();
    Rig rig;
    rig.link->Start(L"dev");
    // Waits until the reader is in its read, so that the unplug breaks a pending read.
    ASSERT_TRUE(rig.host->AwaitReader());
    rig.host->Unplug();
    // No Stop comes first: the failed read must end the reader by itself. Joining before the
    // checks makes the loss count and log final.
    rig.link->Join();
    EXPECT_EQ(rig.owner.Lost(), 1);
    EXPECT_TRUE(cCapturedLog::Get().Has("   upstream_main disconnect"));
    EXPECT_TRUE(
        cCapturedLog::Get().Has("upstream_main exiting due to disconnect: 'Device not connected or connection broken'"));
}

TEST(DeviceLink, StopWhileAReadWaitsEndsTheReaderWithoutALoss) {
    cCapturedLog::Get().Reset();
    Rig rig;
    rig.link->Start(L"dev");
    ASSERT_TRUE(rig.host->AwaitReader());
    // Stop has to clear the connected state and stop the host before Join, or the waiting read
    // would keep Join from returning.
    rig.link->Stop();
    EXPECT_FALSE(rig.link->IsConnected());
    EXPECT_TRUE(rig.host->Stopped());
    rig.link->Join();
    EXPECT_EQ(rig.owner.Lost(), 0);
    EXPECT_FALSE(cCapturedLog::Get().Contains("upstream_main"));
    // A second stop and join change nothing.
    rig.link->Stop();
    rig.link->Join();
}

TEST(DeviceLink, FailedFrameWriteRaisesDisconnect) {
    cCapturedLog::Get().Reset();
    Rig rig;
    rig.link->Start(L"dev");
    rig.host->Unplug();
    const Bytes request = HexBytes("01 00 00 00 | 05 00 | 01 00 | 00 00 | 00 00");
    try {
        rig.link->SendFrame(request.data(), request.size());
        // FAIL returns from the test rather than throwing, so the handler below sees only what
        // SendFrame raised.
        FAIL() << "no disconnect";
    } catch (const vexaErrorBase& error) {
        EXPECT_TRUE(error.IsDisconnect());
        EXPECT_EQ(error.Status(), ERR_DEVICE_NOT_CONNECTED);
    }
    EXPECT_TRUE(cCapturedLog::Get().Has("   frame_send disconnect"));
    rig.link->Stop();
    rig.link->Join();
}

TEST(DeviceLink, HandlerFailuresEndTheReaderAndReportTheLoss) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* line;
    };
    // Both kinds of exception end the reader and count as one loss, but a vexaError is logged as a
    // disconnect and any other standard exception as an exception.
    const Case cases[] = {
        {"family", [] { throw vexaError(nullptr, L"bad frame"); }, "upstream_main exiting due to disconnect: 'bad frame'"},
        {"other", [] { throw std::runtime_error("boom"); }, "upstream_main exiting with exception: 'boom'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cCapturedLog::Get().Reset();
        Rig rig;
        // Set before Start because the reader thread calls it. The captured case outlives the
        // reader, which is joined within the same iteration.
        rig.owner.onFrame = [&](const Bytes&) { c.raise(); };
        rig.link->Start(L"dev");
        rig.device.Send(FrameOf(HexBytes("00 00 01 00 | 0c 80 | 05 00 | 00 00 | 00 00")));
        rig.link->Join();
        EXPECT_TRUE(cCapturedLog::Get().Has(c.line));
        EXPECT_EQ(rig.owner.Lost(), 1);
        rig.link->Stop();
    }
}

TEST(DeviceLink, RestartsAfterStopAndJoin) {
    Rig rig;
    rig.link->Start(L"dev");
    rig.link->Stop();
    rig.link->Join();
    rig.link->Start(L"dev");
    // The open count shows that a restart opens the stream again instead of reusing the stopped
    // host.
    EXPECT_EQ(rig.opens, 2);
    const Bytes frame = HexBytes("00 00 01 00 | 03 80 | 01 00 | 00 00 | 00 00 | 00 00 00 00");
    rig.device.Send(FrameOf(frame));
    ASSERT_TRUE(rig.owner.AwaitFrames(1));
    // Starting a running link again joins the earlier reader first.
    rig.link->Start(L"dev");
    EXPECT_EQ(rig.opens, 3);
    EXPECT_TRUE(rig.link->IsConnected());
    rig.link->Stop();
    rig.link->Join();
    // Neither the stop nor the restart of a running link may be reported as a loss.
    EXPECT_EQ(rig.owner.Lost(), 0);
}

TEST(DeviceLink, StreamThatCannotOpenLeavesTheLinkStopped) {
    cOwner owner;
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    cDeviceLink link(owner, std::make_unique<cAttachedStream>([](const std::wstring&) -> std::shared_ptr<cByteStream> {
        throw vexaError(nullptr, L"   !!Failed to open device at path 'x'");
    }));
    EXPECT_THROW(link.Start(L"x"), vexaError);
    EXPECT_FALSE(link.IsConnected());
    // Join must also return when the failed Start left no reader to wait for.
    link.Join();
}

TEST(DeviceLink, DumpShowsRunningStateAndCounters) {
    cCapturedLog::Get().Reset();
    Rig rig;
    rig.link->Dump();
    EXPECT_TRUE(cCapturedLog::Get().Has("  cFIFO is not running"));
    rig.link->Start(L"dev");
    // Clears what came before, so the size check below measures the second dump and not the first.
    cCapturedLog::Get().Reset();
    rig.link->Dump();
    EXPECT_TRUE(cCapturedLog::Get().Has("  cFIFO is running"));
    // Text longer than the state line alone shows that more was logged, without tying the test to
    // counter values or layout.
    EXPECT_GT(cCapturedLog::Get().Text().size(), std::string("  cFIFO is running\n").size());
    rig.link->Stop();
    rig.link->Join();
}
