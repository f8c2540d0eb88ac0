// The main board's commands: device open and close, board information,
// device values, strings, non-volatile data, the pin resources and the
// bootloader's commands short of the reflash itself.
#include "device/cSimDevice.h"

#include <algorithm>

#include "device/status_response.h"
#include "session/device_values.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;

std::optional<cWireFrame> cSimDevice::MainBoard(const sFrameHeader& h, const cByteReader& p) {
    if (InBootloader()) {
        switch (h.command) {
            case cEchoPacket:
            case cGetBoardInfo:
            case cJumpToFirmware:
            case cResetBoard:
            case cUnprotectBootloader:
            case cReflashBoard:
                break;
            case cGetValue:
                if (p.Has(0, 4) && p.U32(0) == eValueBrownout) break;
                return MakeResponse(h, sGetValueResp{eNotSupported, 0});
            case cGetString:
                if (p.Has(0, 4) && p.U32(0) == 0) break;
                return StatusResponse(h, eNotSupported, "not available in bootloader mode");
            default:
                return StatusResponse(h, eNotSupported, "not available in bootloader mode");
        }
    }
    switch (h.command) {
        case cEchoPacket:
            return MakeResponse(h, sStatusResp{});
        case cOpenDevice:
            if (!m_vehiclePower) return StatusResponse(h, eVbattLoss, "no voltage on the vehicle connector");
            // A new host session starts on a clean device: channels that an
            // earlier session left open (it ended without closing them, or a
            // connect raced its close) are closed first.
            CloseEverything();
            m_deviceOpen = true;
            return StatusResponse(h, eSuccess);
        case cCloseDevice:
            CloseEverything();
            m_deviceOpen = false;
            return StatusResponse(h, eSuccess);
        case cGetBoardInfo:
            return BoardInfo(h);
        case cGetValue:
            return GetValue(h, p);
        case cSetValue:
            return SetValue(h, p);
        case cGetString:
            return GetString(h, p, 0);
        case cGetData:
            return GetData(h, p);
        case cSetData:
            return SetData(h, p);
        case cSetPin: {
            // Programming voltage and ground pins may also be switched
            // through the main board: the source that has the pin takes it.
            const auto pin = sSetPin::Read(p);
            if (!pin) return StatusResponse(h, eInvalidMsgLength, "set pin: payload too short");
            const std::uint8_t type = m_boards[0].type;
            for (std::uint8_t res : {kVoltageSourceResource, kGroundSwitchResource})
                if (AcceptsPins(type, res, pin->pinA, pin->pinB) ||
                    (pin->connect == sSetPin::kDisconnect && HasResource(type, res) &&
                     m_pins.All().count(pin->pinA) != 0 &&
                     m_pins.All().at(pin->pinA) == cVexaAddress(0x01, res).Value()))
                    return PinResource(h, p, type, res);
            return StatusResponse(h, ePinNotSupported, "no voltage source or ground switch on these pins");
        }
        case cJumpToFirmware:
            return JumpToFirmware(h);
        case cResetBoard:
            return ResetBoard(h);
        case cUnprotectBootloader:
            return Unprotect(h, p);
        case cReflashBoard:
            return Reflash(h, p);
        default:
            return StatusResponse(h, eNotSupported, "unknown command");
    }
}


// Serves both pin resources, whether addressed directly or reached through MainBoard.
// Disconnecting answers success without checking the wiring or whether anything was connected.
std::optional<cWireFrame> cSimDevice::PinResource(const sFrameHeader& h, const cByteReader& p, std::uint8_t boardType,
                                                  std::uint8_t resource) {
    if (h.command != cSetPin) return StatusResponse(h, eNotSupported, "a pin resource only switches pins");
    const auto pin = sSetPin::Read(p);
    if (!pin) return StatusResponse(h, eInvalidMsgLength, "set pin: payload too short");
    // The owner is the board plus the resource, not the address in the frame. A pin connected
    // through the main board can therefore be released through the resource itself, and the other
    // way round.
    const std::uint16_t owner = cVexaAddress(h.dest.Board(), resource).Value();
    if (pin->connect == sSetPin::kDisconnect) {
        m_pins.Disconnect(owner, pin->pinA, pin->pinB);
        return StatusResponse(h, eSuccess);
    }
    if (!AcceptsPins(boardType, resource, pin->pinA, pin->pinB))
        return StatusResponse(h, ePinNotSupported, "pin not wired to this resource");
    // Wiring was checked above; this call refuses pins that are already taken, so the two failures
    // get different codes.
    if (!m_pins.Connect(owner, pin->pinA, pin->pinB)) return StatusResponse(h, ePinConflict, "pin in use");
    Note((resource == kVoltageSourceResource ? "voltage source on pin " : "ground switch on pin ") +
         std::to_string(pin->pinA));
    return StatusResponse(h, eSuccess);
}

