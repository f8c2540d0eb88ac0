// Discovery, probe, reflash and the device-level vendor calls against kxsim
// devices on the system's endpoints (a pty on Linux, a named pipe on
// Windows), found through the library's real device catalog and opened by
// its real byte stream. One simulator per scenario; every scenario is one
// behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "api/device_discovery.h"
#include "errors.h"
#include "eventually.h"
#include "firmware/carried_images.h"
#include "firmware/flash_set.h"
#include "firmware/image_access.h"
#include "firmware/image_header.h"
#include "firmware/reflash.h"
#include "host/simulator.h"
#include "j2534.h"
#include "last_error.h"
#include "platform/device_catalog.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"
#include "system_simulator.h"
#include "wformat.h"

namespace fs = std::filesystem;
using namespace kx;
using namespace kx::firmware;
using kxsim::sSimBoardSlot;
using kxsim::sDeviceConfig;
using kxsim::sImageState;

namespace {

constexpr std::uint32_t kFwCrc = kCarriedFirmwareCrc;
constexpr std::uint32_t kBlCrc = kCarriedBootloaderCrc;
constexpr std::uint32_t kFwVersion = kCarriedFirmwareVersion;
constexpr std::uint32_t kBlVersion = kCarriedBootloaderVersion;
// The display name takes six digits from the serial and drops its last character: SIMRAXO010001230
// is listed as "RAXO #000123". The name lookups below depend on this serial.
constexpr const char* kSerial = "SIMRAXO010001230";

sSimBoardSlot Board(std::uint8_t type, std::uint8_t status, sImageState bootloader, sImageState firmware) {
    sSimBoardSlot b;
    b.type = type;
    b.status = status;
    b.bootloader = bootloader;
    b.firmware = firmware;
    return b;
}
const sImageState kCurrentBl{true, kBlCrc, kBlVersion};
const sImageState kCurrentFw{true, kFwCrc, kFwVersion};
const sImageState kInvalid{false, 0, 0};

// Boards fill the slots from 0 up, so the first entry is the main board and slots past the list
// keep their defaults. The length is not checked against the slots of the configuration, so the
// list must fit them.
sDeviceConfig Device(const std::string& serial, std::vector<sSimBoardSlot> boards) {
    sDeviceConfig c;
    c.serial = serial;
    for (std::size_t i = 0; i < boards.size(); ++i) c.boards[i] = boards[i];
    return c;
}
// A probe of this device finds nothing due, which makes it the baseline: a test that starts from
// it and sees an update or a fault has caused that itself.
sDeviceConfig Healthy(const std::string& serial = kSerial) {
    return Device(serial, {Board(7, vexa::BOARDSTATUS_FIRMWARE, kCurrentBl, kCurrentFw)});
}

// What the application's callback saw, by context.
struct sProgress {
    std::string text;
    std::uint32_t position, total;
    // Text and both counts must agree, so comparing two vectors checks the wording, the numbers
    // and the order of the reports in one go.
    bool operator==(const sProgress& o) const { return text == o.text && position == o.position && total == o.total; }
};
// The callback is a plain function with no object behind it, so the reports and the expected
// context have to live at file scope. The lock covers a callback made from another thread than the
// test's.
std::mutex g_progressLock;
std::vector<sProgress> g_progress;
std::uint32_t g_progressContext = 0;
// The text is copied into a string during the call, so nothing here depends on how long the caller
// keeps its buffer. A wrong context fails the test but the report is still recorded.
void KX_STDCALL RecordProgress(std::uint32_t context, const char* text, std::uint32_t position, std::uint32_t total) {
    std::lock_guard<std::mutex> guard(g_progressLock);
    EXPECT_EQ(context, g_progressContext);
    g_progress.push_back({text, position, total});
}
// Lets gtest print a failed comparison as readable reports, such as '01:board-1 - Firmware 0%'
// 0/5000. It has to stay in the namespace of sProgress to be found.
std::ostream& operator<<(std::ostream& out, const sProgress& p) {
    return out << "'" << p.text << "' " << p.position << "/" << p.total;
}

class FirmwareSim : public ::testing::Test {
protected:
    void SetUp() override {
        m_rig = std::make_unique<kxtest::cSystemSimulator>("kxfw");
        {
            std::lock_guard<std::mutex> guard(g_progressLock);
            g_progress.clear();
            // The context lies between 0x5EED0000 and 0x5EEDFFFF, so it is never zero, and a
            // library that passed on 0 or a made-up number would be caught by RecordProgress.
            g_progressContext = 0x5EED0000u + static_cast<std::uint32_t>(std::rand() & 0xFFFF);
        }
    }
    // The rig has to go here and not with the members: its trace callback uses m_traceLock and
    // m_requests, which are declared after m_rig and would be destroyed before it.
    void TearDown() override { m_rig.reset(); }

    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test too. It may be called again within a test; the recorded requests are kept
    // across calls, which is why loops call Forget before they count.
    void Start(std::vector<sDeviceConfig> devices) {
        ASSERT_TRUE(m_rig->Start(std::move(devices), [this](const std::string&, const kxsim::sTraceEvent& e) {
            // Only frames sent by the host are kept, and only those with a whole header, so the
            // readers below can index the command bytes without a length check.
            if (e.kind != kxsim::eTraceKind::FromHost || e.frame.size() < vexa::kHeaderSize) return;
            std::lock_guard<std::mutex> guard(m_traceLock);
            m_requests.push_back(e.frame);
        }));
    }
    kxsim::cDeviceHost& Sim(std::size_t index = 0) { return m_rig->Sim(index); }

    // The command codes the devices received, in order; cleared by Forget.
    std::vector<std::uint16_t> Commands() {
        std::lock_guard<std::mutex> guard(m_traceLock);
        std::vector<std::uint16_t> out;
        // The command code is little-endian in bytes 4 and 5: 0x34 followed by 0x12 gives 0x1234.
        for (const auto& f : m_requests) out.push_back(static_cast<std::uint16_t>(f[4] | (f[5] << 8)));
        return out;
    }
    // Commands takes the trace lock itself, and the mutex is not recursive, so this must not be
    // called with the lock held.
    std::size_t Count(std::uint16_t command) {
        auto c = Commands();
        return static_cast<std::size_t>(std::count(c.begin(), c.end(), command));
    }
    void Forget() {
        std::lock_guard<std::mutex> guard(m_traceLock);
        m_requests.clear();
    }
    // Searches from the newest frame back and returns a copy, so the caller can go on using it
    // while more requests arrive. The result is empty when the command was never received; check
    // the size before indexing.
    std::vector<std::uint8_t> LastRequest(std::uint16_t command) {
        std::lock_guard<std::mutex> guard(m_traceLock);
        for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it)
            if ((((*it)[5] << 8) | (*it)[4]) == command) return *it;
        return {};
    }

