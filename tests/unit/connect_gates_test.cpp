// PassThruConnect's gates in their order, SET_CONFIG's checks of the pin
// parameters and the entry list, through the exports, against sessions that
// have no device behind them: every case here is refused (or, for CAN_PS,
// accepted) before anything would be sent.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "cPassThruLibrary.h"
#include "channels/cCAN.h"
#include "j2534.h"
#include "last_error.h"
#include "pointer_text.h"
#include "session/cPassThruState.h"
#include "wformat.h"

using namespace kx;
using vexa::cVexaAddress;

namespace {

// Calls the exported PassThruConnect and PassThruIoctl against sessions and channels planted
// straight into the library's own tables, so a refusal can be provoked by table state alone. A
// test makes its sessions with Device first, then may plant channels with Occupy, which looks the
// session up by its id. Connect and SetConfig make the call and read the last error straight after
// it, before another call can replace it. The tables belong to the one library object and outlive
// a test, so TearDown empties them for the next one.
constexpr std::uint32_t kUntouched = 0xAAAAAAAA;

using kxtest::LastError;

// The outcome of one exported call. The text is read after accepted calls too, so it only means
// something next to a refusing status. SetConfig has no ChannelID to report and fills in 0.
struct sResult {
    std::int32_t status;
    std::string text;
    std::uint32_t channelId;
};

// Only DeviceIDs are remembered here. Channels are found again through the channel table itself,
// so those opened by PassThruConnect are cleaned up along with those planted by Occupy.
class ConnectGates : public ::testing::Test {
protected:
    // A connected session (no link) with the resources of `boardTypes`, in
    // the device table.
    std::uint32_t Device(std::array<std::uint8_t, 8> boardTypes, bool connected = true) {
        auto session = std::make_shared<cPassThruState>(L"gates-test", 0);
        session->SetResources(BuildResourceList(boardTypes));
        // Left unconnected, the session is still in the table, so the DeviceID lookup succeeds and
        // the connection check is the one that refuses.
        if (connected) session->SetConnected();
        // The id is chosen from those in use while the session is being added, so the session can
        // learn its own id only afterwards.
        const std::uint32_t id =
            Library().Devices().add(session, [](auto inUse) { return Library().NextId(inUse); });
        session->SetDeviceID(id);
        m_devices.push_back(id);
        return id;
    }
    // Dereferences the table entry directly, so it needs an id that Device returned in the same
    // test.
    cPassThruState& Session(std::uint32_t deviceId) { return *Library().Devices().get(deviceId); }

    // A channel of ProtocolID `protocolId` on the device, placed on an
    // endpoint (unless 0xFF01) and pins without any device traffic.
    std::shared_ptr<cHSCAN> Occupy(std::uint32_t deviceId, std::uint32_t protocolId, cVexaAddress address,
                                   sPinPair pins = {}) {
        sChannelSetup setup;
        setup.session = Library().Devices().get(deviceId);
        // An empty entry reserves the ChannelID first, because the channel's constructor takes the
        // id in its setup. The assign below then puts the finished channel in that place.
        setup.channelId = Library().Channels().add(nullptr, [](auto inUse) { return Library().NextId(inUse); });
        setup.protocolId = protocolId;
        setup.baudRate = 500000;
        auto channel = std::make_shared<cHSCAN>(setup);  // no address: nothing is sent
        // Set directly and not through SET_CONFIG, so none of the checks under test stands in the
        // way of the occupant's pins.
        channel->SetPins(pins);
        // The address has to be set before it is registered. With kNoEndpointAddress both steps
        // are skipped, which leaves a channel that holds pins but no endpoint.
        if (address != vexa::kNoEndpointAddress) {
            channel->SetDeviceAddress(address);
            channel->RegisterAddress();
        }
        Library().Channels().assign(setup.channelId, channel);
        return channel;
    }

    sResult Connect(std::uint32_t deviceId, std::uint32_t protocolId, std::uint32_t flags = 0,
                    std::uint32_t baud = 500000) {
        // A marker other than 0 separates a pointer that was never written from one that was set
        // to 0 before the refusal.
        std::uint32_t channelId = kUntouched;
        const std::int32_t status = PassThruConnect(deviceId, protocolId, flags, baud, &channelId);
        return {status, LastError(), channelId};
    }

    sResult SetConfig(std::uint32_t channelId, std::vector<SCONFIG> entries) {
        // The list points into the vector's storage, which the by-value parameter keeps alive
        // during the call.
        SCONFIG_LIST list{static_cast<std::uint32_t>(entries.size()), entries.data()};
        const std::int32_t status = PassThruIoctl(channelId, SET_CONFIG, &list, nullptr);
        return {status, LastError(), 0};
    }