// Fills one record for each slot of the response. It reads the live board states, so an image
// being rewritten shows as not valid until its reflash completes.
cWireFrame cSimDevice::BoardInfo(const sFrameHeader& h) const {
    sBoardInfoResp r;
    for (std::size_t i = 0; i < r.boards.size(); ++i) {
        const sSimBoardSlot& b = m_boards[i];
        sBoardWireRecord& rec = r.boards[i];
        rec.type = b.type;
        // An empty slot reports its type alone; the other fields keep their defaults.
        if (b.type == BOARDTYPE_NONE) continue;
        rec.status = b.status;
        rec.bootloaderValid = b.bootloader.valid ? 1 : 0;
        rec.firmwareValid = b.firmware.valid ? 1 : 0;
        rec.bootloaderCrc = b.bootloader.crc;
        rec.firmwareCrc = b.firmware.crc;
        rec.bootloaderVersion = b.bootloader.version;
        rec.firmwareVersion = b.firmware.version;
    }
    return MakeResponse(h, r);
}

// Leaves value empty for a parameter it does not know. That case is answered with a value response
// holding eNotSupported, while a payload too short gets a plain status.
std::optional<cWireFrame> cSimDevice::GetValue(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sGetValue::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "get value: payload too short");
    // A configured value wins over the fallback, even when it is 0.
    auto configured = [&](std::uint32_t id, std::uint32_t fallback) {
        auto it = m_config.values.find(id);
        return it != m_config.values.end() ? it->second : fallback;
    };
    const bool power = m_vehiclePower;
    std::optional<std::uint32_t> value;
    switch (r->parameter) {
        case eValueProgrammingVoltage: value = m_programmingVoltage; break;
        // Reads the voltage as it would be at a pin: after setting 12000 with no pin connected to
        // a voltage source this gives 0, while eValueProgrammingVoltage gives 12000.
        case eValueProgrammingVoltageRead: {
            bool driven = false;
            for (const auto& [pin, owner] : m_pins.All())
                if (cVexaAddress::FromValue(owner).Resource() == kVoltageSourceResource) driven = true;
            value = driven ? m_programmingVoltage : 0;
            break;
        }
        // Without vehicle power the answer is 0 whatever was configured.
        case eValueBatteryVoltage: value = power ? configured(eValueBatteryVoltage, 12600) : 0; break;
        case eValueCableId: value = configured(eValueCableId, 1); break;
        case eValueBootloaderVersion: value = m_boards[0].bootloader.version; break;
        case eValueFirmwareVersion: value = m_boards[0].firmware.version; break;
        case eValueVppRaw: value = configured(eValueVppRaw, 0); break;
        // With power the value is at least 1, so a configured 0 still reads as 1. Zero is kept for
        // the state without power.
        case eValueBrownout: value = power ? std::max<std::uint32_t>(configured(eValueBrownout, 1), 1) : 0; break;
        case eValueVehicleVoltage: value = power ? configured(eValueVehicleVoltage, 3110) : 0; break;
        case eValueTimestamp: value = Timestamp(); break;
        case eValueUnnamed38: value = configured(eValueUnnamed38, 0); break;
        case eValueBtFirmwareRevision: value = configured(eValueBtFirmwareRevision, 0); break;
        case eValuePin1Voltage: value = power ? configured(eValuePin1Voltage, 0) : 0; break;
        default: break;
    }
    if (!value) return MakeResponse(h, sGetValueResp{eNotSupported, 0});
    return MakeResponse(h, sGetValueResp{eSuccess, *value});
}

// The programming voltage is the one value the host can set. It is stored even when no pin is
// connected, and CloseEverything sets it back to 0.
std::optional<cWireFrame> cSimDevice::SetValue(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sSetValue::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "set value: payload too short");
    if (r->parameter != eValueProgrammingVoltage) return StatusResponse(h, eNotSupported, "value cannot be set");
    // Zero turns the voltage off; otherwise both ends are allowed, so 5000 and 20000 pass while
    // 4999 is refused.
    if (r->value != 0 && (r->value < 5000 || r->value > 20000))
        return StatusResponse(h, eInvalidIoctlValue, "programming voltage out of range");
    m_programmingVoltage = r->value;
    Note("programming voltage " + std::to_string(r->value) + " mV");
    return StatusResponse(h, eSuccess);
}

// String 0 is a serial number and works for each fitted board; other ids are looked up for the
// main board alone. Text longer than 103 characters, which is 128 - 25, is cut rather than
// refused.
std::optional<cWireFrame> cSimDevice::GetString(const sFrameHeader& h, const cByteReader& p, std::size_t boardIndex) {
    const auto r = sGetString::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "get string: payload too short");
    // The response must fit the host's 128-byte buffer.
    constexpr std::size_t kMaxText = 128 - 25;
    std::optional<std::string> text;
    if (r->stringId == 0) {
        const std::string& own = m_boards[boardIndex].serial;
        // A serial of the board's own comes first. Otherwise the main board uses the configured
        // one and the others derive theirs from it.
        if (!own.empty()) {
            text = own;
        } else if (boardIndex == 0) {
            text = m_config.serial;
        } else {
            // Takes at most 15 characters of the device serial and adds the board number counted
            // from 1, so index 2 ends in '3'. Boards without a serial thus still differ from each
            // other.
            text = m_config.serial.substr(0, 15) + static_cast<char>('1' + boardIndex);
        }
    } else if (boardIndex == 0) {
        auto it = m_config.strings.find(r->stringId);
        // A configured string, even an empty one, comes before the built-in text for id 4.
        if (it != m_config.strings.end()) {
            text = it->second;
        } else if (r->stringId == 4) {
            text = "BT: not fitted";
        }
    }
    if (!text) return MakeResponse(h, sGetStringResp{eNotSupported, std::string()});
    return MakeResponse(h, sGetStringResp{eSuccess, text->substr(0, kMaxText)});
}