    // The entry of `serial` in a fresh device list, probed; none (after a
    // failure) when the device is not listed or the probe left no session.
    // A device that a session has just let go may be listed in use for a
    // moment (the simulator's pipe is listened to again after the close):
    // the list is read again for up to two seconds.
    std::optional<DeviceEntry> Probed(cSessionOwner& session, const std::string& serial = kSerial) {
        std::optional<DeviceEntry> found;
        bool listed = false;
        kxtest::Eventually(
            [&] {
                cDeviceList list;
                Enumerate(list);
                for (DeviceEntry& entry : list)
                    if (entry.instanceId == L"USB\\VID_3A7C&PID_0432\\" + Widen(serial)) {
                        listed = true;
                        Probe(entry, session);
                        if (session) found = entry;
                        return static_cast<bool>(session);
                    }
                return false;
            },
            std::chrono::seconds(2));
        if (!found) ADD_FAILURE() << (listed ? "no session for " : "no entry for ") << serial;
        return found;
    }

    std::vector<sProgress> Progress() {
        std::lock_guard<std::mutex> guard(g_progressLock);
        return g_progress;
    }
    std::uint32_t Context() const { return g_progressContext; }

    // The bytes the device received for one board image equal the carried image.
    void ExpectWritten(std::size_t boardIndex, std::uint16_t kind, std::uint32_t imageId) {
        // Boards are numbered from 1 here: 1 is the main board in slot 0 with address bit 0x01, 2
        // is the board in slot 1 with address bit 0x02.
        const sLoadedImage image = LoadBoardImage(imageId);
        // The pointer leads into the simulator's own record and is read after Control has
        // returned, so call this once the run is over and no further reflash can change the
        // record.
        const auto* record = Sim().Control([&](kxsim::cSimDevice& d) { return d.LastReflash(boardIndex, kind); });
        ASSERT_NE(record, nullptr) << "board " << boardIndex << " kind " << kind;
        EXPECT_TRUE(record->complete);
        EXPECT_EQ(record->totalSize, image.size);
        // The header block and the rest of the image are recorded apart, so they are compared as
        // two pieces. Both sizes are asserted before memcmp, which keeps the comparisons inside
        // the buffers.
        ASSERT_EQ(record->header.size(), kImageHeaderSize);
        EXPECT_EQ(0, std::memcmp(record->header.data(), image.data, kImageHeaderSize));
        ASSERT_EQ(record->body.size(), image.size - kImageHeaderSize);
        EXPECT_EQ(0, std::memcmp(record->body.data(), image.data + kImageHeaderSize, record->body.size()));
    }

    std::unique_ptr<kxtest::cSystemSimulator> m_rig;
    std::mutex m_traceLock;
    std::vector<std::vector<std::uint8_t>> m_requests;
};

// Only library errors are turned into text; any other exception goes on to the test. `status` is
// written only on a failure, so callers preset it. Without a failure the returned text matches no
// expected message, and the comparison fails visibly.
std::string FailureText(const std::function<void()>& f, std::int32_t* status = nullptr) {
    try {
        f();
    } catch (const vexaErrorBase& e) {
        if (status) *status = e.Status();
        return Narrow(e.TextString());
    }
    return "(no failure)";
}

// Rounds to a whole number as the reports do: offset 108 of 10000 is 1.08 and gives "1". The
// offset goes through a signed 32-bit value first, so it has to stay below 2^31. The size must not
// be zero.
std::string Percent(std::uint32_t offset, std::uint32_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(static_cast<std::int32_t>(offset)) * 100.0 / size);
    return text;
}

}  // namespace

// ---- Probe ------------------------------------------------------------------

TEST_F(FirmwareSim, ProbeStartsAMainBoardInItsBootloaderWithCurrentFirmwareAndReadsAgain) {
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_BOOTLOADER, kCurrentBl, kCurrentFw)})}));
    cSessionOwner session;
    const std::optional<DeviceEntry> entry = Probed(session);
    ASSERT_TRUE(entry);
    EXPECT_EQ(session->DeviceID(), 0u);
    EXPECT_EQ(entry->boards[0].status, vexa::BOARDSTATUS_FIRMWARE);
    // The address bit is 1 shifted by the slot number, and it is set for empty slots too: slot 0
    // has 0x01 and the unused slot 7 has 0x80.
    EXPECT_EQ(entry->boards[0].addressBit, 0x01);
    EXPECT_EQ(entry->boards[7].addressBit, 0x80);
    EXPECT_FALSE(entry->needsUpdate);
    EXPECT_FALSE(entry->noVehiclePower);
    // The boards are read a second time because starting the firmware makes the first reading
    // stale; without that the entry would still show the bootloader. The value request comes last
    // and settles noVehiclePower.
    const std::vector<std::uint16_t> expected = {vexa::cEchoPacket, vexa::cGetBoardInfo, vexa::cJumpToFirmware,
                                                 vexa::cGetBoardInfo, vexa::cGetValue};
    EXPECT_EQ(Commands(), expected);
}

TEST_F(FirmwareSim, ProbeWithoutVehiclePower) {
    sDeviceConfig config = Healthy();
    config.vehiclePower = false;
    ASSERT_NO_FATAL_FAILURE(Start({config}));
    cSessionOwner session;
    const std::optional<DeviceEntry> entry = Probed(session);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->noVehiclePower);
    EXPECT_FALSE(entry->needsUpdate);
    const auto request = LastRequest(vexa::cGetValue);
    // The size is asserted before byte 12 is read. Missing power is reported by its own flag and
    // leaves needsUpdate alone.
    ASSERT_EQ(request.size(), 16u);
    EXPECT_EQ(request[12], 0x2F);
}