    // Works on a snapshot while entries are taken out of the table. Addresses that Occupy
    // registered are withdrawn first, and an entry may be null because a ChannelID can be reserved
    // before its channel exists. Channels go before the sessions they were built on.
    void TearDown() override {
        for (const auto& entry : Library().Channels().snapshot()) {
            if (entry.second) entry.second->UnregisterAddress();
            Library().Channels().take(entry.first).value_or(nullptr);
        }
        for (std::uint32_t id : m_devices) Library().Devices().take(id).value_or(nullptr);
    }

private:
    std::vector<std::uint32_t> m_devices;
};

// Shows the whole result when an expectation fails. An id of 2863311530 there is kUntouched in
// decimal: the call never wrote the pointer.
std::ostream& operator<<(std::ostream& out, const sResult& r) {
    return out << r.status << " '" << r.text << "' id " << r.channelId;
}

}  // namespace

TEST_F(ConnectGates, RefusalsInTheirOrder) {
    const std::uint32_t raxo = Device({7});
    const std::uint32_t birch = Device({2});
    const std::uint32_t fir = Device({6});
    const std::uint32_t closed = Device({7}, false);
    // Occupants: a CAN channel (fixed pins) on birch's only CAN endpoint,
    // and on fir the K-line group of board 1 through its resource 13.
    Occupy(birch, CAN, cVexaAddress(0x01, 5), {6, 14});
    Occupy(fir, CAN_PS, cVexaAddress(0x01, 13));

    struct Case {
        const char* what;
        std::uint32_t device, protocolId, flags, baud;
        std::int32_t status;
        const char* text;
        std::uint32_t channelId;  // what pChannelID holds afterwards
    };
    const Case cases[] = {
        {"unknown DeviceID", 0x7FFFFFF0, CAN, 0, 500000, ERR_INVALID_DEVICE_ID, "DeviceID 2147483632 is invalid",
         kUntouched},
        {"device not connected", closed, CAN, 0, 500000, ERR_DEVICE_NOT_CONNECTED,
         "Device not connected or connection broken", kUntouched},
        {"ProtocolID in neither list", raxo, TP2_0_PS, 0, 500000, ERR_INVALID_PROTOCOL_ID,
         "32782:TP2_0_PS is an invalid ProtocolID", 0},
        {"unknown J2534-1 id", raxo, 0x0B, 0, 500000, ERR_INVALID_PROTOCOL_ID, "11:?SAE? is an invalid ProtocolID",
         0},
        {"second J2534-1 channel", birch, CAN, 0, 500000, ERR_CHANNEL_IN_USE, "There's already a 5:CAN channel open",
         0},
        {"accepted without a row", raxo, J1850PWM, 0, 10400, ERR_NOT_SUPPORTED,
         "Unknown or unsupported protocol 2:J1850PWM", 0},
        {"vendor id without a row", raxo, KX_KW82_PS, 0, 10400, ERR_NOT_SUPPORTED,
         "Unknown or unsupported protocol 268435459:KX_KW82_PS", 0},
        {"no such engine", birch, J1939_PS, 0, 250000, ERR_NOT_SUPPORTED,
         "There is no hardware present for 32780:J1939_PS", 0},
        {"sharing group busy", birch, ISO15765, 0, 500000, ERR_CHANNEL_IN_USE,
         "All 6:ISO15765 hardware is busy. Close some channels then retry?", 0},
        {"pin-selected too", birch, CAN_PS, 0, 500000, ERR_CHANNEL_IN_USE,
         "All 32772:CAN_PS hardware is busy. Close some channels then retry?", 0},
        {"a free engine with no free row for the pins", fir, ISO9141, 0, 10400, ERR_FAILED,
         "Failed to pick a resource. There's a bug with one of the previous checks.", 0},
        {"a serial class's baud rule", raxo, J1850VPW_PS, 0, 4, ERR_INVALID_BAUDRATE, "Invalid baudrate 4", 0},
        // The constructor's refusals come after the ChannelID was taken: the
        // pointer still reads 0.
        {"baud rate", raxo, CAN_PS, 0, 83334, ERR_INVALID_BAUDRATE, "Invalid baudrate 83334", 0},
        {"ConnectFlags", raxo, CAN_PS, 0x1000, 500000, ERR_INVALID_FLAGS,
         "CAN_ID_BOTH and CAN_29BIT_ID are the only valid ConnectFlags", 0},
        {"the baud rate before the flags", raxo, CAN_PS, 0x1000, 83334, ERR_INVALID_BAUDRATE, "Invalid baudrate 83334",
         0},
        {"ISO 15765 baud rate", raxo, ISO15765, 0, 83334, ERR_INVALID_BAUDRATE, "Invalid baudrate 83334", 0},
        {"ISO 15765 ConnectFlags", raxo, ISO15765_PS, 0x1000, 500000, ERR_INVALID_FLAGS,
         "CAN_ID_BOTH and CAN_29BIT_ID are the only valid ConnectFlags", 0},
    };
    const std::size_t channelsBefore = Library().Channels().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sResult r = Connect(c.device, c.protocolId, c.flags, c.baud);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.channelId, c.channelId);
        EXPECT_EQ(Library().Channels().size(), channelsBefore) << "a refused connect leaves no entry";
    }
    EXPECT_EQ(PassThruConnect(raxo, CAN, 0, 500000, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(), "Parameter pChannelID cannot be NULL");
}