// Reads at most 100 bytes at a time, which is 128 - 28; a larger area must be fetched in several
// requests. A request that is too long is refused, not shortened.
std::optional<cWireFrame> cSimDevice::GetData(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sGetData::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "get data: payload too short");
    if (r->area != kDataAreaNonVolatile) return StatusResponse(h, eInvalidId, "no such data area");
    // Within the area, and within the host's 128-byte response buffer.
    if (r->offset > kNonVolatileSize || r->count > kNonVolatileSize - r->offset || r->count > 128 - 28)
        return StatusResponse(h, eInvalidValue, "outside the data area");
    sGetDataResp resp;
    resp.data = cByteSpan(m_nonVolatile.data() + r->offset, r->count);
    return MakeResponse(h, resp);
}

// Nothing is written until each check has passed, so a refused request leaves the area as it was.
// Unlike GetData there is no limit of 100 bytes, since the answer is a bare status.
std::optional<cWireFrame> cSimDevice::SetData(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sSetData::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "set data: payload too short");
    if (r->guard != kWriteGuard) return StatusResponse(h, eFailed, "write guard mismatch");
    // The count in the request must match the bytes that arrived, or a truncated frame would be
    // stored as if it were whole.
    if (r->declaredCount != r->data.size()) return StatusResponse(h, eInvalidMsgLength, "set data: frame cut short");
    if (r->area != kDataAreaNonVolatile) return StatusResponse(h, eInvalidId, "no such data area");
    // The offset is checked first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. An offset at the very end passes only with no data.
    if (r->offset > kNonVolatileSize || r->data.size() > kNonVolatileSize - r->offset)
        return StatusResponse(h, eInvalidValue, "outside the data area");
    std::copy(r->data.begin(), r->data.end(), m_nonVolatile.begin() + r->offset);
    return StatusResponse(h, eSuccess);
}

// Moves the main board from its bootloader to its firmware without leaving the bus. While a
// reflash is active the move is refused.
std::optional<cWireFrame> cSimDevice::JumpToFirmware(const sFrameHeader& h) {
    sSimBoardSlot& main = m_boards[0];
    if (main.status == BOARDSTATUS_FIRMWARE) return StatusResponse(h, eFailed, "already running firmware");
    if (!main.firmware.valid) return StatusResponse(h, eReflashInvalidState, "no valid firmware to start");
    if (m_reflash.active) return StatusResponse(h, eReflashInvalidState, "reflash in progress");
    main.status = BOARDSTATUS_FIRMWARE;
    // Permissions end here for each board. Another board's bootloader can be rewritten only while
    // the main board runs firmware, so the host must unprotect it after this jump, not before.
    m_unprotected.fill(false);
    Note("main board runs its firmware");
    return StatusResponse(h, eSuccess);
}

// Leaves a hook that OnFrame runs after Deliver. Called directly, LeaveBus could depart at once
// and clear the output queue when the host holds no handle.
std::optional<cWireFrame> cSimDevice::ResetBoard(const sFrameHeader& h) {
    // The answer goes out before the device leaves the bus.
    m_afterResponse = [this] { LeaveBus("reset"); };
    return StatusResponse(h, eSuccess);
}

// Lets Reflash accept a bootloader image for one board; firmware images do not need it. The
// permission ends when that bootloader is complete, at JumpToFirmware, or when the device comes
// back on the bus.
std::optional<cWireFrame> cSimDevice::Unprotect(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sUnprotectBootloader::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "unprotect: payload too short");
    // Board numbers in the request run from 1 to 8 and the array starts at 0. The range is tested
    // first, so the lookup stays within those bounds.
    if (r->boardIndex < 1 || r->boardIndex > 8 || m_boards[r->boardIndex - 1].type == BOARDTYPE_NONE)
        return StatusResponse(h, eReflashNoBoard, "no such board");
    if (r->guard != kUnprotectGuard || r->writeGuard != kWriteGuard) return StatusResponse(h, eFailed, "guard mismatch");
    m_unprotected[r->boardIndex - 1] = true;
    Note("bootloader of board " + std::to_string(r->boardIndex) + " unprotected");
    return StatusResponse(h, eSuccess);
}

}  // namespace kxsim