TEST_F(FirmwareSim, ProbeSetsNeedsUpdateForEachCondition) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy()}));
    const sImageState oldBl{true, kBlCrc, 0x01010700};
    const sImageState otherBlCrc{true, 0x1234, 0x01010900};
    const sImageState otherFw{true, 0x1234, kFwVersion};
    struct sCase {
        const char* what;
        std::vector<sSimBoardSlot> boards;
        bool needsUpdate;
    };
    // The second number of a board is its status, 1 for running firmware and 2 for bootloader. The
    // last case puts the very images that satisfy the type 7 board on a type 10 board and expects
    // an update, so the board type takes part in the verdict.
    const sCase cases[] = {
        {"all current", {Board(7, 1, kCurrentBl, kCurrentFw)}, false},
        {"bootloader newer, other CRC", {Board(7, 1, otherBlCrc, kCurrentFw)}, false},
        {"bootloader not valid", {Board(7, 1, kInvalid, kCurrentFw)}, true},
        {"bootloader too old", {Board(7, 1, oldBl, kCurrentFw)}, true},
        {"firmware not valid", {Board(7, 2, kCurrentBl, kInvalid)}, true},
        {"firmware of another CRC", {Board(7, 1, kCurrentBl, otherFw)}, true},
        {"a second board's bootloader", {Board(7, 1, kCurrentBl, kCurrentFw), Board(2, 1, oldBl, kCurrentFw)}, true},
        {"a type 10 board at 1.1.8.0", {Board(7, 1, kCurrentBl, kCurrentFw), Board(10, 1, kCurrentBl, kCurrentFw)}, true},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        Sim().Control([&](kxsim::cSimDevice& d) {
            // All eight slots are overwritten, so a second board from one case does not linger
            // into the next.
            for (std::size_t i = 0; i < 8; ++i) d.SetBoard(i, i < c.boards.size() ? c.boards[i] : sSimBoardSlot{});
        });
        // The owner is declared inside the loop, so every case opens the device with a new session
        // once the previous one is gone. A device that is still held would be listed as in use and
        // not probed.
        cSessionOwner session;
            const std::optional<DeviceEntry> probed = Probed(session);
            ASSERT_TRUE(probed);
            EXPECT_EQ(probed->needsUpdate, c.needsUpdate);
    }
}

// ---- Reflash ------------------------------------------------------------------

TEST_F(FirmwareSim, AnEmptyFlashSetSendsNothingAndReportsNothing) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy()}));
    cSessionOwner session;
    ASSERT_TRUE(Probed(session));
    Forget();
    int passes = 0;
    // The last argument is called once per pass, which lets the test tell one pass over a healthy
    // device from two. That single pass reads the boards, finds nothing due and stops.
    UpdateRun(*session, kCheckModeVendorCall, &RecordProgress, Context(), [&] { ++passes; });
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(Commands(), std::vector<std::uint16_t>{vexa::cGetBoardInfo});
    EXPECT_TRUE(Progress().empty());
}

// The full update: the main board in its bootloader with both images due.
// Its bootloader is written first, then it restarts by itself ("Resetting")
// and, once it is back, its firmware is written without a reset command.
TEST_F(FirmwareSim, AMainBoardWithBothImagesDueGetsItsBootloaderFirstAndTheProgressFollowsTheFormulas) {
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_BOOTLOADER, kInvalid, kInvalid)})}));
    cSessionOwner session;
    ASSERT_TRUE(Probed(session));
    // Read before the run because only the difference counts. One more departure without any
    // cResetBoard proves that the device restarted by itself after its bootloader was written.
    const std::uint64_t departures = Sim().Control([](kxsim::cSimDevice& d) { return d.Departures(); });
    Forget();
    UpdateRun(*session, kCheckModeVendorCall, &RecordProgress, Context());

    EXPECT_EQ(Count(vexa::cResetBoard), 0u);
    EXPECT_EQ(Sim().Control([](kxsim::cSimDevice& d) { return d.Departures(); }), departures + 1);
    ExpectWritten(1, eImageKindBootloader, kBootloaderImageId);
    ExpectWritten(1, eImageKindFirmware, kFirmwareImageId);

    // Expected reports from the image sizes and the device's block size.
    const std::uint32_t block = Sim().Control([](kxsim::cSimDevice& d) { return d.Config().timing.reflashBlock; });
    // The total spans both images, so the position keeps rising from the bootloader into the
    // firmware instead of starting over.
    const std::uint32_t sizes[2] = {LoadBoardImage(kBootloaderImageId).size, LoadBoardImage(kFirmwareImageId).size};
    const std::uint32_t total = sizes[0] + sizes[1];
    const char* labels[2] = {"Bootloader", "Firmware"};
    std::vector<sProgress> expected;
    std::uint32_t done = 0;
    for (int item = 0; item < 2; ++item) {
        const std::uint32_t size = sizes[item];
        const std::string prefix = std::string("01:board-1 - ") + labels[item] + " ";
        expected.push_back({prefix + "0%", done, total});
        // The start request already delivers the 108 header bytes, so counting begins there. With
        // blocks of 1000 and an image of 2500 bytes the offsets are 1108, 2108 and 2500: the last
        // block is cut to 392, and the reports read 44%, 84% and 100%.
        std::uint32_t offset = kImageHeaderSize;
        while (offset < size) {
            offset += std::min(block, size - offset);
            expected.push_back({prefix + Percent(offset, size) + "%", done + offset, total});
        }
        done += size;
        // The offset equals the size by now, so this closing report repeats the last block's 100%
        // at the same position. Both are expected, one from the block and one from the end of the
        // image.
        expected.push_back({prefix + Percent(offset, size) + "%", done, total});
        // Only the bootloader is followed by a restart while work remains. The report carries the
        // position reached so far, as waiting for the device moves no bytes.
        if (item == 0) expected.push_back({"01:board-1 - Resetting", done, total});
    }
    EXPECT_EQ(Progress(), expected);
    ASSERT_FALSE(Progress().empty());
    EXPECT_EQ(Progress().back().text, "01:board-1 - Firmware 100%");

    // The device now holds the carried images and needs no update.
    const sSimBoardSlot main = Sim().Control([](kxsim::cSimDevice& d) { return d.Board(0); });
    EXPECT_EQ(main.status, vexa::BOARDSTATUS_FIRMWARE);
    EXPECT_EQ(main.bootloader.crc, kBlCrc);
    EXPECT_EQ(main.bootloader.version, kBlVersion);
    EXPECT_EQ(main.firmware.crc, kFwCrc);
    EXPECT_EQ(main.firmware.version, kFwVersion);
    // The finished session has to be given up before the device can be probed again, since a held
    // device is listed as in use and yields no session. It is marked broken first, while the owner
    // still has it.
    session->MarkConnectionBroken();
    session.Reset();
    const std::optional<DeviceEntry> probed = Probed(session);
    ASSERT_TRUE(probed);
    EXPECT_FALSE(probed->needsUpdate);
}