TEST_F(ConnectGates, PinsHeldByChannelsOrTheProgrammingVoltage) {
    const std::uint32_t raxo = Device({7});
    struct Case {
        std::uint32_t voltagePin, groundPin, protocolId, flags;
        const char* text;
    };
    const Case cases[] = {
        {14, 0, CAN, 0, "Somebody is already using these pins"},
        {0, 6, CAN, 0, "Somebody is already using these pins"},
        {15, 0, ISO9141, 0, "Somebody is already using these pins"},
        {12, 0, CAN, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.voltagePin) + "/" + std::to_string(c.groundPin));
        Session(raxo).SetVoltagePins(c.voltagePin, c.groundPin);
        const sResult r = Connect(raxo, c.protocolId, c.flags, 10400);
        if (c.text) EXPECT_EQ(r.text, c.text);
    }
    // A CAN channel already on pin 6 or 14 of the device holds them too.
    Session(raxo).SetVoltagePins(0, 0);
    Occupy(raxo, CAN_PS, cVexaAddress(0x01, 21), {3, 14});
    EXPECT_EQ(Connect(raxo, CAN).text, "Somebody is already using these pins");
    // Without its L line ISO 9141 needs pin 7 alone: past every gate, the
    // connect reaches the device, which this fixture does not have (and
    // which it leaves marked broken, so this comes last).
    Session(raxo).SetVoltagePins(15, 0);
    EXPECT_EQ(Connect(raxo, ISO9141, ISO9141_K_LINE_ONLY, 10400).text, "Device not connected or connection broken");
}

