// Pins and resources: the busy rule, allocation by first match, pins in use,
// and the pin parameters' values both ways. No device is involved: the
// sessions are never started, and the channels are pin-selected CAN
// channels, which send nothing until their pins are set.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "cPassThruLibrary.h"
#include "channels/cCAN.h"
#include "channels/pins.h"
#include "errors.h"
#include "j2534.h"
#include "session/cPassThruState.h"
#include "wformat.h"

using namespace kx;
using vexa::cVexaAddress;

namespace {

// Builds sessions from eight board types each, lets channels occupy endpoint addresses and pins on
// them, and checks what AllocateResource, AllHardwareBusy and PinsInUse then answer. The fixture
// enters its channels in the library's channel table, which is not its own, so TearDown has to
// take them out again or they would reach into the next test. The last two tests need no free
// resource: they turn pin parameter values into pin pairs and back.
constexpr sEngineTriple kCan{0, 0, 1};
constexpr sEngineTriple kIso15765{0, 0, 2};
constexpr sEngineTriple kJ1939{0, 0, 7};
constexpr sEngineTriple kVpw{2, 3, 0};
constexpr sEngineTriple kIso9141{1, 6, 3};
constexpr sEngineTriple kIso14230{1, 6, 4};
constexpr sEngineTriple kGmUart{1, 7, 0};

// A session with the resources of the given board types, and pin-selected
// CAN channels on it that the test places on endpoints and pins.
class Pins : public ::testing::Test {
protected:
    std::shared_ptr<cPassThruState> Session(std::array<std::uint8_t, 8> boardTypes) {
        auto session = std::make_shared<cPassThruState>(L"pins-test", 0);
        session->SetResources(BuildResourceList(boardTypes));
        return session;
    }
    // A channel that holds `pins` and, unless the address is 0xFF01, is
    // registered under `address`; entered in the library's channel table.
    std::shared_ptr<cHSCAN> Channel(const std::shared_ptr<cPassThruState>& session, cVexaAddress address,
                                    sPinPair pins = {0, 0}) {
        sChannelSetup setup;
        setup.session = session;
        // Ids count up from 0x7F000000 with the channels made so far, so the second channel of a
        // test gets 0x7F000001. The next test starts at the same ids, which relies on TearDown
        // having emptied the table.
        setup.channelId = 0x7F000000u + static_cast<std::uint32_t>(m_channels.size());
        setup.protocolId = CAN_PS;
        setup.baudRate = 500000;
        setup.address = vexa::kNoEndpointAddress;
        auto channel = std::make_shared<cHSCAN>(setup);
        channel->SetPins(pins);
        if (address != vexa::kNoEndpointAddress) {
            // The address has to be set before RegisterAddress, which takes no argument and works
            // from the channel's own. A channel without an endpoint skips both and just holds its
            // pins.
            channel->SetDeviceAddress(address);
            channel->RegisterAddress();
        }
        Library().Channels().assign(setup.channelId, channel);
        m_channels.push_back(channel);
        return channel;
    }
    void TearDown() override {
        for (const auto& c : m_channels) {
            // Channels that never had an endpoint are unregistered too. m_channels still holds a
            // reference here, so ChannelID() can be read while the table gives up its own; clear()
            // comes last for that reason.
            c->UnregisterAddress();
            Library().Channels().take(c->ChannelID()).value_or(nullptr);
        }
        m_channels.clear();
    }

private:
    std::vector<std::shared_ptr<cHSCAN>> m_channels;
};

// Returns the allocated address as one number, endpoint in the high byte and board in the low
// byte: 0x1501 is endpoint 21 on board 1, the same as cVexaAddress(0x01, 21). No match gives
// nullopt.
std::optional<std::uint16_t> Pick(cPassThruState& s, const sEngineTriple& e, std::uint32_t a, std::uint32_t b) {
    const auto address = AllocateResource(s, e, {a, b});
    if (!address) return std::nullopt;
    return address->Value();
}

}  // namespace

