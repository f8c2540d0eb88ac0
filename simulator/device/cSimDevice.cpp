#include "device/cSimDevice.h"

#include <algorithm>
#include <functional>

#include "device/image_header.h"
#include "link/slp_line_discipline.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;

const char* UsbStateName(eUsbState state) {
    switch (state) {
        case eUsbState::Present: return "present";
        case eUsbState::Leaving: return "leaving";
        case eUsbState::Absent: return "absent";
    }
    return "?";
}

// Hands the frames the line discipline recovers to the device.
class cSimDevice::cSlpSink final : public kx::slp_frame_sink {
public:
    explicit cSlpSink(cSimDevice& device) : m_device(device) {}
    bool slp_connected() const override { return true; }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override { m_device.OnFrame(frame, length); }

private:
    cSimDevice& m_device;
};

cSimDevice::cSimDevice(sDeviceConfig config, const iClock& clock)
    : m_config(std::move(config)),
      m_clock(clock),
      m_sink(std::make_unique<cSlpSink>(*this)),
      m_slp(std::make_unique<kx::slp_line_discipline>(*m_sink)),
      m_boards(m_config.boards),
      m_vehiclePower(m_config.vehiclePower),
      m_nonVolatile(m_config.nonVolatile),
      m_buses(m_config.vehicle),
      m_channels(*this, m_buses, m_pins),
      m_perFrameOutbound(m_config.perFrameOutboundResponses),
      m_periodicIndications(m_config.periodicIndications) {
    for (const sFaultRule& rule : m_config.faults) AddFault(rule);
}

cSimDevice::~cSimDevice() {
    // Nothing is reported while the device is taken apart; channels cancel
    // their timers in the scheduler, so they go first.
    m_trace = nullptr;
    m_channels.CloseAll();
}

bool cSimDevice::InBootloader() const { return m_boards[0].status != BOARDSTATUS_FIRMWARE; }

std::uint32_t cSimDevice::NewHandle() {
    if (++m_lastHandle == 0) ++m_lastHandle;
    return m_lastHandle;
}

void cSimDevice::Note(const std::string& text) {
    if (!m_trace) return;
    sTraceEvent e;
    e.kind = eTraceKind::Note;
    e.micros = Now();
    e.note = text;
    m_trace(e);
}

void cSimDevice::Trace(eTraceKind kind, const std::uint8_t* frame, std::size_t length) {
    if (!m_trace) return;
    sTraceEvent e;
    e.kind = kind;
    e.micros = Now();
    e.frame.assign(frame, frame + length);
    m_trace(e);
}

// ---- The link ------------------------------------------------------------

void cSimDevice::HostOpened() {
    if (m_usb != eUsbState::Present || m_hostOpen) return;
    m_hostOpen = true;
    Note("host opened the device");
}

void cSimDevice::HostClosed() {
    if (!m_hostOpen) return;
    m_hostOpen = false;
    Note("host closed the device");
    if (m_usb == eUsbState::Leaving) Depart();
}

void cSimDevice::Receive(const std::uint8_t* bytes, std::size_t n) {
    if (m_usb != eUsbState::Present || n == 0) return;
    m_slp->receive(bytes, n);
    const std::uint32_t skipped = m_slp->out_of_sync();
    if (skipped != m_slpOutOfSyncSeen) {
        const std::uint32_t now = skipped - m_slpOutOfSyncSeen;
        m_stats.outOfSync += now;
        m_slpOutOfSyncSeen = skipped;
        Note("skipped " + std::to_string(now) + " bytes looking for a packet header");
    }
}

void cSimDevice::Advance() { m_scheduler.RunDue(Now()); }

std::vector<std::vector<std::uint8_t>> cSimDevice::TakeOutput() {
    std::vector<std::vector<std::uint8_t>> out;
    out.swap(m_output);
    return out;
}

void cSimDevice::SendPacket(const std::uint8_t* frame, std::size_t length) {
    std::vector<std::uint8_t> packet(kx::kSlpHeaderSize + length);
    kx::slp_put_header(packet.data(), static_cast<std::uint16_t>(length));
    std::copy(frame, frame + length, packet.begin() + kx::kSlpHeaderSize);
    if (m_splitOutput == 0 || packet.size() <= m_splitOutput) {
        m_output.push_back(std::move(packet));
        return;
    }
    for (std::size_t at = 0; at < packet.size(); at += m_splitOutput) {
        const std::size_t n = std::min(m_splitOutput, packet.size() - at);
        m_output.emplace_back(packet.begin() + static_cast<long>(at), packet.begin() + static_cast<long>(at + n));
    }
}