TEST_F(FirmwareSim, ARunningMainBoardIsResetIntoItsBootloaderBeforeItsFirmwareIsWritten) {
    // The installed firmware is valid but has a foreign CRC, which alone makes it due. The
    // bootloader is the carried one, so the run must not touch it.
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_FIRMWARE, kCurrentBl, {true, 0x1234, 0x01020100})})}));
    cSessionOwner session;
    ASSERT_TRUE(Probed(session));
    Forget();
    UpdateRun(*session, kCheckModeVendorCall, nullptr, 0);
    const auto commands = Commands();
    const auto reset = std::find(commands.begin(), commands.end(), vexa::cResetBoard);
    const auto reflash = std::find(commands.begin(), commands.end(), vexa::cReflashBoard);
    EXPECT_EQ(Count(vexa::cResetBoard), 1u);
    // If no reflash had been sent, its iterator would be the end and this would still hold. The
    // count above and ExpectWritten below rule out that either command is missing.
    EXPECT_LT(reset, reflash);
    EXPECT_EQ(Count(vexa::cUnprotectBootloader), 0u);
    ExpectWritten(1, eImageKindFirmware, kFirmwareImageId);
    // The pass began with the main board running its firmware, so it was the
    // only one: the new firmware waits in the bootloader for the next probe
    // to start it.
    EXPECT_EQ(Sim().Control([](kxsim::cSimDevice& d) { return d.Board(0).status; }), vexa::BOARDSTATUS_BOOTLOADER);
    session->MarkConnectionBroken();
    session.Reset();
    const std::optional<DeviceEntry> entry = Probed(session);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->boards[0].status, vexa::BOARDSTATUS_FIRMWARE);
    EXPECT_FALSE(entry->needsUpdate);
}

TEST_F(FirmwareSim, AnItemForBoard2WhileTheMainBoardIsInItsBootloaderStartsTheMainBoardFirst) {
    // The carried images are built for board type 7: board 2 is one too.
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_BOOTLOADER, kCurrentBl, kCurrentFw),
                            Board(7, vexa::BOARDSTATUS_BOOTLOADER, kCurrentBl, kInvalid)})}));
    cSessionOwner session;
    ASSERT_TRUE(Probed(session));
    // The probe started the main board; put it back into its bootloader.
    Sim().Control([](kxsim::cSimDevice& d) {
        sSimBoardSlot main = d.Board(0);
        main.status = vexa::BOARDSTATUS_BOOTLOADER;
        d.SetBoard(0, main);
    });
    Forget();
    cFlashSet set;
    // The item is put into the set directly, so the test does not depend on which images a run
    // would find due. Address bit 0x02 selects the second board alone.
    set.Insert({eFlashFirmware, 0x02, kFirmwareImageId});
    Reflash(*session, set, nullptr, 0);
    const auto commands = Commands();
    // Guards the three indexed reads. The expected opening is: read the boards, start the main
    // board, read them again because its status has changed. Board 2 is in its bootloader already
    // and needs no reset.
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], vexa::cGetBoardInfo);
    EXPECT_EQ(commands[1], vexa::cJumpToFirmware);
    EXPECT_EQ(commands[2], vexa::cGetBoardInfo);
    EXPECT_EQ(Count(vexa::cResetBoard), 0u);
    ExpectWritten(2, eImageKindFirmware, kFirmwareImageId);
}

namespace {
// Answers the next reflash request itself: the device acts on it, its own
// answer is withheld, and `nextLength` is given in its place.
std::future<void> AnswerNextReflash(kxsim::cDeviceHost& sim, std::uint32_t nextLength,
                                    std::function<std::vector<std::uint8_t>()> lastRequest) {
    // Runs on its own thread because Reflash blocks the test's thread until the answer comes.
    // `sim` is captured by reference, so the caller must collect the future before the simulator
    // is stopped. The wait is limited to 10 seconds, after which the assertion fails instead of
    // hanging.
    return std::async(std::launch::async, [&sim, nextLength, lastRequest] {
        ASSERT_TRUE(sim.WaitFor([](const kxsim::cSimDevice& d) { return d.WithheldCount() == 1; }, 10000));
        const std::vector<std::uint8_t> request = lastRequest();
        ASSERT_GE(request.size(), vexa::kHeaderSize);
        // The answer is built from the header of the request itself, so the library can match it
        // to the call that is waiting.
        const auto header = vexa::sFrameHeader::Decode(request.data(), request.size());
        sim.Control([&](kxsim::cSimDevice& d) {
            // The rule goes before the answer is injected: the library may send its next request
            // as soon as it has the answer, and that one must be handled by the device as usual.
            d.ClearFaults();
            d.InjectFrame(vexa::MakeResponse(*header, vexa::sReflashResp{vexa::eSuccess, nextLength}));
        });
    });
}
}  // namespace

TEST_F(FirmwareSim, ADeviceThatWantsNothingAfterTheStartGetsNoContinue) {
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_BOOTLOADER, kCurrentBl, kInvalid)})}));
    cSessionOwner session;
    ASSERT_TRUE(Probed(session));
    Forget();
    kxsim::sFaultRule withhold;
    withhold.command = vexa::cReflashBoard;
    // The argument limits the rule to the start request; a continue request would not be withheld
    // and would show up in the count.
    withhold.argument = vexa::kReflashStart;
    withhold.action = kxsim::eFaultAction::Withhold;
    Sim().Control([&](kxsim::cSimDevice& d) { d.AddFault(withhold); });
    // Set up before Reflash is called, since that call returns only after the helper has answered.
    // A next length of 0 tells the library that the device wants no more bytes.
    auto answer = AnswerNextReflash(Sim(), 0, [this] { return LastRequest(vexa::cReflashBoard); });

    cFlashSet set;
    set.Insert({eFlashFirmware, 0x01, kFirmwareImageId});
    Reflash(*session, set, &RecordProgress, Context());
    answer.get();

    EXPECT_EQ(Count(vexa::cReflashBoard), 1u);  // the start, no continue
    const std::uint32_t size = LoadBoardImage(kFirmwareImageId).size;
    // In the closing report the two figures part ways: the percentage comes from the offset
    // actually reached, 108 bytes, while the position jumps to the full size because the item is
    // finished.
    const std::vector<sProgress> expected = {{"01:board-1 - Firmware 0%", 0, size},
                                             {"01:board-1 - Firmware " + Percent(kImageHeaderSize, size) + "%", size, size}};
    EXPECT_EQ(Progress(), expected);
}

