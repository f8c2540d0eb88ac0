// Every export that talks to the device, on CAN and with each other
// family's own device call (ISO 15765, K-line, J1939, J1850 VPW, J1708, GM
// UART), against every fault the simulated device can commit at that step
// (and bytes that are no packet ahead of the answer, or every byte of the
// answer on its own): the call returns within its bound with the status it
// must give, the session is broken exactly when the answer is lost (no
// answer, a link that drops, an answer too short to be one, from the wrong
// source or with the wrong transaction id), a thread waiting on another
// channel of the device wakes then, and afterwards the device closes,
// nothing of the run is left (devices, channels, threads, descriptors or
// handles) and a new PassThruOpen works.
//
// The sessions wait 400 ms for an answer here instead of the device's 10 s
// (DefaultSessionTimings), so the bound of a call is that wait (plus its
// Timeout, for a write) and 2 s. The calls that open the device for
// themselves and ReadMsgs under traffic have tables of their own below.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cPassThruLibrary.h"
#include "channels/cPassThruChannel.h"
#include "channel_rig.h"
#include "firmware/carried_images.h"
#include "in_process_simulator.h"
#include "j2534.h"
#include "last_error.h"
#include "process_resources.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"
#include "session/payload_reflash.h"
#include "session/vexa_codes.h"

namespace {

using kxtest::CanMsg;

using kxsim::eFaultAction;
using kxtest::LastError;
using tClock = std::chrono::steady_clock;
namespace vexa = kx::vexa;

constexpr std::uint32_t kResponseWaitMs = 400;

kxsim::sDeviceConfig Device() {
    kxsim::sDeviceConfig c = kxsim::HealthyDevice("SIMRAXO010001230", kx::firmware::kCarriedBootloaderCrc,
                                                  kx::firmware::kCarriedFirmwareCrc);
    c.vehicle.buses.push_back(
        kxsim::sBusConfig{"second-can", kxsim::eBusKind::Can, kxsim::eBusTiming::Instant, 3, 11, 500000});
    // A K line with an ECU that answers fast initialisation at 0x10 and one
    // that answers five-baud initialisation at 0x33.
    c.vehicle.buses.push_back(
        kxsim::sBusConfig{"k-line", kxsim::eBusKind::KLine, kxsim::eBusTiming::Instant, 7, 15, 10400});
    c.vehicle.ecus.push_back(kxsim::sEcuConfig{
        "kwp", "k-line", "kwp2000",
        R"({"name": "kwp", "bus": "k-line", "kind": "kwp2000", "address": "0x10", "init_address": "0x10",
            "p3_max_ms": 0})"});
    c.vehicle.ecus.push_back(kxsim::sEcuConfig{
        "obd", "k-line", "obd2",
        R"({"name": "obd", "bus": "k-line", "kind": "obd2", "address": "0x11", "init_address": "0x33",
            "key_bytes": "08 08", "p3_max_ms": 0})"});
    c.boards[1] = c.boards[0];  // a second board with the programming voltage source
    c.boards[1].type = 1;
    return c;
}

// A device opened through the exports with two CAN channels: `a`, the one
// the calls use (loopback on, a pass filter and a periodic message running),
// and `b` on the second bus, where a thread waits in ReadMsgs for traffic
// that never comes.
struct sOpenDevice {
    std::uint32_t device = 0, a = 0, b = 0, periodic = 0, filter = 0;