void cSimDevice::SendToHost(const cWireFrame& frame) {
    if (m_usb != eUsbState::Present || !m_hostOpen || frame.Size() == 0 || frame.Size() > kMaxFrameSize) {
        ++m_stats.droppedOut;
        return;
    }
    ++m_stats.framesOut;
    Trace(eTraceKind::ToHost, frame.Data(), frame.Size());
    SendPacket(frame.Data(), frame.Size());
}

// ---- Requests ------------------------------------------------------------

namespace {

cWireFrame Status(const sFrameHeader& h, std::uint32_t retval, const char* text = nullptr) {
    sStatusResp r;
    r.retval = retval;
    if (text) r.text = text;
    return MakeResponse(h, r);
}

bool SingleBit(std::uint8_t b) { return b != 0 && (b & (b - 1)) == 0; }

std::size_t BitIndex(std::uint8_t b) {
    std::size_t i = 0;
    while ((b >> i) != 1) ++i;
    return i;
}

std::string CommandText(std::uint16_t command) {
    const std::wstring w = PrintCommand(command);
    return std::string(w.begin(), w.end());
}

}  // namespace

void cSimDevice::OnFrame(const std::uint8_t* frame, std::size_t length) {
    if (m_usb != eUsbState::Present) return;
    ++m_stats.framesIn;
    Trace(eTraceKind::FromHost, frame, length);
    const cFrameView view(frame, length);
    if (!view.HasHeader()) {
        ++m_stats.malformed;
        Note("frame of " + std::to_string(length) + " bytes is shorter than a header: ignored");
        return;
    }
    if (m_dropAfterFrames) {
        if (*m_dropAfterFrames <= 1) {
            m_dropAfterFrames.reset();
            Note("fault: link dropped");
            Unplug();
            return;
        }
        --*m_dropAfterFrames;
    }
    const sFrameHeader h = view.Header();
    if (IsResponseCommand(h.command) || h.command == cInboundData || h.command == cIndication) {
        ++m_stats.malformed;
        Note("frame " + CommandText(h.command) + " travels from the device, not to it: ignored");
        return;
    }
    const cByteReader payload = view.Payload();
    std::optional<sFaultRule> fault = TakeFault(h, payload);
    if (fault && fault->action == eFaultAction::DropLink) {
        Note("fault: link dropped at " + CommandText(h.command));
        Unplug();
        return;
    }
    std::optional<cWireFrame> response;
    m_afterResponse = nullptr;
    if (fault && fault->action == eFaultAction::Answer) {
        sStatusResp r;
        r.retval = fault->retval;
        r.text = fault->text;
        response = MakeResponse(h, r);
    } else {
        response = Dispatch(h, payload);
    }
    if (response) {
        if (ReturnCodeOf(response->View()) == std::optional<std::uint32_t>(eNotSupported)) ++m_stats.unsupported;
        Deliver(fault ? &*fault : nullptr, *response);
    }
    if (m_afterResponse) {
        std::function<void()> after = std::move(m_afterResponse);
        m_afterResponse = nullptr;
        after();
    }
}

std::optional<sFaultRule> cSimDevice::TakeFault(const sFrameHeader& h, const cByteReader& p) {
    for (sRuleState& s : m_rules) {
        const sFaultRule& r = s.rule;
        if (r.command != h.command) continue;
        if (r.argument && (!p.Has(0, 4) || p.U32(0) != *r.argument)) continue;
        if (r.dest && *r.dest != h.dest) continue;
        if (s.seen++ < r.skip) continue;
        if (r.count >= 0 && s.used >= r.count) continue;
        ++s.used;
        ++m_stats.faultsApplied;
        Note(std::string("fault: ") + FaultActionName(r.action) + " for " + CommandText(h.command));
        return r;
    }
    return std::nullopt;
}