TEST_F(FirmwareSim, ARequestBeyondTheImageOrBeyondOneFrameIsAFailedReflash) {
    const std::uint32_t size = LoadBoardImage(kFirmwareImageId).size;
    struct sCase {
        const char* what;
        std::uint32_t requested;
    };
    // After the header block the image offset is 108: the first asks for
    // one byte more than the image holds, the second for more than a frame.
    const sCase cases[] = {{"beyond the image", size - kImageHeaderSize + 1}, {"beyond one frame", 6117}};
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_BOOTLOADER, kCurrentBl, kInvalid)})}));
        cSessionOwner session;
            ASSERT_TRUE(Probed(session));
        Forget();
        kxsim::sFaultRule withhold;
        withhold.command = vexa::cReflashBoard;
        withhold.argument = vexa::kReflashStart;
        withhold.action = kxsim::eFaultAction::Withhold;
        Sim().Control([&](kxsim::cSimDevice& d) { d.AddFault(withhold); });
        auto answer = AnswerNextReflash(Sim(), c.requested, [this] { return LastRequest(vexa::cReflashBoard); });
        cFlashSet set;
        set.Insert({eFlashFirmware, 0x01, kFirmwareImageId});
        std::int32_t status = 0;
        const std::string text = FailureText([&] { Reflash(*session, set, nullptr, 0); }, &status);
        // The helper has to be done before the session is dropped and the simulator stopped,
        // because it works on both the simulator and the recorded requests.
        answer.get();
        EXPECT_EQ(status, ERR_FAILED);
        EXPECT_EQ(text, "Device asked for " + std::to_string(c.requested) + " image bytes at offset 108 of " +
                            std::to_string(size));
        EXPECT_EQ(Count(vexa::cReflashBoard), 1u);  // nothing more was sent
        session->MarkConnectionBroken();
        session.Reset();
        // The helper waits for a withheld count of exactly 1, so each case starts a new simulated
        // device rather than going on with the last one.
        m_rig->Stop();
    }
}

TEST_F(FirmwareSim, WithIgnoreVersionsOnlyImagesThatAreNotValidAreWritten) {
    // Set before the devices start, so the probe and the run both work with it.
    m_rig->Settings().Dword("IgnoreVersions", 1);
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_FIRMWARE, {true, 0x1, 0x01000000}, {true, 0x2, 0x01000000}),
                            Board(7, vexa::BOARDSTATUS_BOOTLOADER, kCurrentBl, kInvalid)})}));
    cSessionOwner session;
    const std::optional<DeviceEntry> probed = Probed(session);
    ASSERT_TRUE(probed);
    EXPECT_TRUE(probed->needsUpdate);  // board 2's firmware is not valid
    Forget();
    UpdateRun(*session, kCheckModeVendorCall, nullptr, 0);
    EXPECT_EQ(Count(vexa::cResetBoard), 0u);
    EXPECT_EQ(Count(vexa::cUnprotectBootloader), 0u);
    ExpectWritten(2, eImageKindFirmware, kFirmwareImageId);
    // A null record means that no firmware was ever sent to the main board, while ExpectWritten
    // above shows that board 2 got its image.
    EXPECT_EQ(Sim().Control([](kxsim::cSimDevice& d) { return d.LastReflash(1, eImageKindFirmware); }), nullptr);
}

TEST_F(FirmwareSim, CheckModesDecideWhatIsWritten) {
    // A bootloader newer than the minimum but not the carried one.
    const sImageState newerBl{true, 0x1234, 0x01010900};
    struct sCase {
        std::uint32_t mode;
        bool bootloaderWritten;
    };
    const sCase cases[] = {{0, false}, {1, true}, {2, false}};
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_FIRMWARE, newerBl, kCurrentFw)})}));
        cSessionOwner session;
            ASSERT_TRUE(Probed(session));
        Forget();
        UpdateRun(*session, c.mode, &RecordProgress, Context());
        // Lifting the protection belongs to a bootloader write, so the count doubles as a sign of
        // whether one was attempted.
        EXPECT_EQ(Count(vexa::cUnprotectBootloader), c.bootloaderWritten ? 1u : 0u);
        if (c.bootloaderWritten) {
            // Reset into the bootloader, written, restarted by itself.
            EXPECT_EQ(Count(vexa::cResetBoard), 1u);
            ExpectWritten(1, eImageKindBootloader, kBootloaderImageId);
            EXPECT_EQ(Sim().Control([](kxsim::cSimDevice& d) { return d.Board(0).bootloader.crc; }), kBlCrc);
        } else {
            EXPECT_EQ(Count(vexa::cReflashBoard), 0u);
        }
        session->MarkConnectionBroken();
        session.Reset();
        m_rig->Stop();
    }
}

TEST_F(FirmwareSim, ABoardOfType13WithAValidBootloaderIsUnrecognized) {
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_FIRMWARE, kCurrentBl, kCurrentFw),
                            Board(13, vexa::BOARDSTATUS_FIRMWARE, kCurrentBl, kInvalid)})}));
    cSessionOwner session;
    std::int32_t status = 0;
    // The probe meets it first (its needs-update check).
    EXPECT_EQ(FailureText([&] { Probed(session); }, &status), "Unrecognized board type");
    EXPECT_EQ(status, ERR_FAILED);
    // The probe had already handed over its session when its check threw, which is what allows the
    // run below to be tried on the same device.
    ASSERT_TRUE(session);
    EXPECT_EQ(FailureText([&] { UpdateRun(*session, kCheckModeVendorCall, nullptr, 0); }), "Unrecognized board type");
    EXPECT_EQ(Count(vexa::cReflashBoard), 0u);

    // Neither image valid: the board is skipped.
    Sim().Control([](kxsim::cSimDevice& d) {
        d.SetBoard(1, Board(13, vexa::BOARDSTATUS_BOOTLOADER, kInvalid, kInvalid));
    });
    UpdateRun(*session, kCheckModeVendorCall, nullptr, 0);
    EXPECT_EQ(Count(vexa::cReflashBoard), 0u);
}

