// The dispatcher: frames recovered from the host's bytes, the fault rules
// that act on them, and routing by board and resource.
#include "device/cSimDevice.h"

#include <algorithm>
#include <functional>

#include "device/status_response.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;

namespace {

// Clearing the lowest set bit must leave nothing: 0x04 & 0x03 is 0, so it passes, while 0x06 &
// 0x05 is 0x04 and fails. Zero is ruled out first because it would pass that test.
bool SingleBit(std::uint8_t b) { return b != 0 && (b & (b - 1)) == 0; }

// Shifts until 1 is left, so 0x04 gives 2. The argument must not be zero, or the loop has no end;
// Dispatch checks SingleBit before it comes here.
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
    } else if (fault && m_usb == eUsbState::Present) {
        // Answered later: the rule waits for that answer. A host that never
        // sees it leaves at most a few behind.
        if (m_deferredFaults.size() >= 64) m_deferredFaults.erase(m_deferredFaults.begin());
        m_deferredFaults.push_back({h.dest, static_cast<std::uint16_t>(h.command | kResponseBit), h.majTid, *fault});
    }
    if (m_afterResponse) {
        std::function<void()> after = std::move(m_afterResponse);
        m_afterResponse = nullptr;
        after();
    }
}

// The first rule that matches and still has uses left wins. A rule that is skipping or used up
// lets later rules have the frame.
std::optional<sFaultRule> cSimDevice::TakeFault(const sFrameHeader& h, const cByteReader& p) {
    for (sRuleState& s : m_rules) {
        const sFaultRule& r = s.rule;
        if (r.command != h.command) continue;
        // The argument is compared with the first four payload bytes; a shorter payload cannot
        // match such a rule.
        if (r.argument && (!p.Has(0, 4) || p.U32(0) != *r.argument)) continue;
        if (r.dest && *r.dest != h.dest) continue;
        // With skip 2 and count 1, the first two matches pass, the third is hit and later ones
        // pass again. A negative count has no limit.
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
        case eFaultAction::Garbage:
            InjectGarbage(fault->length);
            SendToHost(response);
            return;
        case eFaultAction::Answer:
        case eFaultAction::DropLink:
            SendToHost(response);
            return;
    }
}

// Routes by board bit first, then by resource. Resource 0 is the board itself and is handled
// before the bootloader check, since MainBoard applies its own list of commands for that mode.
std::optional<cWireFrame> cSimDevice::Dispatch(const sFrameHeader& h, const cByteReader& p) {
    const std::uint8_t bit = h.dest.Board();
    if (!SingleBit(bit)) return StatusResponse(h, eNotSupported, "no such board");
    const std::size_t index = BitIndex(bit);
    const sSimBoardSlot& board = m_boards[index];
    if (board.type == BOARDTYPE_NONE) return StatusResponse(h, eNotSupported, "no board at this address");
    const std::uint8_t resource = h.dest.Resource();
    if (resource == 0) return index == 0 ? MainBoard(h, p) : OtherBoard(h, p);
    if (InBootloader()) return StatusResponse(h, eNotSupported, "not available in bootloader mode");
    switch (ResourceFamily(board.type, resource)) {
        case eFamily::None:
            return StatusResponse(h, eNotSupported, "no such resource on this board");
        case eFamily::Ground:
        case eFamily::Voltage:
            return PinResource(h, p, board.type, resource);
        default:
            return m_channels.Handle(h, p, board.type);
    }
}


std::optional<cWireFrame> cSimDevice::OtherBoard(const sFrameHeader& h, const cByteReader& p) {
    if (h.command == cGetString) return GetString(h, p, BitIndex(h.dest.Board()));
    return StatusResponse(h, eNotSupported, "the main board answers this command");
}

}  // namespace kxsim
