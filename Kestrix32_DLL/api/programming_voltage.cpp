#include "api/programming_voltage.h"

#include <mutex>
#include <optional>

#include "api/callframe.h"
#include "cPassThruLibrary.h"
#include "channels/cPassThruChannel.h"
#include "session/cPassThruState.h"
#include "session/protocol_table.h"
#include "wformat.h"

namespace kx::api {

namespace {

constexpr std::uint32_t kAuxiliaryPin = 0x11;  // PinNumber 0
constexpr std::uint32_t kMinMillivolts = 5000;
constexpr std::uint32_t kMaxMillivolts = 20000;
// The pin whose conflicts report the voltage and pin-in-use statuses.
constexpr std::uint32_t kPin9 = 9;
// A K-line channel's L line may share this pin with the ground switch.
constexpr std::uint32_t kKLinePin = 15;

// The pair of values a device resource must match to count as a given kind of switch.
struct sSwitch {
    std::uint32_t resourceClass, kind;
};
constexpr sSwitch kGroundSwitch{4, 0x0B};
constexpr sSwitch kVoltageSource{5, 0x0C};

// PinNumber 0 is moved to 0x11 so that it cannot be confused with the 0 that marks an unused
// record. PinNumberOf reverses this for messages: 0 becomes 17 and is shown as 0 again, while 9
// stays 9.
std::uint32_t DevicePin(std::uint32_t pinNumber) { return pinNumber == 0 ? kAuxiliaryPin : pinNumber; }
std::uint32_t PinNumberOf(std::uint32_t devicePin) { return devicePin == kAuxiliaryPin ? 0 : devicePin; }

// The first resource of `kind` wired to exactly (pin, 0).
std::optional<vexa::cVexaAddress> FindSwitch(const cPassThruState& session, sSwitch kind, std::uint32_t pin) {
    for (const sDeviceResource& r : session.Resources())
        if (r.resourceClass == kind.resourceClass && r.kind == kind.kind && r.engine == 0 && r.pinA == pin &&
            r.pinB == 0)
            return r.address;
    return std::nullopt;
}

// A protocol without a table row is treated as not being a K line.
bool IsKLine(const cPassThruChannel& channel) {
    const std::optional<sProtocolRow> row = FindProtocolRow(channel.GetProtocolID(), 0);
    return row && (row->channelClass == eChannelClass::ISO9141 || row->channelClass == eChannelClass::ISO14230);
}

// Whether a channel of the session's device holds `pin`; for grounding, pin
// 15 of a K-line channel does not count.
bool ChannelHoldsPin(const cPassThruState& session, std::uint32_t pin, bool grounding) {
    if (pin == 0) return false;
    for (const auto& entry : Library().Channels().snapshot()) {
        const std::shared_ptr<cPassThruChannel>& channel = entry.second;
        // Channels of other devices share the same table, and their pins do not conflict with this
        // one.
        if (!channel || channel->Session() != &session) continue;
        const sPinPair held = channel->Pins();
        if (held.a != pin && held.b != pin) continue;
        if (grounding && pin == kKLinePin && IsKLine(*channel)) continue;
        return true;
    }
    return false;
}

void TurnOff(cPassThruState& session, std::uint32_t pin) {
    // The recorded resource is needed to switch the pin off, so the record is cleared last. If an
    // earlier step throws, the record still names the pin. A pin that matches neither record is
    // ignored without an error.
    if (pin == session.VoltagePin()) {
        session.PinControl(session.VoltageResource(), false, pin, 0);
        session.SetProgrammingValue(vexa::kMainBoardAddress, 0);
        session.SetVoltageSource(0, vexa::kNoEndpointAddress);
    } else if (pin == session.GroundPin()) {
        session.PinControl(session.GroundResource(), false, pin, 0);
        session.SetGroundSwitch(0, vexa::kNoEndpointAddress);
    }
}

void ShortToGround(cPassThruState& session, std::uint32_t pinNumber, std::uint32_t pin) {
    const std::optional<vexa::cVexaAddress> resource = FindSwitch(session, kGroundSwitch, pin);
    if (!resource)
        throw j2534Error(&session, ERR_PIN_INVALID, wformat(L"Pin %d cannot be shorted to ground", pinNumber));
    const std::uint32_t ground = session.GroundPin();
    // Grounding the pin that is already grounded passes this test. With pin 15 grounded, a request
    // for pin 9 gives ERR_VOLTAGE_IN_USE, while a conflict that does not involve pin 9 gives
    // ERR_FAILED.
    if (ground != 0 && ground != pin)
        throw j2534Error(&session, ground == kPin9 || pin == kPin9 ? ERR_VOLTAGE_IN_USE : ERR_FAILED,
                         wformat(L"Ground is currently in use on %s", names::PinText(PinNumberOf(ground))));
    if (pin == session.VoltagePin() || ChannelHoldsPin(session, pin, true))
        throw j2534Error(&session, pinNumber == kPin9 ? ERR_PIN_IN_USE : ERR_PIN_INVALID,
                         wformat(L"Pin %d is in use, cannot be shorted to ground", pinNumber));
    session.PinControl(*resource, true, pin, 0);
    session.SetGroundSwitch(pin, *resource);
}

void DriveVoltage(cPassThruState& session, std::uint32_t pinNumber, std::uint32_t pin, std::uint32_t millivolts) {
    const std::optional<vexa::cVexaAddress> resource = FindSwitch(session, kVoltageSource, pin);
    if (!resource)
        throw j2534Error(&session, ERR_PIN_INVALID, wformat(L"Pin %d cannot set a programmable voltage", pinNumber));
    // Only a different pin is refused, so a second call on the same pin can change its level, for
    // example from 12000 to 18000.
    const std::uint32_t current = session.VoltagePin();
    if (current != 0 && current != pin)
        throw j2534Error(&session, ERR_FAILED, wformat(L"Voltage is currently in use on pin %d", PinNumberOf(current)));
    // Passing false drops the pin 15 exception, so a K-line channel holding that pin blocks a
    // voltage on it.
    if ((pin != 0 && pin == session.GroundPin()) || ChannelHoldsPin(session, pin, false))
        throw j2534Error(&session, ERR_PIN_INVALID,
                         wformat(L"Pin %d is in use, cannot enable programming voltage", pinNumber));
    // The argument is in millivolts and both limits are allowed; 4999 is refused and reported as
    // 4.999 V.
    if (millivolts < kMinMillivolts || millivolts > kMaxMillivolts)
        throw j2534Error(&session, ERR_FAILED,
                         wformat(L"Specified voltage %f wasn't between 5.000 V and 20.000 V", millivolts / 1000.0));
    // The level is set before the pin is connected, so the pin does not start out at an earlier
    // setting.
    session.SetProgrammingValue(vexa::kMainBoardAddress, millivolts);
    session.PinControl(*resource, true, pin, 0);
    session.SetVoltageSource(pin, *resource);
}

}  // namespace

void SetProgrammingVoltage(std::uint32_t deviceId, std::uint32_t pinNumber, std::uint32_t voltage) {
    Log().Line(L"   %s on %s", names::VoltageText(voltage), names::PinText(pinNumber));
    const std::shared_ptr<cPassThruState> session = LookupConnectedDevice(deviceId);
    const std::uint32_t pin = DevicePin(pinNumber);
    std::lock_guard<std::mutex> guard(session->PinsLock());
    switch (voltage) {
        case VOLTAGE_OFF: TurnOff(*session, pin); break;
        case SHORT_TO_GROUND: ShortToGround(*session, pinNumber, pin); break;
        default: DriveVoltage(*session, pinNumber, pin, voltage); break;
    }
}

}  // namespace kx::api