TEST_F(FirmwareSim, TheUpdateRunMakesAtMostTwoPasses) {
    // The main board's firmware is due and the board never leaves its
    // bootloader: it answers start firmware with eFailed and stays.
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_BOOTLOADER, kCurrentBl, kInvalid)})}));
    cSessionOwner session;
    ASSERT_TRUE(Probed(session));
    kxsim::sFaultRule stay;
    stay.command = vexa::cJumpToFirmware;
    stay.action = kxsim::eFaultAction::Answer;
    stay.retval = vexa::eFailed;
    // The rule must not run out during the run: a later start request that succeeded would bring
    // the board out of its bootloader and defeat the test.
    stay.count = -1;
    Sim().Control([&](kxsim::cSimDevice& d) { d.AddFault(stay); });
    Forget();
    int passes = 0;
    // The first pass writes the firmware and sends no start. As the main board was in its
    // bootloader, a second pass follows, tries to start it and is refused. The refusal ends the
    // run quietly, with neither an exception nor a third pass.
    UpdateRun(*session, kCheckModeVendorCall, nullptr, 0, [&] { ++passes; });
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(Count(vexa::cJumpToFirmware), 1u);  // the second pass tries it
    ExpectWritten(1, eImageKindFirmware, kFirmwareImageId);
    EXPECT_EQ(Sim().Control([](kxsim::cSimDevice& d) { return d.Board(0).status; }), vexa::BOARDSTATUS_BOOTLOADER);
}

TEST_F(FirmwareSim, ADeviceThatNeverReturnsAfterItsResetEndsTheRunWithAnError) {
    sDeviceConfig config = Device(kSerial, {Board(7, vexa::BOARDSTATUS_FIRMWARE, kCurrentBl, {true, 0x1234, 0})});
    // The device stays away for an hour after a reset, far longer than the 400 ms the run is told
    // to wait below, so the timeout decides the outcome.
    config.timing.rearrivalMs = 3600 * 1000;
    ASSERT_NO_FATAL_FAILURE(Start({config}));
    cSessionOwner session;
    ASSERT_TRUE(Probed(session));
    sReflashOptions options;
    options.arrivalTimeoutMs = 400;
    try {
        UpdateRun(*session, kCheckModeVendorCall, nullptr, 0, {}, options);
        ADD_FAILURE() << "the run went on without the device";
    } catch (const vexaErrorBase& e) {
        EXPECT_TRUE(e.IsDisconnect());
        // The error names the session it belongs to, so a caller with several devices can tell
        // which one was lost. The text gives the limit in seconds: 400 ms becomes 0.4.
        EXPECT_EQ(e.Session().get(), session.get());
        EXPECT_EQ(e.Status(), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(Narrow(e.TextString()), "Device did not return within 0.4 s of its reset");
    }
    EXPECT_EQ(Count(vexa::cResetBoard), 1u);
    EXPECT_EQ(Count(vexa::cReflashBoard), 0u);
}

// ---- The vendor calls -------------------------------------------------------

namespace {

using kxtest::LastError;

// Compared character by character, including the tabs, the attribute order and the final line
// break. The Voltage line and the board's SN appear because the board runs its firmware; the
// bootloader test below expects a document without them.
const char* const kDefaultDetails =
    "<PassThruInterface>\n"
    "\t<PassThruDevice Name=\"RAXO\" SN=\"SIMRAXO010001230\">\n"
    "\t\t<Voltage Type=\"V_VEHICLE\" Value=\"12.600\"/>\n"
    "\t\t<Board Type=\"7:RAXO\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"SIMRAXO010001230\">\n"
    "\t\t\t<Software Type=\"Bootloader\" Version=\"1.1.8.0\" CRC=\"7b21d04e\" IsOk=\"True\"/>\n"
    "\t\t\t<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"3c9e51a7\" IsOk=\"True\"/>\n"
    "\t\t</Board>\n"
    "\t</PassThruDevice>\n"
    "</PassThruInterface>\n";

struct sWalkEntry {
    std::string name, address;
};
// A whole walk of PassThruGetNextTorvane after a restart.
std::vector<sWalkEntry> Walk() {
    // Three null pointers restart the walk instead of fetching an entry, so every walk made here
    // begins at the first device.
    EXPECT_EQ(PassThruGetNextTorvane(nullptr, nullptr, nullptr), STATUS_NOERROR);
    std::vector<sWalkEntry> out;
    // The limit ends the loop if the library never reports the end of the list; no test attaches
    // anywhere near ten devices.
    for (int i = 0; i < 10; ++i) {
        // The outputs start with values the library would not return, so null pointers and a
        // version of 0 afterwards prove that the call wrote them.
        char* name = reinterpret_cast<char*>(1);
        char* address = reinterpret_cast<char*>(1);
        std::uint32_t version = 7;
        EXPECT_EQ(PassThruGetNextTorvane(&name, &version, &address), STATUS_NOERROR);
        EXPECT_EQ(version, 0u);
        if (!name) {
            EXPECT_EQ(address, nullptr);
            break;
        }
        // The texts are copied at once, because the pointers belong to the library and further
        // calls on this thread follow.
        out.push_back({name, address});
    }
    return out;
}

}  // namespace

TEST_F(FirmwareSim, GetNextTorvaneWalksTheDevicesInInstanceIdOrder) {
    // Nothing attached: the first call returns null pointers at once.
    EXPECT_TRUE(Walk().empty());

    // The devices are attached with the higher serial first, so a walk in order of attachment
    // would fail the checks below.
    ASSERT_NO_FATAL_FAILURE(Start({Healthy("SIMRAXO010002220"), Healthy("SIMRAXO010001110")}));
    // The walk is not refreshed while it is under way: still at its end.
    char* name = nullptr;
    char* address = nullptr;
    std::uint32_t version = 0;
    EXPECT_EQ(PassThruGetNextTorvane(&name, &version, &address), STATUS_NOERROR);
    EXPECT_EQ(name, nullptr);

    const std::vector<sWalkEntry> walk = Walk();
    ASSERT_EQ(walk.size(), 2u);
    EXPECT_EQ(walk[0].name, "RAXO #000111");
    EXPECT_EQ(walk[0].address, "USB\\VID_3A7C&PID_0432\\SIMRAXO010001110");
    EXPECT_EQ(walk[1].name, "RAXO #000222");
    EXPECT_EQ(walk[1].address, "USB\\VID_3A7C&PID_0432\\SIMRAXO010002220");
    // After the end it stays at the end.
    EXPECT_EQ(PassThruGetNextTorvane(&name, &version, &address), STATUS_NOERROR);
    EXPECT_EQ(name, nullptr);
}

TEST_F(FirmwareSim, ConcurrentWalkersEachGetWholeEntriesAndKeepTheirTexts) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy("SIMRAXO010001110"), Healthy("SIMRAXO010002220"), Healthy("SIMRAXO010003330")}));
    // The walk is restarted once for all threads. Its position is shared, so three concurrent
    // calls must hand out three different entries with none repeated or skipped.
    ASSERT_EQ(PassThruGetNextTorvane(nullptr, nullptr, nullptr), STATUS_NOERROR);
    // Each walker looks at its texts again only once every walker has had
    // its entry: other threads' calls leave this thread's texts alone.
    std::mutex lock;
    std::condition_variable allCalled;
    int called = 0;
    std::vector<std::future<std::pair<std::string, std::string>>> walkers;
    for (int i = 0; i < 3; ++i) {
        walkers.push_back(std::async(std::launch::async, [&] {
            char* name = nullptr;
            char* address = nullptr;
            std::uint32_t version = 0;
            EXPECT_EQ(PassThruGetNextTorvane(&name, &version, &address), STATUS_NOERROR);
            // A null name becomes an empty string, so a failed call shows up as a mismatch and
            // does not crash the thread.
            const std::string first = name ? name : "";
            {
                std::unique_lock<std::mutex> guard(lock);
                ++called;
                allCalled.notify_all();
                // The predicate keeps a thread from going on after a spurious wake-up, and it lets
                // the last arrival pass without waiting. `called` is read and changed under the
                // lock only.
                allCalled.wait(guard, [&] { return called == 3; });
            }
            EXPECT_EQ(std::string(name ? name : ""), first);
            return std::make_pair(first, std::string(address ? address : ""));
        }));
    }
    std::vector<std::string> names;
    for (auto& w : walkers) {
        auto got = w.get();
        // The address ends in the 16-character serial, whose first nine characters are the same
        // for all three devices. An address shorter than that makes substr throw, which fails the
        // test as well.
        EXPECT_EQ(got.second.substr(got.second.size() - 16, 9), "SIMRAXO01");
        names.push_back(got.first);
    }
    // Which thread gets which entry is left to the scheduler, so only the sorted set of names can
    // be compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"RAXO #000111", "RAXO #000222", "RAXO #000333"}));
}

