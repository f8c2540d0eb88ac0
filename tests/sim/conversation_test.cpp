// One scripted host session, as raw SLP over each transport the simulator
// has: the in-process pair and the system endpoint (a pty on Linux, the
// named pipe under wine). Every device-level command, then a reset, a
// firmware reflash in the bootloader and the start of the new firmware.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/slp_client.h"
#include "eventually.h"
#include "scratch_folder.h"
#include "device/image_header.h"
#include "host/simulator.h"
#include "session/vexa_payloads.h"
#include "transport/os_support.h"

namespace {

using namespace kx::vexa;
using namespace kxsim;

// Runs the same host session over each transport, with a fresh simulator per run. Connect hides
// how the endpoint is found, and Converse then sends a table of steps one by one and checks each
// response before the next goes out. The steps depend on the device state left by earlier ones:
// the reset puts the board in its bootloader, the reflash needs that, and the jump starts what was
// written. The device outlives both client connections, which is how the test can see that stored
// data survives.
class SimConversation : public ::testing::TestWithParam<eTransportKind> {
protected:
    // Builds the simulator last, once the device timing, transport and folder are settled. The
    // in-process run leaves scratch null and folder empty, as only the system transport looks
    // there.
    void SetUp() override {
        sDeviceConfig d = HealthyDevice(Serial(), kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
        d.timing.rearrivalMs = 50;
        d.timing.reflashBlock = 2048;
        sScenario s;
        s.devices.push_back(d);
        sSimulatorOptions o;
        o.transport = GetParam();
        if (o.transport == eTransportKind::System) {
            scratch = std::make_unique<kxtest::cScratchFolder>("kxsc");
            folder = *scratch / "kxsim";
            o.folder = folder.string();
        }
        sim = std::make_unique<cSimulator>(s, o);
    }
    // The simulator goes first, so its folder is not removed while it is still running. Resetting
    // a null scratch does nothing.
    void TearDown() override {
        sim.reset();
        scratch.reset();
    }
    // Made from the transport and the process id, so the two runs differ and parallel test
    // processes are unlikely to collide. Process 1234567 on the system transport gives
    // SIMCONV02234567Z.
    static std::string Serial() {
        char text[32];
        // The modulo keeps the id within six digits, so the serial has the same length for every
        // process.
        std::snprintf(text, sizeof text, "SIMCONV%02d%06u", GetParam() == eTransportKind::System ? 2 : 1,
                      static_cast<unsigned>(CurrentProcessId() % 1000000));
        return std::string(text) + "Z";
    }

    // Opens the device as a host does, retrying while it is away from the bus.
    std::unique_ptr<cSlpClient> Connect() {
        std::unique_ptr<cRawEndpoint> endpoint;
        // The outcome is read from endpoint rather than from this call, so giving up leaves it
        // null and Connect returns null. Callers must check for that.
        kxtest::Eventually([&] {
            if (GetParam() == eTransportKind::InProcess) {
                endpoint = StreamEndpoint(sim->Open(0));
            } else {
                std::ifstream in(folder / (sim->Device(0).Serial() + ".json"));
                // Parsing with exceptions off turns a missing or half-written file into a value
                // that is not an object. The attempt then counts as failed and is tried again,
                // with the file opened anew.
                const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
                if (doc.is_object()) endpoint = OpenRawEndpoint(doc.value("path", std::string()));
            }
            return endpoint != nullptr;
        });
        return endpoint ? std::make_unique<cSlpClient>(std::move(endpoint)) : nullptr;
    }

    std::unique_ptr<kxtest::cScratchFolder> scratch;
    std::filesystem::path folder;
    // Declared after scratch, so it is destroyed before it even if TearDown does not run.
    std::unique_ptr<cSimulator> sim;
};

// The request is a function because its number is known only when the step is sent. The table can
// thus be written out in advance.
struct sStep {
    const char* what;
    std::function<cWireFrame(std::uint16_t maj)> request;  // null ends the conversation
    std::function<void(const cWireFrame&)> check;
};

// The payload is copied into the returned function, so a temporary can be passed. Converse
// supplies maj later.
template <class P>
std::function<cWireFrame(std::uint16_t)> To(cVexaAddress dest, P payload) {
    return [dest, payload](std::uint16_t maj) { return MakeRequest(dest, maj, payload); };
}
// Comparing optionals makes a response without a return code fail the expectation instead of being
// dereferenced.
std::function<void(const cWireFrame&)> Code(std::uint32_t retval) {
    return [retval](const cWireFrame& r) { EXPECT_EQ(ReturnCodeOf(r.View()), std::optional<std::uint32_t>(retval)); };
}
std::function<void(const cWireFrame&)> Value(std::uint32_t v) {
    return [v](const cWireFrame& r) { EXPECT_EQ(sGetValueResp::Read(r.Payload())->value, v); };
}
// Looks at the first board only and expects the same type in every state. Status, checksum and
// version are what change over the session.
std::function<void(const cWireFrame&)> Board(std::uint8_t status, std::uint32_t fwCrc, std::uint32_t fwVersion) {
    return [=](const cWireFrame& r) {
        const auto b = sBoardInfoResp::Read(r.Payload())->boards[0];
        EXPECT_EQ(b.type, BOARDTYPE_RAXO);
        EXPECT_EQ(b.status, status);
        EXPECT_EQ(b.firmwareCrc, fwCrc);
        EXPECT_EQ(b.firmwareVersion, fwVersion);
    };
}

// A failed ASSERT ends this conversation but not the calling test, which carries on with its next
// statement.
void Converse(cSlpClient& client, const std::vector<sStep>& steps) {
    for (const sStep& s : steps) {
        if (!s.request) break;
        SCOPED_TRACE(s.what);
        // Kept in a variable because its command is needed again to work out which response
        // command must come back.
        const cWireFrame request = s.request(client.NextMaj());
        const auto response = client.Request(request, 10000);
        ASSERT_TRUE(response.has_value()) << "no answer";
        EXPECT_EQ(response->Header().command, ResponseCommandOf(request.Header().command));
        EXPECT_GE(response->Size(), kMinResponseSize);
        s.check(*response);
    }
}

TEST_P(SimConversation, AHostSessionFromProbeToNewFirmware) {
    // Stored as 11 22 33 44 and read back as the word 0x44332211, since the lowest byte comes
    // first. The same offset, 40, is read again after the reflash.
    const std::vector<std::uint8_t> nvWord = {0x11, 0x22, 0x33, 0x44};
    sSetData nv;
    nv.offset = 40;
    nv.data = cByteSpan(nvWord);
    {
        // The inner block ends this client's life before the second Connect, so the host side is
        // closed when the device returns.
        auto client = Connect();
        ASSERT_NE(client, nullptr);
        // Starting the firmware fails here because the board already runs it; the same request
        // succeeds later from the bootloader. The pin steps also build on each other: pin 15 is
        // grounded first, so the K-line channel asking for 7 and 15 meets a conflict, while pin 9
        // is refused as unsupported without any conflict.
        Converse(*client, {
            {"echo", To(kMainBoardAddress, sEchoPacket{}), Code(eSuccess)},
            {"board info", To(kMainBoardAddress, sGetBoardInfo{}),
             Board(BOARDSTATUS_FIRMWARE, kx::firmware::kCarriedFirmwareCrc, kx::firmware::kCarriedFirmwareVersion)},
            {"vehicle power", To(kMainBoardAddress, sGetValue{0x2F}), Value(1)},
            {"start firmware", To(kMainBoardAddress, sJumpToFirmware{}), Code(eFailed)},
            {"open", To(kMainBoardAddress, sOpenDevice{}), Code(eSuccess)},
            {"firmware version", To(kMainBoardAddress, sGetValue{0x2B}), Value(kx::firmware::kCarriedFirmwareVersion)},
            {"battery", To(kMainBoardAddress, sGetValue{0x03}), Value(12600)},
            {"serial", To(kMainBoardAddress, sGetString{0}),
             [&](const cWireFrame& r) { EXPECT_EQ(sGetStringResp::Read(r.Payload())->text, sim->Device(0).Serial()); }},
            {"nv write", To(kMainBoardAddress, nv), Code(eSuccess)},
            {"nv read", To(kMainBoardAddress, sGetData{1, 40, 4}),
             [](const cWireFrame& r) { EXPECT_EQ(sGetDataResp::Read(r.Payload())->Word(), std::optional<std::uint32_t>(0x44332211)); }},
            {"ground pin 15", To(cVexaAddress(1, 129), sSetPin{1, 15, 0}), Code(eSuccess)},
            {"ground pin 9: not wired", To(cVexaAddress(1, 129), sSetPin{1, 9, 0}), Code(ePinNotSupported)},
            {"K-line channel", To(cVexaAddress(1, 3), sOpenChannel{0, 10400}), Code(eSuccess)},
            {"K-line on the grounded pin", To(cVexaAddress(1, 3), sSetPin{1, 7, 15}), Code(ePinConflict)},
            {"unknown command", [](std::uint16_t maj) {
                 // Starts from a well-formed echo request and changes only the command, so the
                 // refusal can be put down to the unknown command and not to a malformed frame.
                 cWireFrame f = MakeRequest(kMainBoardAddress, maj, sEchoPacket{});
                 sFrameHeader h = f.Header();
                 h.command = 0x0055;
                 f.SetHeader(h);
                 return f;
             }, Code(eNotSupported)},
            {"close", To(kMainBoardAddress, sCloseDevice{}), Code(eSuccess)},
            {"reset", To(kMainBoardAddress, sResetBoard{}), Code(eSuccess)},
            {nullptr, nullptr, nullptr},
        });
    }
    // The host closed its handle; the device comes back in its bootloader.
    sImageHeader header;
    // Version and checksum differ from the carried firmware's, so the board info shows which of
    // the two images the device holds.
    header.version = 0x01020300;
    header.crc = 0x0BADC0DE;
    const std::vector<std::uint8_t> image = MakeImage(header, 5000);
    sReflashStart start;
    start.boardIndex = 1;
    // The total counts the header as well as the body, matching the final offset checked after the
    // loop.
    start.totalSize = static_cast<std::uint32_t>(image.size());
    // The header travels in the start request, which is why the block loop begins just behind it.
    start.headerBlock = cByteSpan(image.data(), kImageHeaderSize);
    // The device may still be away after its reset. The retries in Connect cover that gap.
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    Converse(*client, {
        {"echo", To(kMainBoardAddress, sEchoPacket{}), Code(eSuccess)},
        {"in the bootloader", To(kMainBoardAddress, sGetBoardInfo{}),
         Board(BOARDSTATUS_BOOTLOADER, kx::firmware::kCarriedFirmwareCrc, kx::firmware::kCarriedFirmwareVersion)},
        {"nv kept", To(kMainBoardAddress, sGetValue{0x2F}), Value(1)},
        {nullptr, nullptr, nullptr},
    });
    // The firmware, in the blocks the device asks for.
    auto response = client->Request(MakeRequest(kMainBoardAddress, client->NextMaj(), start), 10000);
    ASSERT_TRUE(response.has_value());
    std::size_t offset = kImageHeaderSize;
    // The device sets the pace: each response names the length of the next block, and 0 means it
    // wants no more. If it asks for 2048, offset moves on by 2048 and the following response is
    // read for the next length.
    std::uint32_t wanted = sReflashResp::Read(response->Payload())->nextLength;
    while (wanted != 0) {
        // Must come before the span is made, or an oversized request from the device would read
        // past the end of the image.
        ASSERT_LE(offset + wanted, image.size());
        sReflashContinue more;
        more.boardIndex = 1;
        more.block = cByteSpan(image.data() + offset, wanted);
        response = client->Request(MakeRequest(kMainBoardAddress, client->NextMaj(), more), 10000);
        ASSERT_TRUE(response.has_value());
        // Stops at a refused block, since the next length is only worth following after a success.
        ASSERT_EQ(ReturnCodeOf(response->View()), std::optional<std::uint32_t>(eSuccess));
        offset += wanted;
        wanted = sReflashResp::Read(response->Payload())->nextLength;
    }
    // Shows that the device asked for the whole image and did not end early.
    EXPECT_EQ(offset, image.size());
    // Writing the firmware does not start it: the board reports the new checksum while still in
    // the bootloader, and its status changes only after the jump. The last step confirms that the
    // stored word outlived both the reset and the reflash.
    Converse(*client, {
        {"new firmware, still in the bootloader", To(kMainBoardAddress, sGetBoardInfo{}),
         Board(BOARDSTATUS_BOOTLOADER, 0x0BADC0DE, 0x01020300)},
        {"start it", To(kMainBoardAddress, sJumpToFirmware{}), Code(eSuccess)},
        {"running it", To(kMainBoardAddress, sGetBoardInfo{}), Board(BOARDSTATUS_FIRMWARE, 0x0BADC0DE, 0x01020300)},
        {"nv still there", To(kMainBoardAddress, sGetData{1, 40, 4}),
         [](const cWireFrame& r) { EXPECT_EQ(sGetDataResp::Read(r.Payload())->Word(), std::optional<std::uint32_t>(0x44332211)); }},
        {nullptr, nullptr, nullptr},
    });
    // The lambda returns by value, so the test compares its own copy after the call on the device
    // has ended. The dereference relies on the reflash above having been recorded.
    const auto written = sim->Device(0).Control([](cSimDevice& d) { return *d.LastReflash(1, kImageKindFirmware); });
    // The recorded body leaves out the header, so the comparison starts behind it.
    EXPECT_EQ(written.body, std::vector<std::uint8_t>(image.begin() + kImageHeaderSize, image.end()));
}

INSTANTIATE_TEST_SUITE_P(Transports, SimConversation,
                         ::testing::Values(eTransportKind::InProcess, eTransportKind::System),
                         [](const ::testing::TestParamInfo<eTransportKind>& info) {
                             // The text becomes the last part of the test name. It has to be
                             // unique for each transport and free of spaces and punctuation.
                             return std::string(info.param == eTransportKind::InProcess ? "InProcess" : "SystemEndpoint");
                         });

}  // namespace