void cSimDevice::Deliver(const sFaultRule* fault, const cWireFrame& response) {
    if (!fault) {
        SendToHost(response);
        return;
    }
    switch (fault->action) {
        case eFaultAction::Withhold:
            // A rule that withholds forever keeps only the latest answers.
            if (m_withheld.size() >= 4096) m_withheld.erase(m_withheld.begin());
            m_withheld.push_back(response);
            return;
        case eFaultAction::Delay: {
            const cWireFrame copy = response;
            m_scheduler.At(Now() + std::uint64_t{fault->delayMs} * 1000, [this, copy] { SendToHost(copy); });
            return;
        }
        case eFaultAction::Short: {
            const std::size_t n = std::max<std::size_t>(1, std::min<std::size_t>(fault->length, response.Size()));
            SendToHost(cWireFrame::FromBytes(cByteSpan(response.Data(), n)));
            return;
        }
        case eFaultAction::WrongSource: {
            cWireFrame copy = response;
            sFrameHeader h = copy.Header();
            h.src = fault->source;
            copy.SetHeader(h);
            SendToHost(copy);
            return;
        }
        case eFaultAction::WrongMaj: {
            cWireFrame copy = response;
            sFrameHeader h = copy.Header();
            h.majTid = static_cast<std::uint16_t>(h.majTid + 1 == 0 ? 1 : h.majTid + 1);
            copy.SetHeader(h);
            SendToHost(copy);
            return;
        }
        case eFaultAction::Duplicate:
            SendToHost(response);
            SendToHost(response);
            return;
        case eFaultAction::Answer:
        case eFaultAction::DropLink:
            SendToHost(response);
            return;
    }
}

std::optional<cWireFrame> cSimDevice::Dispatch(const sFrameHeader& h, const cByteReader& p) {
    const std::uint8_t bit = h.dest.Board();
    if (!SingleBit(bit)) return Status(h, eNotSupported, "no such board");
    const std::size_t index = BitIndex(bit);
    const sSimBoardSlot& board = m_boards[index];
    if (board.type == BOARDTYPE_NONE) return Status(h, eNotSupported, "no board at this address");
    const std::uint8_t resource = h.dest.Resource();
    if (resource == 0) return index == 0 ? MainBoard(h, p) : OtherBoard(h, p);
    if (InBootloader()) return Status(h, eNotSupported, "not available in bootloader mode");
    switch (ResourceFamily(board.type, resource)) {
        case eFamily::None:
            return Status(h, eNotSupported, "no such resource on this board");
        case eFamily::Ground:
        case eFamily::Voltage:
            return PinResource(h, p, board.type, resource);
        default:
            return m_channels.Handle(h, p, board.type);
    }
}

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
                if (p.Has(0, 4) && p.U32(0) == 0x2F) break;
                return MakeResponse(h, sGetValueResp{eNotSupported, 0});
            case cGetString:
                if (p.Has(0, 4) && p.U32(0) == 0) break;
                return Status(h, eNotSupported, "not available in bootloader mode");
            default:
                return Status(h, eNotSupported, "not available in bootloader mode");
        }
    }
    switch (h.command) {
        case cEchoPacket:
            return MakeResponse(h, sStatusResp{});
        case cOpenDevice:
            if (!m_vehiclePower) return Status(h, eVbattLoss, "no voltage on the vehicle connector");
            m_deviceOpen = true;
            return Status(h, eSuccess);
        case cCloseDevice:
            CloseEverything();
            m_deviceOpen = false;
            return Status(h, eSuccess);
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
            if (!pin) return Status(h, eInvalidMsgLength, "set pin: payload too short");
            const std::uint8_t type = m_boards[0].type;
            for (std::uint8_t res : {kVoltageSourceResource, kGroundSwitchResource})
                if (AcceptsPins(type, res, pin->pinA, pin->pinB) ||
                    (pin->connect == sSetPin::kDisconnect && !RowsOf(type, res).empty() &&
                     m_pins.All().count(pin->pinA) != 0 &&
                     m_pins.All().at(pin->pinA) == cVexaAddress(0x01, res).Value()))
                    return PinResource(h, p, type, res);
            return Status(h, ePinNotSupported, "no voltage source or ground switch on these pins");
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
            return Status(h, eNotSupported, "unknown command");
    }
}

std::optional<cWireFrame> cSimDevice::OtherBoard(const sFrameHeader& h, const cByteReader& p) {
    if (h.command == cGetString) return GetString(h, p, BitIndex(h.dest.Board()));
    return Status(h, eNotSupported, "the main board answers this command");
}