// Follows one channel from its connect to the attempts to give it pins. The connect succeeds
// without a device because a pin-selected channel gets its hardware only when J1962_PINS is set.
TEST_F(ConnectGates, PinSelectedChannelConnectsWithoutPinsAndRefusesOtherParametersUntilThen) {
    const std::uint32_t raxo = Device({7});
    const sResult r = Connect(raxo, CAN_PS, CAN_29BIT_ID | CAN_ID_BOTH | KX_SNIFF_MODE, 83333);
    // Asserted, since everything below works on this ChannelID.
    ASSERT_EQ(r.status, STATUS_NOERROR) << r;
    ASSERT_NE(r.channelId, 0u);
    const std::uint32_t id = r.channelId;
    // Two CAN_PS channels may share a device (the J2534-1 rule is not theirs).
    EXPECT_EQ(Connect(raxo, CAN_PS).status, STATUS_NOERROR);

    struct Case {
        const char* what;
        std::vector<SCONFIG> entries;
        std::int32_t status;
        const char* text;
    };
    // J1962_PINS carries one pin in each byte: 0x060E is pin 6 and pin 14, and 0x0E06 is the same
    // pair reversed. Entries are taken in list order, so LOOPBACK is refused even when the pins
    // follow it in the same list. All rows use the one channel, so no refused list may leave pins
    // on it.
    const Case cases[] = {
        {"a parameter before the pins", {{LOOPBACK, 1}}, ERR_PIN_INVALID, "Need to set J1962_PINS first"},
        {"pins after it", {{LOOPBACK, 1}, {J1962_PINS, 0x060E}}, ERR_PIN_INVALID, "Need to set J1962_PINS first"},
        {"another connector's parameter", {{J1939_PINS, 0x0304}}, ERR_NOT_SUPPORTED,
         "Invalid parameter 32829:J1939_PINS"},
        {"J1708 too", {{J1708_PINS, 0x0102}}, ERR_NOT_SUPPORTED, "Invalid parameter 32830:J1708_PINS"},
        {"no CAN engine on those pins", {{J1962_PINS, 0x0102}}, ERR_NOT_SUPPORTED,
         "No resource available to satisfy this request"},
        {"reversed pins are not a row", {{J1962_PINS, 0x0E06}}, ERR_NOT_SUPPORTED,
         "No resource available to satisfy this request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sResult s = SetConfig(id, c.entries);
        EXPECT_EQ(s.status, c.status) << s;
        EXPECT_EQ(s.text, c.text);
    }
    // Pins held by another channel of the device.
    Occupy(raxo, CAN_PS, cVexaAddress(0x01, 21), {3, 11});
    EXPECT_EQ(SetConfig(id, {{J1962_PINS, 0x030B}}).text, "Another channel is already using these pins");
    EXPECT_EQ(SetConfig(id, {{J1962_PINS, 0x0B03}}).status, ERR_PIN_IN_USE);
    // Pin 6 now carries the programming voltage, which is refused with the same text as a pin held
    // by a channel.
    Session(raxo).SetVoltagePins(6, 0);
    EXPECT_EQ(SetConfig(id, {{J1962_PINS, 0x060E}}).text, "Another channel is already using these pins");
}

TEST_F(ConnectGates, ConfigListChecksInOrder) {
    const std::uint32_t raxo = Device({7});
    auto fixed = Occupy(raxo, CAN, cVexaAddress(0x01, 5), {6, 14});
    auto selected = Occupy(raxo, CAN_PS, vexa::kNoEndpointAddress, {3, 11});  // pins without an endpoint
    // One more than the largest accepted count, so that the list of 51 tried at the end is still
    // backed by real entries.
    SCONFIG entries[51] = {};
    for (SCONFIG& e : entries) e = {LOOPBACK, 0};
    // A count of 0 is not passed on as zero. It selects the list with the single J1962_PINS entry;
    // other counts take that many LOOPBACK entries.
    struct Case {
        const char* what;
        std::uint32_t channelId, ioctlId;
        bool nullInput, nullPtr;
        std::uint32_t count;
        bool withOutput;
        std::int32_t status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no list", fixed->ChannelID(), SET_CONFIG, true, false, 1, false, ERR_NULL_PARAMETER,
         "Parameter pInput cannot be NULL"},
        {"no entries", fixed->ChannelID(), GET_CONFIG, false, true, 1, false, ERR_NULL_PARAMETER,
         "Parameter ((SCONFIG_LIST*)pInput)->ConfigPtr cannot be NULL"},
        {"an output", fixed->ChannelID(), SET_CONFIG, false, false, 1, true, ERR_FAILED,
         "Parameter pOutput must be NULL"},
        {"pins on a fixed-pin channel", fixed->ChannelID(), SET_CONFIG, false, false, 0, false, ERR_FAILED,
         "J1962_PINS only valid for *_PS ProtocolIDs"},
        {"pins twice", selected->ChannelID(), SET_CONFIG, false, false, 0, false, ERR_CHANNEL_IN_USE,
         "Channel is already assigned to pins"},
        {"fifty is the most", fixed->ChannelID(), SET_CONFIG, false, false, 50, false, STATUS_NOERROR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SCONFIG pins{J1962_PINS, 0x060E};
        // For the "pins twice" row, count 0 becomes NumOfParams 1 with ConfigPtr at the pins
        // entry. For "fifty is the most" it is NumOfParams 50 with ConfigPtr at the LOOPBACK
        // array.
        SCONFIG_LIST list{c.count ? c.count : 1, c.nullPtr ? nullptr : (c.count ? entries : &pins)};
        std::uint32_t out = 0;
        const std::int32_t status =
            PassThruIoctl(c.channelId, c.ioctlId, c.nullInput ? nullptr : &list, c.withOutput ? &out : nullptr);
        EXPECT_EQ(status, c.status);
        // The text is compared for refusals only; the accepted row checks its status alone.
        if (c.status != STATUS_NOERROR) EXPECT_EQ(LastError(), c.text);
    }
    SCONFIG_LIST list{0, entries};
    // The values just outside the accepted range of 1 to 50.
    for (std::uint32_t count : {0u, 51u}) {
        list.NumOfParams = count;
        EXPECT_EQ(PassThruIoctl(fixed->ChannelID(), SET_CONFIG, &list, nullptr), ERR_FAILED);
        // The application's copy is cut at 79 characters; the library keeps it whole.
        EXPECT_EQ(Narrow(Library().LastError()), "Value NumOfParams (" + std::to_string(count) +
                                                     ") is unresonable. Is pInput (0x" + kxtest::PointerText(&list) +
                                                     ") a bogus pointer?");
    }
}