    void Open() {
        ASSERT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR) << LastError();
        ASSERT_EQ(PassThruConnect(device, CAN, 0, 500000, &a), STATUS_NOERROR) << LastError();
        ASSERT_EQ(PassThruConnect(device, CAN_PS, 0, 500000, &b), STATUS_NOERROR) << LastError();
        SCONFIG pins{J1962_PINS, 0x030B};
        SCONFIG_LIST pinList{1, &pins};
        ASSERT_EQ(PassThruIoctl(b, SET_CONFIG, &pinList, nullptr), STATUS_NOERROR) << LastError();
        SCONFIG loopback{LOOPBACK, 1};
        SCONFIG_LIST list{1, &loopback};
        ASSERT_EQ(PassThruIoctl(a, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastError();
        PASSTHRU_MSG all = CanMsg(0);
        ASSERT_EQ(PassThruStartMsgFilter(a, PASS_FILTER, &all, &all, nullptr, &filter), STATUS_NOERROR)
            << LastError();
        PASSTHRU_MSG ping = CanMsg(0x7DF, {0x02, 0x01, 0x0C});
        ASSERT_EQ(PassThruStartPeriodicMsg(a, &ping, &periodic, 50), STATUS_NOERROR) << LastError();
    }
};

using tCall = std::function<std::int32_t(sOpenDevice&)>;

// A message of a family whose data is the whole frame.
PASSTHRU_MSG Msg(std::uint32_t protocolId, const std::vector<std::uint8_t>& data, std::uint32_t txFlags = 0) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocolId;
    m.TxFlags = txFlags;
    m.DataSize = static_cast<std::uint32_t>(data.size());
    if (!data.empty()) std::memcpy(m.Data, data.data(), data.size());
    return m;
}

// A channel of another family in place of `a`, for the rows of that family.
void Replace(sOpenDevice& d, std::uint32_t protocolId, std::uint32_t flags, std::uint32_t baud,
             std::optional<SCONFIG> pins = std::nullopt) {
    ASSERT_EQ(PassThruDisconnect(d.a), STATUS_NOERROR) << LastError();
    d.a = 0;
    ASSERT_EQ(PassThruConnect(d.device, protocolId, flags, baud, &d.a), STATUS_NOERROR) << LastError();
    if (pins) {
        SCONFIG_LIST list{1, &*pins};
        ASSERT_EQ(PassThruIoctl(d.a, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastError();
    }
}

// An ISO 15765 channel in place of `a` with the engine ECU's flow-control
// filter (7E8 from it, 7E0 to it).
void ReplaceWithIso15765(sOpenDevice& d) {
    ASSERT_NO_FATAL_FAILURE(Replace(d, ISO15765, 0, 500000));
    PASSTHRU_MSG mask = CanMsg(0xFFFFFFFF, {}, 0, ISO15765), pattern = CanMsg(0x7E8, {}, 0, ISO15765),
                 flow = CanMsg(0x7E0, {}, 0, ISO15765);
    ASSERT_EQ(PassThruStartMsgFilter(d.a, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &d.filter), STATUS_NOERROR)
        << LastError();
}

// What goes wrong on the link rather than with one answer.
enum class eLinkFault { None, Garbage, Split };

struct sFault {
    const char* name;
    eFaultAction action;
    bool losesAnswer;  // the request's answer never arrives as one
    eLinkFault link = eLinkFault::None;
};

const sFault kFaults[] = {
    {"DropLink", eFaultAction::DropLink, true},       {"Withhold", eFaultAction::Withhold, true},
    {"Short", eFaultAction::Short, true},             {"WrongSource", eFaultAction::WrongSource, true},
    {"WrongMaj", eFaultAction::WrongMaj, true},       {"Refused", eFaultAction::Answer, false},
    {"Duplicate", eFaultAction::Duplicate, false},
    // Bytes that are no packet ahead of the answer; every byte of the
    // device's output in a read of its own.
    {"Garbage", eFaultAction::Answer, false, eLinkFault::Garbage},
    {"SplitBytes", eFaultAction::Answer, false, eLinkFault::Split},
};

struct sRow {
    const char* name;
    std::uint16_t command;  // the device command the fault is put on
    std::optional<std::uint32_t> argument;
    tCall call;
    std::uint32_t timeoutMs = 0;  // the write's Timeout
    // How the call ends when its answer is refused by the device (the
    // device's error text), and whether the call ends the device or the
    // channel itself (PassThruClose, PassThruDisconnect).
    std::int32_t refused = ERR_FAILED;
    bool closesDevice = false;
    // A write with a Timeout ends on its messages' confirmations: when they
    // all come, the write is done even if the answer to the data never does.
    bool confirmedWithoutAnswer = false;
    // The status of an answer too short to hold a return code, when the
    // call reads it as a refusal rather than dropping it.
    std::optional<std::int32_t> shortAnswer;
    // What the row needs besides the device of sOpenDevice (another
    // family's channel), before the fault is set.
    std::function<void(sOpenDevice&)> prepare;
};

std::vector<sRow> Rows() {
    std::vector<sRow> rows;
    sRow close{"Close", vexa::cCloseDevice, std::nullopt, [](sOpenDevice& d) { return PassThruClose(d.device); }};
    close.refused = STATUS_NOERROR;  // a refused close is logged; the device goes all the same
    close.closesDevice = true;
    rows.push_back(close);
    rows.push_back({"Connect", vexa::cOpenChannel, std::nullopt, [](sOpenDevice& d) {
                        PassThruDisconnect(d.a);
                        std::uint32_t id = 0;
                        const std::int32_t status = PassThruConnect(d.device, CAN, 0, 500000, &id);
                        d.a = id;
                        return status;
                    }});
    rows.push_back({"Disconnect", vexa::cCloseChannel, std::nullopt,
                    [](sOpenDevice& d) { return PassThruDisconnect(d.a); }});
    sRow immediate{"WriteMsgs, Timeout 0", vexa::cOutboundData, std::nullopt, [](sOpenDevice& d) {
                       PASSTHRU_MSG m = CanMsg(0x7E0, {0x02, 0x01, 0x0D});
                       std::uint32_t n = 1;
                       return PassThruWriteMsgs(d.a, &m, &n, 0);
                   }};
    immediate.shortAnswer = ERR_FAILED;
    rows.push_back(immediate);
    sRow timed{"WriteMsgs, Timeout 1000", vexa::cOutboundData, std::nullopt, [](sOpenDevice& d) {
                   PASSTHRU_MSG m[3] = {CanMsg(0x7E0, {0x02, 0x01, 0x0D}), CanMsg(0x7E0, {0x02, 0x01, 0x05}),
                                        CanMsg(0x123, {1, 2, 3})};
                   std::uint32_t n = 3;
                   return PassThruWriteMsgs(d.a, m, &n, 1000);
               }};
    timed.timeoutMs = 1000;
    timed.confirmedWithoutAnswer = true;
    // The write's one answer cut short: its code is unreadable, which the
    // write reports as the device's refusal (the session stays).
    timed.shortAnswer = ERR_FAILED;
    rows.push_back(timed);
    rows.push_back({"StartPeriodicMsg", vexa::cTableAddEntry, 4u, [](sOpenDevice& d) {
                        PASSTHRU_MSG m = CanMsg(0x7E0, {0x02, 0x3E, 0x00});
                        std::uint32_t id = 0;
                        return PassThruStartPeriodicMsg(d.a, &m, &id, 100);
                    }});
    rows.push_back({"StopPeriodicMsg", vexa::cTableRemoveEntry, 4u,
                    [](sOpenDevice& d) { return PassThruStopPeriodicMsg(d.a, d.periodic); }});
    rows.push_back({"StartMsgFilter", vexa::cTableAddEntry, 1u, [](sOpenDevice& d) {
                        PASSTHRU_MSG mask = CanMsg(0x7FF), pattern = CanMsg(0x7E8);
                        std::uint32_t id = 0;
                        return PassThruStartMsgFilter(d.a, BLOCK_FILTER, &mask, &pattern, nullptr, &id);
                    }});
    rows.push_back({"StopMsgFilter", vexa::cTableRemoveEntry, 0u,
                    [](sOpenDevice& d) { return PassThruStopMsgFilter(d.a, d.filter); }});
    rows.push_back({"Ioctl SET_CONFIG DATA_RATE", vexa::cSetValue, std::nullopt, [](sOpenDevice& d) {
                        SCONFIG rate{DATA_RATE, 250000};
                        SCONFIG_LIST list{1, &rate};
                        return PassThruIoctl(d.a, SET_CONFIG, &list, nullptr);
                    }});
    rows.push_back({"Ioctl READ_VBATT", vexa::cGetValue, std::nullopt, [](sOpenDevice& d) {
                        std::uint32_t millivolts = 0;
                        return PassThruIoctl(d.device, READ_VBATT, nullptr, &millivolts);
                    }});
    rows.push_back({"SetProgrammingVoltage", vexa::cSetPin, std::nullopt,
                    [](sOpenDevice& d) { return PassThruSetProgrammingVoltage(d.device, 12, 12000); }});
    rows.push_back({"ReadVersion", vexa::cGetValue, std::nullopt, [](sOpenDevice& d) {
                        char fw[80], dll[80], api[80];
                        return PassThruReadVersion(d.device, fw, dll, api);
                    }});
    rows.push_back({"Ioctl CLEAR_MSG_FILTERS", vexa::cTableClear, std::uint32_t{vexa::eTablePassFilter},
                    [](sOpenDevice& d) { return PassThruIoctl(d.a, CLEAR_MSG_FILTERS, nullptr, nullptr); }});
    rows.push_back({"Ioctl CLEAR_PERIODIC_MSGS", vexa::cTableClear, std::uint32_t{vexa::eTablePeriodic},
                    [](sOpenDevice& d) { return PassThruIoctl(d.a, CLEAR_PERIODIC_MSGS, nullptr, nullptr); }});

    // The other families, each with the call that is its own.
    sRow flowFilter{"ISO15765 StartMsgFilter FLOW_CONTROL_FILTER", vexa::cTableAddEntry,
                    std::uint32_t{vexa::eTableFlowControl}, [](sOpenDevice& d) {
                        PASSTHRU_MSG mask = CanMsg(0xFFFFFFFF, {}, 0, ISO15765),
                                     pattern = CanMsg(0x7E9, {}, 0, ISO15765), flow = CanMsg(0x7E1, {}, 0, ISO15765);
                        std::uint32_t id = 0;
                        return PassThruStartMsgFilter(d.a, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id);
                    }};
    flowFilter.prepare = [](sOpenDevice& d) { ReplaceWithIso15765(d); };
    rows.push_back(flowFilter);
    // A UDS WriteDataByIdentifier of 20 bytes: a first frame, the engine
    // ECU's flow control, two consecutive frames.
    sRow segmented{"ISO15765 WriteMsgs multi-frame, Timeout 1000", vexa::cOutboundData, std::nullopt,
                   [](sOpenDevice& d) {
                       std::vector<std::uint8_t> request = {0x2E, 0xF1, 0x90};
                       for (std::uint8_t i = 0; i < 17; ++i) request.push_back(static_cast<std::uint8_t>('A' + i));
                       PASSTHRU_MSG m = CanMsg(0x7E0, request, 0, ISO15765);
                       std::uint32_t n = 1;
                       return PassThruWriteMsgs(d.a, &m, &n, 1000);
                   }};
    segmented.timeoutMs = 1000;
    segmented.confirmedWithoutAnswer = true;
    segmented.shortAnswer = ERR_FAILED;
    segmented.prepare = [](sOpenDevice& d) { ReplaceWithIso15765(d); };
    rows.push_back(segmented);
    sRow fastInit{"ISO14230 Ioctl FAST_INIT", vexa::cIoctl, std::uint32_t{vexa::eIoctlFastInit}, [](sOpenDevice& d) {
                      PASSTHRU_MSG request = Msg(ISO14230, {0x81, 0x10, 0xF1, 0x81});
                      PASSTHRU_MSG response = Msg(ISO14230, {});
                      return PassThruIoctl(d.a, FAST_INIT, &request, &response);
                  }};
    fastInit.prepare = [](sOpenDevice& d) { Replace(d, ISO14230, 0, 10400); };
    rows.push_back(fastInit);
    sRow fiveBaud{"ISO9141 Ioctl FIVE_BAUD_INIT", vexa::cIoctl, std::uint32_t{vexa::eIoctlFiveBaudInit},
                  [](sOpenDevice& d) {
                      std::uint8_t address = 0x33, keyBytes[2] = {};
                      SBYTE_ARRAY in{1, &address}, out{2, keyBytes};
                      return PassThruIoctl(d.a, FIVE_BAUD_INIT, &in, &out);
                  }};
    fiveBaud.prepare = [](sOpenDevice& d) { Replace(d, ISO9141, 0, 10400); };
    rows.push_back(fiveBaud);
    sRow protect{"J1939 Ioctl PROTECT_J1939_ADDR", vexa::cTableAddEntry, std::uint32_t{vexa::eTableProtectedAddress},
                 [](sOpenDevice& d) {
                     std::uint8_t claim[9] = {0xF9, 0x01, 0, 0, 0, 0, 0, 0, 0};
                     SBYTE_ARRAY in{9, claim};
                     return PassThruIoctl(d.a, PROTECT_J1939_ADDR, &in, nullptr);
                 }};
    protect.prepare = [](sOpenDevice& d) { Replace(d, J1939_PS, CAN_29BIT_ID, 500000, SCONFIG{J1939_PINS, 0x0304}); };
    rows.push_back(protect);
    sRow vpw{"J1850VPW WriteMsgs, Timeout 1000", vexa::cOutboundData, std::nullopt, [](sOpenDevice& d) {
                 PASSTHRU_MSG m = Msg(J1850VPW, {0x68, 0x6A, 0xF1, 0x01, 0x0C});
                 std::uint32_t n = 1;
                 return PassThruWriteMsgs(d.a, &m, &n, 1000);
             }};
    vpw.timeoutMs = 1000;
    vpw.confirmedWithoutAnswer = true;
    vpw.shortAnswer = ERR_FAILED;
    vpw.prepare = [](sOpenDevice& d) { Replace(d, J1850VPW, 0, 10400); };
    rows.push_back(vpw);
    sRow j1708{"J1708 WriteMsgs, Timeout 0", vexa::cOutboundData, std::nullopt, [](sOpenDevice& d) {
                   PASSTHRU_MSG m = Msg(J1708_PS, {0xAC, 0x00, 110}, 0x00080000);
                   std::uint32_t n = 1;
                   return PassThruWriteMsgs(d.a, &m, &n, 0);
               }};
    j1708.shortAnswer = ERR_FAILED;
    j1708.prepare = [](sOpenDevice& d) { Replace(d, J1708_PS, 0, 9600, SCONFIG{J1708_PINS, 0x0102}); };
    rows.push_back(j1708);
    sRow master{"GM_UART Ioctl BECOME_MASTER", vexa::cIoctl, std::uint32_t{vexa::eIoctlBecomeMaster},
                [](sOpenDevice& d) {
                    std::uint8_t poll = 0xF4;
                    return PassThruIoctl(d.a, BECOME_MASTER, &poll, nullptr);
                }};
    // The line is on pin 3, where `b` is: `b` moves to the CAN pins that `a` leaves.
    master.prepare = [](sOpenDevice& d) {
        ASSERT_EQ(PassThruDisconnect(d.b), STATUS_NOERROR) << LastError();
        ASSERT_EQ(PassThruDisconnect(d.a), STATUS_NOERROR) << LastError();
        ASSERT_EQ(PassThruConnect(d.device, CAN, 0, 500000, &d.b), STATUS_NOERROR) << LastError();
        ASSERT_EQ(PassThruConnect(d.device, GM_UART_PS, 0, 8192, &d.a), STATUS_NOERROR) << LastError();
        SCONFIG pins{J1962_PINS, 0x0300};
        SCONFIG_LIST list{1, &pins};
        ASSERT_EQ(PassThruIoctl(d.a, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastError();
    };
    rows.push_back(master);
    return rows;
}

struct sCase {
    sRow row;
    sFault fault;
};

void PrintTo(const sCase& c, std::ostream* out) { *out << c.row.name << " / " << c.fault.name; }

std::vector<sCase> Cases() {
    std::vector<sCase> cases;
    for (const sRow& row : Rows())
        for (const sFault& fault : kFaults) cases.push_back({row, fault});
    return cases;
}

// "<row>_<fault>" with every character that is no letter or digit as '_'
// (a case of any of the tables with a row and a fault).
template <class tCase>
std::string CaseName(const testing::TestParamInfo<tCase>& info) {
    std::string name = std::string(info.param.row.name) + "_" + info.param.fault.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Shortens the sessions' answer wait for the test's lifetime.
class cShortWaits {
public:
    cShortWaits() : m_saved(kx::DefaultSessionTimings()) { kx::DefaultSessionTimings() = {kResponseWaitMs, 100}; }
    ~cShortWaits() { kx::DefaultSessionTimings() = m_saved; }

private:
    kx::sSessionTimings m_saved;
};

class FaultMatrix : public testing::TestWithParam<sCase> {
protected:
    // What a failed case left open goes before the next case starts.
    void TearDown() override {
        for (const auto& entry : kx::Library().Devices().snapshot()) PassThruClose(entry.first);
    }
};

}  // namespace

TEST_P(FaultMatrix, TheCallEndsInItsBoundWithItsStatusAndLeavesNothing) {
    const sRow& row = GetParam().row;
    const sFault& fault = GetParam().fault;
    cShortWaits waits;
    kxtest::cInProcessSimulator sim("kxfm", {Device()});
    const kxtest::sProcessResources before = kxtest::CountProcessResources();
    {
        sOpenDevice d;
        ASSERT_NO_FATAL_FAILURE(d.Open());
        if (row.prepare) ASSERT_NO_FATAL_FAILURE(row.prepare(d));

        std::atomic<bool> waiterDone{false};
        std::atomic<std::int32_t> waiterStatus{-1};
        std::thread waiter([&] {
            std::vector<PASSTHRU_MSG> msgs(8);
            std::uint32_t n = static_cast<std::uint32_t>(msgs.size());
            waiterStatus = PassThruReadMsgs(d.b, msgs.data(), &n, 60000);
            waiterDone = true;
        });
        // In its wait before the call starts: the read's own start would
        // otherwise overwrite the call's error text.
        const std::shared_ptr<kx::cPassThruChannel> waited = kx::Library().Channels().get(d.b);
        EXPECT_TRUE(waited && kxtest::Eventually([&] { return waited->ReceiveFifo().Waiters() == 1; }));

        kxsim::sFaultRule rule;
        rule.command = row.command;
        rule.argument = row.argument;
        rule.action = fault.action;
        rule.retval = vexa::eFailed;
        rule.text = "refused";
        rule.length = 13;  // the header and one byte: too short to be any answer
        rule.source = kx::vexa::cVexaAddress(0x02, 0x00);
        sim.Sim().Control([&](kxsim::cSimDevice& device) {
            switch (fault.link) {
                case eLinkFault::None: device.AddFault(rule); break;
                case eLinkFault::Garbage: device.InjectGarbage(300); break;
                case eLinkFault::Split: device.SplitOutput(1); break;
            }
        });

        const auto start = tClock::now();
        const std::int32_t status = row.call(d);
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(tClock::now() - start).count();
        const std::string text = LastError();
        EXPECT_LE(elapsedMs, static_cast<long long>(kResponseWaitMs + row.timeoutMs + 2000)) << text;

        bool broken = fault.losesAnswer && !row.closesDevice;
        std::int32_t expected = STATUS_NOERROR;
        if (fault.action == eFaultAction::Short && row.shortAnswer) {
            broken = false;
            expected = *row.shortAnswer;
        } else if (fault.losesAnswer && fault.action != eFaultAction::DropLink && row.confirmedWithoutAnswer) {
            broken = false;
        } else if (broken) {
            expected = ERR_DEVICE_NOT_CONNECTED;
        } else if (fault.action == eFaultAction::Answer && fault.link == eLinkFault::None) {
            expected = row.refused;
        }
        EXPECT_EQ(status, expected) << text;
        if (fault.action == eFaultAction::Answer && fault.link == eLinkFault::None && expected == ERR_FAILED) {
            EXPECT_NE(text.find("refused"), std::string::npos) << text;
        }

        // Broken, or not: the device's next request tells.
        std::uint32_t millivolts = 0;
        const std::int32_t next = PassThruIoctl(d.device, READ_VBATT, nullptr, &millivolts);
        if (row.closesDevice) {
            EXPECT_EQ(next, ERR_INVALID_DEVICE_ID);
        } else {
            EXPECT_EQ(next, broken ? ERR_DEVICE_NOT_CONNECTED : STATUS_NOERROR) << LastError();
        }

        // The waiter on the other channel wakes when the device is lost or
        // closed; otherwise it is still waiting, and its channel's
        // disconnect wakes it.
        if (broken || row.closesDevice) {
            EXPECT_TRUE(kxtest::Eventually([&] { return waiterDone.load(); }, std::chrono::seconds(2)))
                << "the thread in ReadMsgs on the device's other channel did not wake";
        } else {
            EXPECT_FALSE(waiterDone) << "the waiter ended with status " << waiterStatus;
            PassThruDisconnect(d.b);
        }
        waiter.join();

        if (!row.closesDevice) EXPECT_EQ(PassThruClose(d.device), STATUS_NOERROR) << LastError();
        EXPECT_EQ(kx::Library().Devices().size(), 0u);
        EXPECT_EQ(kx::Library().Channels().size(), 0u);
    }
    std::string counted;
    EXPECT_TRUE(kxtest::ResourcesReturn(before, counted)) << counted;

    // A dropped link is an unplugged device: it comes back for the next open.
    sim.Sim().Control([&](kxsim::cSimDevice& device) {
        device.ClearFaults();
        device.SplitOutput(0);
        if (fault.action == eFaultAction::DropLink) device.Replug();
    });
    std::uint32_t again = 0;
    EXPECT_EQ(PassThruOpen(nullptr, &again), STATUS_NOERROR) << LastError();
    EXPECT_EQ(PassThruClose(again), STATUS_NOERROR) << LastError();
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultMatrix, testing::ValuesIn(Cases()), CaseName<sCase>);

// ---- Calls that open the device for themselves ---------------------------------
//
// PassThruOpen, PassThruReadDetails and PassThruFirmwareUpdate need no open
// device: each opens one for its own requests. A fault on one of them ends
// the call within the answer wait and 2 s (and, for the update, the reset and
// the image it writes) with the status it must give; no device, session,
// thread or descriptor is left, and once the fault is gone the call works
// again (for the update: a second update finishes the image) and a device
// opens.

namespace {

constexpr const char* kDeviceName = "123";  // the device number in the serial of Device()

// A device whose firmware is not the carried image: an update writes it.
kxsim::sDeviceConfig StaleDevice() {
    kxsim::sDeviceConfig c = Device();
    c.boards[0].firmware.crc ^= 0x5A5A5A5A;
    return c;
}

std::int32_t OpenAndClose() {
    std::uint32_t id = 0;
    const std::int32_t status = PassThruOpen(nullptr, &id);
    if (status == STATUS_NOERROR) EXPECT_EQ(PassThruClose(id), STATUS_NOERROR) << LastError();
    return status;
}

std::int32_t ReadDetails() {
    const char* details = nullptr;
    const std::int32_t status = PassThruReadDetails(kDeviceName, &details);
    if (status == STATUS_NOERROR) {
        EXPECT_NE(details, nullptr);
        if (details) EXPECT_NE(std::string(details).find("<PassThruInterface>"), std::string::npos) << details;
    }
    return status;
}

std::int32_t FirmwareUpdate() { return PassThruFirmwareUpdate(kDeviceName, nullptr, 0); }

struct sOwnSessionRow {
    const char* name;
    std::uint16_t command;
    std::optional<std::uint32_t> argument;
    std::uint32_t skip;  // requests of that command let through before the fault
    std::function<std::int32_t()> call;
    // How the call ends when the device refuses the request, and the text
    // it says then.
    std::int32_t refused = ERR_FAILED;
    const char* refusedText = "refused";
    // The echo that opens every session: a lost echo costs only its short
    // wait; only a link that drops ends the call.
    bool answerOptional = false;
    bool stale = false;         // the device needs an update
    std::uint32_t workMs = 0;   // the call's own work, beyond its waits: a reset, an image
};

std::vector<sOwnSessionRow> OwnSessionRows() {
    using vexa::cEchoPacket;
    using vexa::cGetBoardInfo;
    using vexa::cGetString;
    using vexa::cGetValue;
    const std::uint32_t brownout = vexa::eValueBrownout, battery = vexa::eValueBatteryVoltage;
    // The board records are read from whatever the device answers: a
    // refusal's text where the records belong names no board there is.
    const char* const noBoard = "Unrecognized board type";
    std::vector<sOwnSessionRow> rows = {
        {"Open echo", cEchoPacket, std::nullopt, 0, OpenAndClose, STATUS_NOERROR, "", true},
        {"Open probe board info", cGetBoardInfo, std::nullopt, 0, OpenAndClose, ERR_FAILED, noBoard},
        {"Open probe vehicle power", cGetValue, brownout, 0, OpenAndClose},
        // A refused start is what a main board already running its firmware answers.
        {"Open start firmware", vexa::cJumpToFirmware, std::nullopt, 0, OpenAndClose, STATUS_NOERROR},
        {"Open open device", vexa::cOpenDevice, std::nullopt, 0, OpenAndClose},
        {"Open board info", cGetBoardInfo, std::nullopt, 1, OpenAndClose},
        {"ReadDetails board info", cGetBoardInfo, std::nullopt, 1, ReadDetails, ERR_FAILED, noBoard},
        {"ReadDetails serial number", cGetString, 0u, 0, ReadDetails},
        {"ReadDetails battery voltage", cGetValue, battery, 0, ReadDetails},
    };
    sOwnSessionRow reset{"FirmwareUpdate reset", vexa::cResetBoard, std::nullopt, 0, FirmwareUpdate};
    sOwnSessionRow start{"FirmwareUpdate reflash start", vexa::cReflashBoard, vexa::kReflashStart, 0, FirmwareUpdate};
    sOwnSessionRow block{"FirmwareUpdate reflash continue", vexa::cReflashBoard, vexa::kReflashContinue, 1,
                         FirmwareUpdate};
    for (sOwnSessionRow* row : {&reset, &start, &block}) {
        row->stale = true;
        row->workMs = 3000;
        rows.push_back(*row);
    }
    return rows;
}

struct sOwnSessionCase {
    sOwnSessionRow row;
    sFault fault;
};

void PrintTo(const sOwnSessionCase& c, std::ostream* out) { *out << c.row.name << " / " << c.fault.name; }

std::vector<sOwnSessionCase> OwnSessionCases() {
    std::vector<sOwnSessionCase> cases;
    for (const sOwnSessionRow& row : OwnSessionRows())
        for (const sFault& fault : kFaults) cases.push_back({row, fault});
    return cases;
}

class FaultMatrixOwnSession : public testing::TestWithParam<sOwnSessionCase> {
protected:
    void TearDown() override {
        for (const auto& entry : kx::Library().Devices().snapshot()) PassThruClose(entry.first);
    }
};

}  // namespace

TEST_P(FaultMatrixOwnSession, TheCallEndsInItsBoundWithItsStatusAndLeavesNothing) {
    const sOwnSessionRow& row = GetParam().row;
    const sFault& fault = GetParam().fault;
    cShortWaits waits;
    kxtest::cInProcessSimulator sim("kxfo", {row.stale ? StaleDevice() : Device()});
    const kxtest::sProcessResources before = kxtest::CountProcessResources();

    kxsim::sFaultRule rule;
    rule.command = row.command;
    rule.argument = row.argument;
    rule.skip = row.skip;
    rule.action = fault.action;
    rule.retval = vexa::eFailed;
    rule.text = "refused";
    rule.length = 13;
    rule.source = kx::vexa::cVexaAddress(0x02, 0x00);
    // The device's output before the call is thrown away with nobody to read
    // it: the noise goes ahead of the request's own answer.
    if (fault.link == eLinkFault::Garbage) {
        rule.action = eFaultAction::Garbage;
        rule.length = 300;
    }
    sim.Sim().Control([&](kxsim::cSimDevice& device) {
        if (fault.link == eLinkFault::Split) {
            device.SplitOutput(1);
        } else {
            device.AddFault(rule);
        }
    });

    const auto start = tClock::now();
    const std::int32_t status = row.call();
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(tClock::now() - start).count();
    const std::string text = LastError();
    EXPECT_LE(elapsedMs, static_cast<long long>(kResponseWaitMs + row.workMs + 2000)) << text;

    std::int32_t expected = STATUS_NOERROR;
    if (fault.action == eFaultAction::DropLink || (fault.losesAnswer && !row.answerOptional)) {
        expected = ERR_DEVICE_NOT_CONNECTED;
    } else if (fault.action == eFaultAction::Answer && fault.link == eLinkFault::None) {
        expected = row.refused;
    }
    EXPECT_EQ(status, expected) << text;
    if (expected == ERR_FAILED) {
        EXPECT_NE(text.find(row.refusedText), std::string::npos) << text;
    }

    EXPECT_EQ(kx::Library().Devices().size(), 0u);
    std::string counted;
    EXPECT_TRUE(kxtest::ResourcesReturn(before, counted)) << counted;

    sim.Sim().Control([&](kxsim::cSimDevice& device) {
        device.ClearFaults();
        device.ReleaseWithheld();
        if (fault.action == eFaultAction::DropLink) device.Replug();
    });
    // A device that was reset comes back by itself, in its bootloader.
    EXPECT_TRUE(sim.Sim().WaitFor([](const kxsim::cSimDevice& d) { return d.UsbState() == kxsim::eUsbState::Present; },
                                  5000));
    EXPECT_EQ(row.call(), STATUS_NOERROR) << LastError();
    std::uint32_t again = 0;
    EXPECT_EQ(PassThruOpen(nullptr, &again), STATUS_NOERROR) << LastError();
    EXPECT_EQ(PassThruClose(again), STATUS_NOERROR) << LastError();
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultMatrixOwnSession, testing::ValuesIn(OwnSessionCases()),
                         CaseName<sOwnSessionCase>);

// ---- ReadMsgs while traffic arrives --------------------------------------------
//
// A thread reads a CAN channel while another node's frames (a sequence
// number in each) flow in from the bus. ReadMsgs sends no request, so no
// fault on an answer applies to it: what can go wrong is the link. When it
// drops, the read wakes within 2 s with the lost device's status, having
// delivered what came before in order; bytes that are no packet between
// the frames, or every byte in a read of its own, lose and repeat nothing.

namespace {

enum class eTrafficFault { DropLink, Garbage, SplitBytes };

struct sTrafficCase {
    const char* name;
    eTrafficFault fault;
};

const sTrafficCase kTrafficCases[] = {
    {"DropLink", eTrafficFault::DropLink},
    {"Garbage", eTrafficFault::Garbage},
    {"SplitBytes", eTrafficFault::SplitBytes},
};

void PrintTo(const sTrafficCase& c, std::ostream* out) { *out << c.name; }

class FaultMatrixReadMsgs : public testing::TestWithParam<sTrafficCase> {
protected:
    void TearDown() override {
        for (const auto& entry : kx::Library().Devices().snapshot()) PassThruClose(entry.first);
    }
};

constexpr std::uint32_t kTrafficId = 0x123;

std::vector<std::uint8_t> Numbered(std::uint32_t n) {
    return {0, 0, kTrafficId >> 8, kTrafficId & 0xFF, static_cast<std::uint8_t>(n >> 24),
            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

}  // namespace

TEST_P(FaultMatrixReadMsgs, TheReadWakesOrDeliversEveryMessageOnceInOrder) {
    const eTrafficFault fault = GetParam().fault;
    const bool drops = fault == eTrafficFault::DropLink;
    // Before a drop, fewer frames than one read asks for: the read is still
    // waiting for the rest when the link goes.
    const std::uint32_t frames = drops ? 20 : 300;
    constexpr std::uint32_t kBurst = 10;
    constexpr std::uint32_t kPerRead = 64;
    constexpr std::uint32_t kLate = 5;  // frames that come during the read's wait, before a drop
    cShortWaits waits;
    kxtest::cInProcessSimulator sim("kxfr", {Device()});
    const kxtest::sProcessResources before = kxtest::CountProcessResources();
    {
        std::uint32_t device = 0, channel = 0, filter = 0;
        ASSERT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR) << LastError();
        ASSERT_EQ(PassThruConnect(device, CAN, 0, 500000, &channel), STATUS_NOERROR) << LastError();
        PASSTHRU_MSG mask = CanMsg(0x7FF), pattern = CanMsg(kTrafficId);
        ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR)
            << LastError();

        std::vector<std::uint32_t> received;
        std::atomic<bool> readerDone{false};
        std::int32_t readerStatus = STATUS_NOERROR;
        tClock::time_point readerEnd;
        auto read = [&] {
            std::vector<PASSTHRU_MSG> msgs(kPerRead);
            const std::uint32_t wanted = drops ? kPerRead : frames;
            while (received.size() < wanted) {
                std::uint32_t n = std::min<std::uint32_t>(kPerRead, wanted - static_cast<std::uint32_t>(received.size()));
                const std::int32_t status = PassThruReadMsgs(channel, msgs.data(), &n, 60000);
                for (std::uint32_t i = 0; i < n && i < kPerRead; ++i) {
                    const PASSTHRU_MSG& m = msgs[i];
                    const bool numbered = m.DataSize == 8;
                    EXPECT_TRUE(numbered) << "message " << received.size() << " has " << m.DataSize
                                          << " bytes; status " << status;
                    received.push_back(numbered ? std::uint32_t{m.Data[4]} << 24 | std::uint32_t{m.Data[5]} << 16 |
                                                      std::uint32_t{m.Data[6]} << 8 | m.Data[7]
                                                : ~0u);
                }
                if (status != STATUS_NOERROR) {
                    readerStatus = status;
                    break;
                }
            }
            readerEnd = tClock::now();
            readerDone = true;
        };

        // Bursts no bigger than the device's own receive queue: each waits
        // until the one before has gone to the host.
        const std::uint64_t outBefore = sim.Sim().Control([](kxsim::cSimDevice& d) { return d.Stats().framesOut; });
        auto drained = [&](std::uint32_t sent) {
            return kxtest::Eventually([&] {
                return sim.Sim().Control([&](kxsim::cSimDevice& d) {
                    return d.Stats().framesOut - outBefore >= sent && !d.HasOutput();
                });
            });
        };
        auto traffic = [&] {
            for (std::uint32_t sent = 0; sent < frames; sent += kBurst) {
                if (!drained(sent)) return false;
                const bool injected = sim.Sim().Control([&](kxsim::cSimDevice& d) {
                    bool all = true;
                    for (std::uint32_t i = sent; i < sent + kBurst; ++i)
                        all = d.InjectBusFrame("hs-can", Numbered(i)) && all;
                    if (fault == eTrafficFault::Garbage) d.InjectGarbage(300);
                    if (fault == eTrafficFault::SplitBytes) d.SplitOutput(1);
                    return all;
                });
                if (!injected) return false;
            }
            return drained(frames);
        };

        const std::shared_ptr<kx::cPassThruChannel> rx = kx::Library().Channels().get(channel);
        ASSERT_TRUE(rx);
        std::thread reader;
        tClock::time_point dropped;
        if (drops) {
            // The read takes what has come and waits for the rest when the
            // link goes.
            ASSERT_TRUE(traffic());
            ASSERT_TRUE(kxtest::Eventually([&] { return rx->ReceiveFifo().Total() >= frames; }));
            reader = std::thread(read);
            EXPECT_TRUE(kxtest::Eventually(
                [&] { return rx->ReceiveFifo().Empty() && rx->ReceiveFifo().Waiters() == 1; }));
            // A few more arrive while it waits for its batch: they are
            // the application's too when the link goes.
            ASSERT_TRUE(sim.Sim().Control([&](kxsim::cSimDevice& d) {
                bool all = true;
                for (std::uint32_t i = frames; i < frames + kLate; ++i)
                    all = d.InjectBusFrame("hs-can", Numbered(i)) && all;
                return all;
            }));
            ASSERT_TRUE(kxtest::Eventually([&] { return rx->ReceiveFifo().Total() >= frames + kLate; }));
            dropped = tClock::now();
            sim.Sim().Control([](kxsim::cSimDevice& d) { d.DropLinkAfterFrames(0); });
        } else {
            reader = std::thread(read);
            EXPECT_TRUE(traffic());
        }

        const bool woke = kxtest::Eventually([&] { return readerDone.load(); }, std::chrono::seconds(drops ? 3 : 20));
        EXPECT_TRUE(woke) << "the read did not end; it had " << received.size() << " messages";
        if (!woke) PassThruDisconnect(channel);  // wakes it
        reader.join();

        if (drops) {
            EXPECT_EQ(readerStatus, ERR_DEVICE_NOT_CONNECTED) << LastError();
            EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(readerEnd - dropped).count(), 2000);
            EXPECT_EQ(received.size(), frames + kLate)
                << "the read's count is the messages it filled in, the last of them come during its wait";
        } else {
            EXPECT_EQ(readerStatus, STATUS_NOERROR) << LastError();
            EXPECT_EQ(received.size(), frames);
        }
        // Whatever was delivered came once and in order.
        for (std::size_t i = 0; i < received.size(); ++i) {
            ASSERT_EQ(received[i], i) << "message " << i << " of " << received.size();
        }
        EXPECT_EQ(PassThruClose(device), STATUS_NOERROR) << LastError();
        EXPECT_EQ(kx::Library().Devices().size(), 0u);
        EXPECT_EQ(kx::Library().Channels().size(), 0u);
    }
    std::string counted;
    EXPECT_TRUE(kxtest::ResourcesReturn(before, counted)) << counted;

    sim.Sim().Control([&](kxsim::cSimDevice& device) {
        device.SplitOutput(0);
        if (drops) device.Replug();
    });
    std::uint32_t again = 0;
    EXPECT_EQ(PassThruOpen(nullptr, &again), STATUS_NOERROR) << LastError();
    EXPECT_EQ(PassThruClose(again), STATUS_NOERROR) << LastError();
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultMatrixReadMsgs, testing::ValuesIn(kTrafficCases),
                         [](const testing::TestParamInfo<sTrafficCase>& info) { return std::string(info.param.name); });