std::optional<cWireFrame> cSimDevice::PinResource(const sFrameHeader& h, const cByteReader& p, std::uint8_t boardType,
                                                  std::uint8_t resource) {
    if (h.command != cSetPin) return Status(h, eNotSupported, "a pin resource only switches pins");
    const auto pin = sSetPin::Read(p);
    if (!pin) return Status(h, eInvalidMsgLength, "set pin: payload too short");
    const std::uint16_t owner = cVexaAddress(h.dest.Board(), resource).Value();
    if (pin->connect == sSetPin::kDisconnect) {
        m_pins.Disconnect(owner, pin->pinA, pin->pinB);
        return Status(h, eSuccess);
    }
    if (!AcceptsPins(boardType, resource, pin->pinA, pin->pinB))
        return Status(h, ePinNotSupported, "pin not wired to this resource");
    if (!m_pins.Connect(owner, pin->pinA, pin->pinB)) return Status(h, ePinConflict, "pin in use");
    Note((resource == kVoltageSourceResource ? "voltage source on pin " : "ground switch on pin ") +
         std::to_string(pin->pinA));
    return Status(h, eSuccess);
}

cWireFrame cSimDevice::BoardInfo(const sFrameHeader& h) const {
    sBoardInfoResp r;
    for (std::size_t i = 0; i < r.boards.size(); ++i) {
        const sSimBoardSlot& b = m_boards[i];
        sBoardWireRecord& rec = r.boards[i];
        rec.type = b.type;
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

std::optional<cWireFrame> cSimDevice::GetValue(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sGetValue::Read(p);
    if (!r) return Status(h, eInvalidMsgLength, "get value: payload too short");
    auto configured = [&](std::uint32_t id, std::uint32_t fallback) {
        auto it = m_config.values.find(id);
        return it != m_config.values.end() ? it->second : fallback;
    };
    const bool power = m_vehiclePower;
    std::optional<std::uint32_t> value;
    switch (r->parameter) {
        case 0x01: value = m_programmingVoltage; break;
        case 0x02: {
            bool driven = false;
            for (const auto& [pin, owner] : m_pins.All())
                if (cVexaAddress::FromValue(owner).Resource() == kVoltageSourceResource) driven = true;
            value = driven ? m_programmingVoltage : 0;
            break;
        }
        case 0x03: value = power ? configured(0x03, 12600) : 0; break;
        case 0x29: value = configured(0x29, 1); break;
        case 0x2A: value = m_boards[0].bootloader.version; break;
        case 0x2B: value = m_boards[0].firmware.version; break;
        case 0x2E: value = configured(0x2E, 0); break;
        case 0x2F: value = power ? std::max<std::uint32_t>(configured(0x2F, 1), 1) : 0; break;
        case 0x32: value = power ? configured(0x32, 3110) : 0; break;
        case 0x37: value = Timestamp(); break;
        case 0x38: value = configured(0x38, 0); break;
        case 0x39: value = configured(0x39, 0); break;
        case 0x46: value = power ? configured(0x46, 0) : 0; break;
        default: break;
    }
    if (!value) return MakeResponse(h, sGetValueResp{eNotSupported, 0});
    return MakeResponse(h, sGetValueResp{eSuccess, *value});
}

std::optional<cWireFrame> cSimDevice::SetValue(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sSetValue::Read(p);
    if (!r) return Status(h, eInvalidMsgLength, "set value: payload too short");
    if (r->parameter != 0x01) return Status(h, eNotSupported, "value cannot be set");
    if (r->value != 0 && (r->value < 5000 || r->value > 20000))
        return Status(h, eInvalidIoctlValue, "programming voltage out of range");
    m_programmingVoltage = r->value;
    Note("programming voltage " + std::to_string(r->value) + " mV");
    return Status(h, eSuccess);
}

std::optional<cWireFrame> cSimDevice::GetString(const sFrameHeader& h, const cByteReader& p, std::size_t boardIndex) {
    const auto r = sGetString::Read(p);
    if (!r) return Status(h, eInvalidMsgLength, "get string: payload too short");
    // The response must fit the host's 128-byte buffer.
    constexpr std::size_t kMaxText = 128 - 25;
    std::optional<std::string> text;
    if (r->stringId == 0) {
        const std::string& own = m_boards[boardIndex].serial;
        if (!own.empty()) {
            text = own;
        } else if (boardIndex == 0) {
            text = m_config.serial;
        } else {
            text = m_config.serial.substr(0, 15) + static_cast<char>('1' + boardIndex);
        }
    } else if (boardIndex == 0) {
        auto it = m_config.strings.find(r->stringId);
        if (it != m_config.strings.end()) {
            text = it->second;
        } else if (r->stringId == 4) {
            text = "BT: not fitted";
        }
    }
    if (!text) return MakeResponse(h, sGetStringResp{eNotSupported, std::string()});
    return MakeResponse(h, sGetStringResp{eSuccess, text->substr(0, kMaxText)});
}

std::optional<cWireFrame> cSimDevice::GetData(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sGetData::Read(p);
    if (!r) return Status(h, eInvalidMsgLength, "get data: payload too short");
    if (r->area != kDataAreaNonVolatile) return Status(h, eInvalidId, "no such data area");
    // Within the area, and within the host's 128-byte response buffer.
    if (r->offset > kNonVolatileSize || r->count > kNonVolatileSize - r->offset || r->count > 128 - 28)
        return Status(h, eInvalidValue, "outside the data area");
    sGetDataResp resp;
    resp.data = cByteSpan(m_nonVolatile.data() + r->offset, r->count);
    return MakeResponse(h, resp);
}

std::optional<cWireFrame> cSimDevice::SetData(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sSetData::Read(p);
    if (!r) return Status(h, eInvalidMsgLength, "set data: payload too short");
    if (r->guard != kWriteGuard) return Status(h, eFailed, "write guard mismatch");
    if (r->declaredCount != r->data.size()) return Status(h, eInvalidMsgLength, "set data: frame cut short");
    if (r->area != kDataAreaNonVolatile) return Status(h, eInvalidId, "no such data area");
    if (r->offset > kNonVolatileSize || r->data.size() > kNonVolatileSize - r->offset)
        return Status(h, eInvalidValue, "outside the data area");
    std::copy(r->data.begin(), r->data.end(), m_nonVolatile.begin() + r->offset);
    return Status(h, eSuccess);
}

std::optional<cWireFrame> cSimDevice::JumpToFirmware(const sFrameHeader& h) {
    sSimBoardSlot& main = m_boards[0];
    if (main.status == BOARDSTATUS_FIRMWARE) return Status(h, eFailed, "already running firmware");
    if (!main.firmware.valid) return Status(h, eReflashInvalidState, "no valid firmware to start");
    if (m_reflash.active) return Status(h, eReflashInvalidState, "reflash in progress");
    main.status = BOARDSTATUS_FIRMWARE;
    m_unprotected.fill(false);
    Note("main board runs its firmware");
    return Status(h, eSuccess);
}

std::optional<cWireFrame> cSimDevice::ResetBoard(const sFrameHeader& h) {
    // The answer goes out before the device leaves the bus.
    m_afterResponse = [this] { LeaveBus("reset"); };
    return Status(h, eSuccess);
}

std::optional<cWireFrame> cSimDevice::Unprotect(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sUnprotectBootloader::Read(p);
    if (!r) return Status(h, eInvalidMsgLength, "unprotect: payload too short");
    if (r->boardIndex < 1 || r->boardIndex > 8 || m_boards[r->boardIndex - 1].type == BOARDTYPE_NONE)
        return Status(h, eReflashNoBoard, "no such board");
    if (r->guard != kUnprotectGuard || r->writeGuard != kWriteGuard) return Status(h, eFailed, "guard mismatch");
    m_unprotected[r->boardIndex - 1] = true;
    Note("bootloader of board " + std::to_string(r->boardIndex) + " unprotected");
    return Status(h, eSuccess);
}

std::optional<cWireFrame> cSimDevice::Reflash(const sFrameHeader& h, const cByteReader& p) {
    const auto request = ReadReflashRequest(p);
    if (!request) return MakeResponse(h, sReflashResp{eReflashInvalidParameter, 0});
    auto refuse = [&](std::uint32_t code) { return MakeResponse(h, sReflashResp{code, 0}); };
    const std::uint32_t block = std::max<std::uint32_t>(
        1, std::min<std::uint32_t>(m_config.timing.reflashBlock, static_cast<std::uint32_t>(sReflashContinue::kMaxBlock)));
    bool leaveAfter = false;

    auto complete = [&]() {
        sReflashState& s = m_reflash;
        sSimBoardSlot& board = m_boards[s.boardIndex - 1];
        const cByteReader header(cByteSpan(s.record.header.data(), s.record.header.size()));
        sImageState& image = s.kind == kImageKindBootloader ? board.bootloader : board.firmware;
        image.valid = true;
        image.crc = header.U32(76);
        image.version = header.U32(8);
        s.record.complete = true;
        s.active = false;
        Note("reflash of board " + std::to_string(s.boardIndex) +
             (s.kind == kImageKindBootloader ? " bootloader" : " firmware") + " complete");
        if (s.kind == kImageKindBootloader) m_unprotected[s.boardIndex - 1] = false;
        if (s.boardIndex == 1) {
            // The main board restarts by itself after a new bootloader and
            // stays in its bootloader after a new firmware.
            if (s.kind == kImageKindBootloader) leaveAfter = true;
        } else {
            board.status = board.firmware.valid ? BOARDSTATUS_FIRMWARE : BOARDSTATUS_BOOTLOADER;
        }
        m_reflashLog.erase(std::remove_if(m_reflashLog.begin(), m_reflashLog.end(),
                                          [&](const sReflashRecord& r) {
                                              const auto old = ReadImageHeader(cByteSpan(r.header.data(), r.header.size()));
                                              return r.boardIndex == s.record.boardIndex && old && old->kind == s.kind;
                                          }),
                           m_reflashLog.end());
        m_reflashLog.push_back(s.record);
    };

    std::uint32_t next = 0;
    if (const auto* start = std::get_if<sReflashStart>(&*request)) {
        const std::uint32_t index = start->boardIndex;
        if (index < 1 || index > 8 || m_boards[index - 1].type == BOARDTYPE_NONE) return refuse(eReflashNoBoard);
        const bool mainInBootloader = m_boards[0].status == BOARDSTATUS_BOOTLOADER;
        const bool mainInFirmware = m_boards[0].status == BOARDSTATUS_FIRMWARE;
        if ((index == 1 && !mainInBootloader) || (index != 1 && !mainInFirmware)) return refuse(eReflashInvalidState);
        if (start->headerBlock.size() != kImageHeaderSize || start->DeclaredHeaderSize() != kImageHeaderSize)
            return refuse(eReflashInvalidImage);
        const auto header = ReadImageHeader(start->headerBlock);
        if (!header || (header->kind != kImageKindBootloader && header->kind != kImageKindFirmware))
            return refuse(eReflashInvalidImage);
        if (header->boardType != m_boards[index - 1].type) return refuse(eReflashWrongBoardType);
        if (header->kind == kImageKindBootloader && !m_unprotected[index - 1]) return refuse(eReflashInvalidState);
        constexpr std::uint32_t kMaxBody = 8u << 20;
        if (start->totalSize < kImageHeaderSize || start->totalSize - kImageHeaderSize > kMaxBody)
            return refuse(eReflashInvalidParameter);
        if (m_reflash.active) Note("reflash of board " + std::to_string(m_reflash.boardIndex) + " abandoned");
        m_reflash = sReflashState{};
        m_reflash.active = true;
        m_reflash.boardIndex = index;
        m_reflash.kind = header->kind;
        m_reflash.remaining = start->totalSize - kImageHeaderSize;
        m_reflash.record.boardIndex = index;
        m_reflash.record.header = start->headerBlock.ToVector();
        m_reflash.record.totalSize = start->totalSize;
        // While it is rewritten the old image no longer counts.
        sSimBoardSlot& board = m_boards[index - 1];
        (header->kind == kImageKindBootloader ? board.bootloader : board.firmware).valid = false;
        Note("reflash of board " + std::to_string(index) +
             (header->kind == kImageKindBootloader ? " bootloader" : " firmware") + " started, " +
             std::to_string(m_reflash.remaining) + " bytes to come");
        next = std::min(m_reflash.remaining, block);
        if (m_reflash.remaining == 0) complete();
    } else {
        const auto& more = std::get<sReflashContinue>(*request);
        if (!m_reflash.active || more.boardIndex != m_reflash.boardIndex) return refuse(eReflashInvalidState);
        if (more.guard != kWriteGuard) return refuse(eFailed);
        if (more.declaredLength != more.block.size() || more.block.size() != m_reflash.requested) {
            Note("reflash abandoned: block of " + std::to_string(more.block.size()) + " bytes, " +
                 std::to_string(m_reflash.requested) + " asked for");
            m_reflash.active = false;
            return refuse(eReflashInvalidParameter);
        }
        m_reflash.record.body.insert(m_reflash.record.body.end(), more.block.begin(), more.block.end());
        m_reflash.remaining -= static_cast<std::uint32_t>(more.block.size());
        next = std::min(m_reflash.remaining, block);
        if (m_reflash.remaining == 0) complete();
    }
    if (m_reflash.active) m_reflash.requested = next;
    if (leaveAfter) m_afterResponse = [this] { LeaveBus("new main bootloader: restarting"); };
    return MakeResponse(h, sReflashResp{eSuccess, next});
}

// ---- Presence on the bus ---------------------------------------------------

void cSimDevice::CloseEverything() {
    m_channels.CloseAll();
    m_pins.ReleaseAll();
    m_programmingVoltage = 0;
}

void cSimDevice::LeaveBus(const std::string& why) {
    if (m_usb != eUsbState::Present) return;
    m_usb = eUsbState::Leaving;
    m_returnAfterDeparture = true;
    Note(why + ": leaving the bus once the host closes its handle");
    if (!m_hostOpen) {
        Depart();
        return;
    }
    m_leaveTimer = m_scheduler.At(Now() + std::uint64_t{m_config.timing.leaveTimeoutMs} * 1000, [this] {
        Note("host kept its handle open: leaving anyway");
        Depart();
    });
}

void cSimDevice::Depart() {
    if (m_usb == eUsbState::Absent) return;
    m_scheduler.Cancel(m_leaveTimer);
    m_usb = eUsbState::Absent;
    m_hostOpen = false;
    ++m_departures;
    m_output.clear();
    Note("gone from the bus");
    if (m_returnAfterDeparture)
        m_scheduler.At(Now() + std::uint64_t{m_config.timing.rearrivalMs} * 1000, [this] { ReturnAfterReset(); });
}

void cSimDevice::ReturnAfterReset() {
    if (m_usb != eUsbState::Absent || !m_returnAfterDeparture) return;
    m_returnAfterDeparture = false;
    CloseEverything();
    m_deviceOpen = false;
    m_unprotected.fill(false);
    m_reflash = sReflashState{};
    m_boards[0].status = BOARDSTATUS_BOOTLOADER;
    m_slp = std::make_unique<kx::slp_line_discipline>(*m_sink);
    m_slpOutOfSyncSeen = 0;
    m_usb = eUsbState::Present;
    Note("back on the bus in bootloader mode");
}

void cSimDevice::Unplug() {
    if (m_usb == eUsbState::Absent && !m_returnAfterDeparture) return;
    m_returnAfterDeparture = false;
    if (m_usb == eUsbState::Absent) {
        Note("unplugged while away");
        return;
    }
    Note("unplugged");
    Depart();
}

void cSimDevice::Replug() {
    if (m_usb != eUsbState::Absent) return;
    m_returnAfterDeparture = false;
    // Power-on: channels, pins and volatile state are gone; non-volatile data stays.
    CloseEverything();
    m_deviceOpen = false;
    m_unprotected.fill(false);
    m_reflash = sReflashState{};
    // The main board starts as the scenario has it, in its bootloader when
    // that has no valid firmware to start.
    sSimBoardSlot& main = m_boards[0];
    main.status = main.firmware.valid && m_config.boards[0].status == BOARDSTATUS_FIRMWARE
                      ? static_cast<std::uint8_t>(BOARDSTATUS_FIRMWARE)
                      : static_cast<std::uint8_t>(BOARDSTATUS_BOOTLOADER);
    m_slp = std::make_unique<kx::slp_line_discipline>(*m_sink);
    m_slpOutOfSyncSeen = 0;
    m_usb = eUsbState::Present;
    Note("plugged in");
}

// ---- Faults and control ----------------------------------------------------

const sReflashRecord* cSimDevice::LastReflash(std::size_t boardIndex, std::uint16_t kind) const {
    for (auto it = m_reflashLog.rbegin(); it != m_reflashLog.rend(); ++it) {
        const auto header = ReadImageHeader(cByteSpan(it->header.data(), it->header.size()));
        if (it->boardIndex == boardIndex && header && header->kind == kind) return &*it;
    }
    if (m_reflash.record.boardIndex == boardIndex && m_reflash.kind == kind && !m_reflash.record.header.empty())
        return &m_reflash.record;
    return nullptr;
}

void cSimDevice::AddFault(const sFaultRule& rule) { m_rules.push_back(sRuleState{rule, 0, 0}); }

void cSimDevice::ClearFaults() {
    m_rules.clear();
    m_writeFaults = sWriteFaults{};
    m_dropAfterFrames.reset();
    m_splitOutput = 0;
}

void cSimDevice::ReleaseWithheld() {
    std::vector<cWireFrame> held;
    held.swap(m_withheld);
    if (!held.empty()) Note("releasing " + std::to_string(held.size()) + " withheld answers");
    for (const cWireFrame& f : held) SendToHost(f);
}

void cSimDevice::DropLinkAfterFrames(std::uint32_t frames) {
    if (frames == 0) {
        Note("fault: link dropped");
        Unplug();
        return;
    }
    m_dropAfterFrames = frames;
}

void cSimDevice::SetVehiclePower(bool on) {
    if (m_vehiclePower == on) return;
    m_vehiclePower = on;
    Note(on ? "vehicle power on" : "vehicle power off");
}

void cSimDevice::SetDeviceValue(std::uint32_t id, std::uint32_t value) {
    m_config.values[id] = value;
    Note("value " + std::to_string(id) + " = " + std::to_string(value));
}

void cSimDevice::SetBoard(std::size_t index, const sSimBoardSlot& board) {
    if (index >= m_boards.size()) return;
    m_boards[index] = board;
    Note("board " + std::to_string(index + 1) + " changed");
}

void cSimDevice::QueueFullAt(std::uint16_t position) { m_writeFaults.queueFullAt = position; }
void cSimDevice::FailMessageAt(std::uint16_t position, std::uint32_t code) {
    m_writeFaults.failAt = std::make_pair(position, code);
}
void cSimDevice::SkipConfirmationAt(std::uint16_t position) { m_writeFaults.skipConfirmationAt = position; }
void cSimDevice::SwapConfirmationsAt(std::uint16_t position) { m_writeFaults.swapConfirmationsAt = position; }

void cSimDevice::InjectBytes(const std::vector<std::uint8_t>& bytes) {
    if (m_usb != eUsbState::Present || !m_hostOpen || bytes.empty()) return;
    Note("injected " + std::to_string(bytes.size()) + " raw bytes");
    if (m_splitOutput == 0) {
        m_output.push_back(bytes);
        return;
    }
    for (std::size_t at = 0; at < bytes.size(); at += m_splitOutput)
        m_output.emplace_back(bytes.begin() + static_cast<long>(at),
                              bytes.begin() + static_cast<long>(std::min(bytes.size(), at + m_splitOutput)));
}

void cSimDevice::InjectGarbage(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t x = 0x9E3779B9u ^ static_cast<std::uint32_t>(Now());
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    InjectBytes(bytes);
}

void cSimDevice::InjectFrame(const cWireFrame& frame) { SendToHost(frame); }

void cSimDevice::InjectIndication(cVexaAddress source, std::uint32_t code, std::uint32_t word) {
    SendToHost(MakeIndicationWithWord(source, 0, 0, code, Timestamp(), word));
}

bool cSimDevice::InjectInbound(cVexaAddress endpoint, const std::vector<std::uint8_t>& data, std::uint32_t status,
                               std::optional<std::uint16_t> declaredCount) {
    cSimChannel* channel = m_channels.Find(endpoint);
    if (!channel) return false;
    sRxRecord record;
    record.status = status;
    record.timestamp = Timestamp();
    record.busByteCount = static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), 0xFFFF));
    record.data = cByteSpan(data.data(), std::min<std::size_t>(data.size(), kMaxPayloadSize - 12));
    cWireFrame frame = MakeUnsolicited(endpoint, 0, 0, record);
    if (declaredCount) {
        frame.Bytes()[22] = static_cast<std::uint8_t>(*declaredCount);
        frame.Bytes()[23] = static_cast<std::uint8_t>(*declaredCount >> 8);
    }
    channel->QueueInbound(endpoint, frame);
    return true;
}

bool cSimDevice::InjectBusFrame(const std::string& bus, const std::vector<std::uint8_t>& data, std::uint32_t status) {
    cBus* target = m_buses.Named(bus);
    if (!target) return false;
    sBusFrame f;
    f.data = data;
    f.flags = status;
    f.micros = Now();
    target->Transmit(f, nullptr);
    return true;
}

}  // namespace kxsim