TEST_F(FirmwareSim, ReadDetailsOfTheDefaultScenarioMatchesTheGoldenDocument) {
    ASSERT_NO_FATAL_FAILURE(Start(kxsim::DefaultScenario().devices));
    const char* details = nullptr;
    ASSERT_EQ(PassThruReadDetails("RAXO #000123", &details), STATUS_NOERROR) << LastError();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(std::string(details), kDefaultDetails);
    // The probe session is gone: the device can be opened again.
    cDeviceList list;
    Enumerate(list);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_FALSE(list[0].inUse);
}

TEST_F(FirmwareSim, ReadDetailsEscapesTheSerialAndLeavesTheDocumentOnFailure) {
    sDeviceConfig config = Healthy();
    config.boards[0].serial = "SIM&RAXO<01\"'>";  // its device text 0
    ASSERT_NO_FATAL_FAILURE(Start({config}));
    const char* details = nullptr;
    // The lookup drops the "J2534-2:" prefix and accepts the short form "RAXO-123" for device
    // 000123. Other tests use "123" and the full display name.
    ASSERT_EQ(PassThruReadDetails("J2534-2:RAXO-123", &details), STATUS_NOERROR) << LastError();
    const std::string doc = details;
    // The serial contains all five characters that XML reserves, and each one has to be escaped
    // for the attribute to stay well formed.
    EXPECT_NE(doc.find("<PassThruDevice Name=\"RAXO\" SN=\"SIM&amp;RAXO&lt;01&quot;&apos;&gt;\">"), std::string::npos)
        << doc;
    EXPECT_NE(doc.find("Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"SIM&amp;RAXO&lt;01&quot;&apos;&gt;\">"),
              std::string::npos)
        << doc;

    // "J2534-2:" alone names nothing; the earlier document stays.
    const char* again = details;
    EXPECT_EQ(PassThruReadDetails("J2534-2:", &again), ERR_FAILED);
    EXPECT_EQ(LastError(), "Must specify a value for pName");
    // Reads through the pointer from the successful call: a failed call must neither free nor
    // overwrite the document the application still holds.
    EXPECT_EQ(std::string(details), doc);
    // A name that cannot denote a device and a proper name that is not attached give the same
    // status, so only the error text tells them apart.
    EXPECT_EQ(PassThruReadDetails("0", &again), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastError(), "Specified szName '0' is not valid");
    EXPECT_EQ(PassThruReadDetails("RAXO #000124", &again), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastError(), "Specified szName 'RAXO #000124' is valid but isn't connected to the PC");
    EXPECT_EQ(PassThruReadDetails("123", nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(), "Parameter szDetails cannot be NULL");
}

TEST_F(FirmwareSim, ReadDetailsOfAMainBoardInItsBootloaderWithoutValidFirmware) {
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_BOOTLOADER, kCurrentBl, kInvalid)})}));
    const char* details = nullptr;
    ASSERT_EQ(PassThruReadDetails("123", &details), STATUS_NOERROR) << LastError();
    EXPECT_EQ(std::string(details),
              "<PassThruInterface>\n"
              "\t<PassThruDevice Name=\"RAXO\" SN=\"SIMRAXO010001230\">\n"
              "\t\t<Board Type=\"7:RAXO\" Status=\"2:BOARDSTATUS_BOOTLOADER\">\n"
              "\t\t\t<Software Type=\"Bootloader\" Version=\"1.1.8.0\" CRC=\"7b21d04e\" IsOk=\"True\"/>\n"
              "\t\t\t<Software Type=\"Firmware\" Version=\"0.0.0.0\" CRC=\"0\" IsOk=\"False\"/>\n"
              "\t\t</Board>\n"
              "\t</PassThruDevice>\n"
              "</PassThruInterface>\n");
    // The firmware is not valid, so the probe must leave the board in its bootloader and describe
    // it as it is.
    EXPECT_EQ(Count(vexa::cJumpToFirmware), 0u);
}

