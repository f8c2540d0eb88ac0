// The hardware stream over the system's real endpoints: a pty on Linux, a
// named pipe on Windows. Opening, exclusive use, stop and unplug, reopening.
// The session over these endpoints runs against the simulated device in
// sim_session_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "captured_log.h"
#include "device_endpoint.h"
#include "errors.h"
#include "eventually.h"
#include "link/cHardwareStream.h"
#include "scripted_device.h"

using namespace kx;
using namespace kx::vexa;
using namespace kxtest;

namespace {

using Clock = std::chrono::steady_clock;

// An endpoint with a device that sends every frame it gets straight back.
struct Loop {
    cScriptedDevice device;
    std::unique_ptr<cDeviceEndpoint> endpoint = cDeviceEndpoint::Create();

    Loop() {
        device.SetResponder([](const cWireFrame& frame, cScriptedDevice& d) { d.Send(frame); });
        endpoint->Attach(device);
    }
};

const Bytes kPacket = SlpPacket(FrameOf(Bytes{1, 0, 0, 0, 0x0C, 0, 7, 0, 0, 0, 0, 0, 0x2F, 0, 0, 0}));

// Reads until `n` bytes have come (or a read ends otherwise).
Bytes ReadBytes(cHardwareStream& stream, std::size_t n) {
    Bytes got;
    std::uint8_t buffer[8192];
    while (got.size() < n) {
        int r = stream.Read(buffer, sizeof buffer);
        if (r <= 0) break;
        got.insert(got.end(), buffer, buffer + r);
    }
    return got;
}

}  // namespace

TEST(HardwareStream, MissingDeviceFailsToOpenWithItsName) {
    // A path, and an instance identifier that no present interface has.
    for (const std::wstring& name : {cDeviceEndpoint::MissingPath(), std::wstring(L"USB\\VID_3A7C&PID_0432\\NOSUCHDEVICE0000")}) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        cHardwareStream stream;
        try {
            stream.Open(name);
            FAIL() << "opened";
        } catch (const vexaError& error) {
            EXPECT_EQ(error.Status(), ERR_FAILED);
            EXPECT_EQ(error.TextString(), L"   !!Failed to open device at path '" + name + L"'");
        }
        EXPECT_FALSE(stream.IsOpen());
        std::uint8_t byte = 0;
        EXPECT_EQ(stream.Write(&byte, 1), -1);
        EXPECT_EQ(stream.Read(&byte, 1), -1);
    }
}

TEST(HardwareStream, RoundTripCountsBytes) {
    cCapturedLog::Get().Reset();
    Loop loop;
    cHardwareStream stream;
    stream.Open(loop.endpoint->Path());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(stream.Write(kPacket.data(), kPacket.size()), static_cast<int>(kPacket.size()));
        EXPECT_EQ(ReadBytes(stream, kPacket.size()), kPacket);
    }
    EXPECT_EQ(stream.TxBytes(), 3 * kPacket.size());
    EXPECT_EQ(stream.RxBytes(), 3 * kPacket.size());
    stream.Dump();
    EXPECT_TRUE(cCapturedLog::Get().Has("  USB Serial port has seen:"));
    EXPECT_TRUE(cCapturedLog::Get().Has("    Total bytes: 60 TX / 60 RX"));
    stream.Stop();
}

TEST(HardwareStream, SecondOpenOfTheSameDeviceFailsUntilTheFirstStops) {
    Loop loop;
    cHardwareStream first;
    first.Open(loop.endpoint->Path());
    cHardwareStream second;
    EXPECT_THROW(second.Open(loop.endpoint->Path()), vexaError);
    first.Stop();
    ASSERT_TRUE(loop.endpoint->AwaitListening());
    // A named pipe takes its next client a moment after the previous one let
    // go, so the second open may have to try again for a little while.
    ASSERT_TRUE(kxtest::Eventually([&] {
        try {
            second.Open(loop.endpoint->Path());
            return true;
        } catch (const vexaError&) {
            return false;
        }
    }));
    ASSERT_EQ(second.Write(kPacket.data(), kPacket.size()), static_cast<int>(kPacket.size()));
    EXPECT_EQ(ReadBytes(second, kPacket.size()), kPacket);
}

TEST(HardwareStream, StopEndsAPendingReadWithZero) {
    Loop loop;
    cHardwareStream stream;
    stream.Open(loop.endpoint->Path());
    // Whether the read is already waiting or not yet there, it ends the same way.
    std::atomic<int> result{99};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        std::uint8_t buffer[8192];
        reading = true;
        result = stream.Read(buffer, sizeof buffer);
    });
    ASSERT_TRUE(kxtest::Eventually([&] { return reading.load(); }));
    EXPECT_EQ(result, 99);  // still waiting
    const auto start = Clock::now();
    stream.Stop();
    reader.join();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    EXPECT_EQ(result, 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0);
    EXPECT_EQ(stream.Write(&byte, 1), 0);
    // The device was released.
    ASSERT_TRUE(loop.endpoint->AwaitListening());
    cHardwareStream again;
    EXPECT_NO_THROW(again.Open(loop.endpoint->Path()));
}

TEST(HardwareStream, ReopeningAnOpenStreamReleasesTheEarlierHandleFirst) {
    cCapturedLog::Get().Reset();
    Loop loop;
    if (!loop.endpoint->ReopensAtOnce()) GTEST_SKIP() << "the endpoint needs time to listen again";
    cHardwareStream stream;
    stream.Open(loop.endpoint->Path());
    // The device is held exclusively: this open succeeds only because the
    // earlier handle is closed first.
    EXPECT_NO_THROW(stream.Open(loop.endpoint->Path()));
    EXPECT_TRUE(cCapturedLog::Get().Has("    cHardwareStream::initialize called when already running"));
    ASSERT_EQ(stream.Write(kPacket.data(), kPacket.size()), static_cast<int>(kPacket.size()));
    EXPECT_EQ(ReadBytes(stream, kPacket.size()), kPacket);
    cHardwareStream other;
    EXPECT_THROW(other.Open(loop.endpoint->Path()), vexaError);
}

TEST(HardwareStream, UnplugFailsThePendingRead) {
    Loop loop;
    cHardwareStream stream;
    stream.Open(loop.endpoint->Path());
    // Whether the read is already waiting or not yet there, it ends the same way.
    std::atomic<int> result{99};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        std::uint8_t buffer[8192];
        reading = true;
        result = stream.Read(buffer, sizeof buffer);
    });
    ASSERT_TRUE(kxtest::Eventually([&] { return reading.load(); }));
    loop.endpoint->Unplug();
    reader.join();
    EXPECT_EQ(result, -1);
    stream.Stop();
}