TEST_F(Pins, FirstFreeResourceOfTheSameBoardAndGroupRule) {
    auto s = Session({7, 7, 0, 0, 0, 0, 0, 0});
    // Nothing taken: the first row of each triple and pair, on board 1.
    EXPECT_EQ(Pick(*s, kCan, 6, 14), 0x0501);
    EXPECT_EQ(Pick(*s, kCan, 3, 11), 0x1501);
    EXPECT_EQ(Pick(*s, kIso9141, 7, 0), 0x0301);
    EXPECT_EQ(Pick(*s, kIso9141, 11, 0), 0x0301);
    EXPECT_EQ(Pick(*s, kCan, 6, 0), std::nullopt) << "pins must equal a row's";
    EXPECT_EQ(Pick(*s, kCan, 14, 6), std::nullopt);

    // CAN on board 1 takes group 1: ISO 15765 and J1939 on 6/14 go to board 2.
    Channel(s, cVexaAddress(0x01, 5), {6, 14});
    // Pins 6 and 14 are held by the channel above, yet a resource is still found: allocation looks
    // at rows and groups, and pins held elsewhere are the business of PinsInUse.
    EXPECT_EQ(Pick(*s, kCan, 6, 14), 0x0502);
    EXPECT_EQ(Pick(*s, kIso15765, 6, 14), 0x0602);
    EXPECT_EQ(Pick(*s, kJ1939, 6, 14), 0x0F02);
    EXPECT_EQ(Pick(*s, kCan, 3, 11), 0x1501) << "group 5 is free";
    EXPECT_EQ(Pick(*s, kVpw, 2, 0), 0x0101);
    EXPECT_FALSE(AllHardwareBusy(*s, kCan));

    // A K-line engine takes group 4 with the GM UART and CEC1 engines.
    Channel(s, cVexaAddress(0x01, 3), {7, 15});
    EXPECT_EQ(Pick(*s, kIso14230, 7, 0), 0x0402);
    EXPECT_EQ(Pick(*s, kGmUart, 3, 0), 0x0C02);

    // Every CAN resource of both boards taken.
    Channel(s, cVexaAddress(0x01, 21), {3, 11});
    Channel(s, cVexaAddress(0x02, 5), {6, 14});
    Channel(s, cVexaAddress(0x02, 22), {3, 11});  // the second ISO 15765 shares group 5 with CAN 21
    // Endpoint 21 on board 2 has no channel of its own. It counts as busy because endpoint 22 took
    // its group, so no CAN resource is left.
    EXPECT_TRUE(AllHardwareBusy(*s, kCan));
    EXPECT_EQ(Pick(*s, kCan, 3, 11), std::nullopt);
    EXPECT_FALSE(AllHardwareBusy(*s, kVpw));
}