// The link drops, or a response never comes (the whole response wait),
// inside each vendor call: the call fails as a lost device, its probe session
// is gone with nothing touching it afterwards, and the device is free.
TEST_F(FirmwareSim, AVendorCallWhoseDeviceIsLostOrSilentFailsAndLetsTheDeviceGo) {
    using kxsim::eFaultAction;
    struct Case {
        const char* what;
        bool update;  // PassThruFirmwareUpdate, else PassThruReadDetails
        std::uint16_t command;
        std::uint32_t skip;  // requests of that command let through first
        eFaultAction action;
    };
    const Case cases[] = {
        {"details: link drops at the serial number", false, vexa::cGetString, 0, eFaultAction::DropLink},
        {"details: the serial number never comes", false, vexa::cGetString, 0, eFaultAction::Withhold},
        {"update: link drops as the run reads the boards", true, vexa::cGetBoardInfo, 1, eFaultAction::DropLink},
        {"update: the run's board records never come", true, vexa::cGetBoardInfo, 1, eFaultAction::Withhold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sDeviceConfig config = Healthy();
        kxsim::sFaultRule fault;
        fault.command = c.command;
        fault.skip = c.skip;
        fault.count = 1;
        fault.action = c.action;
        // The fault is part of the configuration because the vendor call probes and works in one
        // go, leaving the test no moment to add it. For the update cases, skip 1 lets the probe's
        // own reading of the boards through, so the fault strikes the reading made by the run.
        // This counts on a board that already runs its firmware, as a start would add another
        // reading.
        config.faults.push_back(fault);
        ASSERT_NO_FATAL_FAILURE(Start({config}));
        const char* details = nullptr;
        const std::int32_t status = c.update ? PassThruFirmwareUpdate("RAXO #000123", nullptr, 0)
                                             : PassThruReadDetails("RAXO #000123", &details);
        EXPECT_EQ(status, ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(LastError(), "Device not connected or connection broken");
        // A failed call leaves the caller's pointer as it was, here still null.
        EXPECT_EQ(details, nullptr);
        // The simulator may notice the close a little after the call returns, so the test waits up
        // to 2 seconds for it.
        EXPECT_TRUE(Sim().WaitFor([](const kxsim::cSimDevice& d) { return !d.HostHasOpen(); }, 2000));
        // Replaces the faulty device by one without the fault. The call that follows shows that
        // the earlier failure left nothing behind in the library that would block the same name.
        ASSERT_NO_FATAL_FAILURE(Start({Healthy()}));
        ASSERT_EQ(PassThruReadDetails("RAXO #000123", &details), STATUS_NOERROR) << LastError();
    }
}

TEST_F(FirmwareSim, ADeviceThatIsHeldIsInUseAndNotProbed) {
    ASSERT_NO_FATAL_FAILURE(Start({Healthy()}));
    // Held by this process: a session of its own has the device open.
    auto holder = MakeDeviceSession(L"USB\\VID_3A7C&PID_0432\\SIMRAXO010001230", 0);
    holder->StartLink();
    cDeviceList list;
    Enumerate(list);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_TRUE(list[0].inUse);
    EXPECT_EQ(DisplayName(list[0]), L"RAXO #000123 (in use)");
    cSessionOwner session;
    Probe(list[0], session);
    EXPECT_FALSE(session);
    EXPECT_TRUE(list[0].needsUpdate);  // untouched
    Forget();
    const char* details = nullptr;
    EXPECT_EQ(PassThruReadDetails("RAXO #000123", &details), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastError(), "Specified szName 'RAXO #000123' is valid but in-use. Close the other software.");
    EXPECT_EQ(PassThruFirmwareUpdate("RAXO #000123", nullptr, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(Commands().empty());
    const std::vector<sWalkEntry> walk = Walk();
    ASSERT_EQ(walk.size(), 1u);
    EXPECT_EQ(walk[0].name, "RAXO #000123 (in use)");
    holder.Reset();
    // Free again once the simulator listens for the next session.
    EXPECT_TRUE(kxtest::Eventually([&] {
        Enumerate(list);
        return list.Size() == 1 && !list[0].inUse;
    }));

#if !defined(_WIN32)
    // Held by another process, which locks the device as the library does.
    const auto path = platform::FindDevicePath(L"USB\\VID_3A7C&PID_0432\\SIMRAXO010001230");
    ASSERT_TRUE(path);
    const std::string node = fs::path(*path).string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    Enumerate(list);
    EXPECT_TRUE(list[0].inUse);
    Probe(list[0], session);
    EXPECT_FALSE(session);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    Enumerate(list);
    EXPECT_FALSE(list[0].inUse);
#endif
}

TEST_F(FirmwareSim, FirmwareUpdateBringsTheDeviceToTheCarriedImages) {
    ASSERT_NO_FATAL_FAILURE(Start({Device(kSerial, {Board(7, vexa::BOARDSTATUS_BOOTLOADER, kInvalid, kInvalid)})}));
    // Covers the whole path through the exported call: name lookup with prefix and display name,
    // probe, both writes and the restart between them. The device starts with neither image valid,
    // so both are due.
    ASSERT_EQ(PassThruFirmwareUpdate("J2534-2:RAXO #000123", &RecordProgress, Context()), STATUS_NOERROR)
        << LastError();
    const std::vector<sProgress> progress = Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().text, "01:board-1 - Bootloader 0%");
    EXPECT_EQ(progress.back().text, "01:board-1 - Firmware 100%");
    EXPECT_EQ(progress.back().position, progress.back().total);

    // The device reports the images' CRCs and versions and needs nothing more.
    const char* details = nullptr;
    ASSERT_EQ(PassThruReadDetails("RAXO-123", &details), STATUS_NOERROR) << LastError();
    const std::string doc = details;
    EXPECT_NE(doc.find("<Software Type=\"Bootloader\" Version=\"1.1.8.0\" CRC=\"7b21d04e\" IsOk=\"True\"/>"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"3c9e51a7\" IsOk=\"True\"/>"),
              std::string::npos)
        << doc;
    // The vendor calls open and release the device themselves, so this probe can only get a
    // session if they have let it go.
    cSessionOwner session;
    const std::optional<DeviceEntry> probed = Probed(session);
    ASSERT_TRUE(probed);
    EXPECT_FALSE(probed->needsUpdate);
    // A null name is rejected with its own status and text, whatever devices are attached.
    EXPECT_EQ(PassThruFirmwareUpdate(nullptr, nullptr, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(), "Parameter pName cannot be NULL");
}