TEST_F(Pins, HardwarePresentByTripleAlone) {
    auto birch = Session({2, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(HardwarePresent(*birch, kCan));
    EXPECT_TRUE(HardwarePresent(*birch, kVpw));
    EXPECT_FALSE(HardwarePresent(*birch, kJ1939));
    EXPECT_FALSE(HardwarePresent(*birch, kIso9141));
    // Empty braces make eight zero board types and so no resource. Hardware is then both not
    // present and all busy, so AllHardwareBusy alone cannot tell missing hardware from taken
    // hardware.
    auto none = Session({});
    EXPECT_FALSE(HardwarePresent(*none, kCan));
    EXPECT_TRUE(AllHardwareBusy(*none, kCan)) << "no resource is never a free one";
}

TEST_F(Pins, PinsInUseByChannelsOfTheSameDeviceAndTheProgrammingVoltage) {
    auto s = Session({7, 0, 0, 0, 0, 0, 0, 0});
    auto other = Session({7, 0, 0, 0, 0, 0, 0, 0});
    Channel(s, cVexaAddress(0x01, 5), {6, 14});
    Channel(other, cVexaAddress(0x01, 21), {3, 11});
    Channel(s, vexa::kNoEndpointAddress);  // no pins yet
    s->SetVoltagePins(12, 15);
    struct Case {
        std::uint32_t a, b;
        bool inUse;
    };
    // One shared pin is enough, in either position: 3,14 is in use because of 14. Pin 0 means no
    // pin and does not collide, even with the channel that has none. 7,15 and 12,13 collide only
    // with the voltage pins, and 3,11 is free here because the other session holds it.
    const Case cases[] = {
        {0, 0, false}, {6, 14, true}, {14, 6, true}, {3, 14, true},  {6, 0, true}, {3, 11, false},
        {7, 0, false}, {7, 15, true}, {12, 13, true}, {1, 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(PinsInUse(*s, {c.a, c.b}), c.inUse) << c.a << "," << c.b;
    EXPECT_FALSE(PinsInUse(*other, {6, 14})) << "another device's channels do not count";
    EXPECT_TRUE(PinsInUse(*other, {3, 0}));
}

TEST(PinParameters, DecodeEachConnector) {
    struct Case {
        std::uint32_t parameter, value, a, b;
        const wchar_t* refusal;
    };
    // J1962 values carry the two pin numbers as bytes, so 0x060E is 6 and 14. The J1939 and J1708
    // values name pins of their own connector and are translated: 0x0304 also becomes 6 and 14.
    // Order counts, so 0x0403 is refused, and the text shows it in decimal as 1027.
    const Case cases[] = {
        {J1962_PINS, 0x060E, 6, 14, nullptr},
        {J1962_PINS, 0x030B, 3, 11, nullptr},
        {J1962_PINS, 0xFF060E, 6, 14, nullptr},  // bits above 15 are not looked at
        {J1939_PINS, 0x0304, 6, 14, nullptr},
        {J1939_PINS, 0x0607, 0x1B, 0x1C, nullptr},
        {J1939_PINS, 0x0809, 3, 11, nullptr},
        {J1939_PINS, 0x0800, 3, 0, nullptr},
        {J1939_PINS, 0x0900, 11, 0, nullptr},
        {J1939_PINS, 0x0403, 0, 0, L"J1939_PINS pins not supported 1027"},
        {J1708_PINS, 0x0102, 0x1B, 0x1C, nullptr},
        {J1708_PINS, 0x0201, 0, 0, L"J1708_PINS pins not supported 513"},
        {LOOPBACK, 1, 0, 0, L"Invalid parameter 3:LOOPBACK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        try {
            const sPinPair pins = DecodePinParameter(nullptr, c.parameter, c.value);
            EXPECT_FALSE(c.refusal);
            EXPECT_EQ(pins, (sPinPair{c.a, c.b}));
        } catch (const j2534Error& e) {
            ASSERT_TRUE(c.refusal) << std::string(Narrow(e.TextString()));
            EXPECT_EQ(e.Status(), ERR_NOT_SUPPORTED);
            EXPECT_EQ(e.TextString(), c.refusal);
        }
    }
}

TEST_F(Pins, ReadBackIsTheInverseAndRefusesPairsTheParameterCannotName) {
    auto s = Session({7, 0, 0, 0, 0, 0, 0, 0});
    struct Case {
        std::uint32_t a, b, parameter, value;
        const wchar_t* refusal;
    };
    const Case cases[] = {
        {6, 14, J1962_PINS, 0x060E, nullptr},
        {0, 0, J1962_PINS, 0, nullptr},
        {0x1B, 0x1C, J1962_PINS, 0x1B1C, nullptr},
        {0x1D, 3, J1962_PINS, 0, L"Pin was not set using J1962_PINS"},
        {6, 14, J1939_PINS, 0x0304, nullptr},
        {0x1B, 0x1C, J1939_PINS, 0x0607, nullptr},
        {3, 11, J1939_PINS, 0x0809, nullptr},
        {3, 0, J1939_PINS, 0x0800, nullptr},
        {11, 0, J1939_PINS, 0x0900, nullptr},
        {7, 15, J1939_PINS, 0, L"Pin was not set using J1939_PINS"},
        {0x1B, 0x1C, J1708_PINS, 0x0102, nullptr},
        {6, 14, J1708_PINS, 0, L"Pin was not set using J1708_PINS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
        auto channel = Channel(s, vexa::kNoEndpointAddress, {c.a, c.b});
        // The filler shows that GetPinParameter writes the value even when it refuses: the refused
        // cases expect 0, not 0xCCCCCCCC.
        std::uint32_t value = 0xCCCCCCCC;
        try {
            GetPinParameter(*channel, c.parameter, value);
            EXPECT_FALSE(c.refusal);
        } catch (const j2534Error& e) {
            ASSERT_TRUE(c.refusal);
            EXPECT_EQ(e.Status(), ERR_FAILED);
            EXPECT_EQ(e.TextString(), c.refusal);
        }
        EXPECT_EQ(value, c.value);
    }
}
