// Faults committed on demand and injected traffic: the control surface of
// tests, scenarios and kxsim's control input.
#include "device/cSimDevice.h"

#include <algorithm>

#include "link/slp_packet.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;

// Rules are tried in the order they were added, each with its own counters starting at zero.
void cSimDevice::AddFault(const sFaultRule& rule) { m_rules.push_back(sRuleState{rule, 0, 0}); }

void cSimDevice::ClearFaults() {
    m_rules.clear();
    m_deferredFaults.clear();
    m_writeFaults = sWriteFaults{};
    m_dropAfterFrames.reset();
    m_splitOutput = 0;
}

// Sends in the order the answers were made and past the fault rules. The list is swapped out
// first, so a second call does not send them again.
void cSimDevice::ReleaseWithheld() {
    std::vector<cWireFrame> held;
    held.swap(m_withheld);
    if (!held.empty()) Note("releasing " + std::to_string(held.size()) + " withheld answers");
    for (const cWireFrame& f : held) SendToHost(f);
}

// Zero drops the link at once; otherwise OnFrame counts down. A new call replaces a countdown
// already running.
void cSimDevice::DropLinkAfterFrames(std::uint32_t frames) {
    if (frames == 0) {
        Note("fault: link dropped");
        Unplug();
        return;
    }
    m_dropAfterFrames = frames;
}

// Without power cOpenDevice is refused and several voltages read 0. A device already open is not
// closed here.
void cSimDevice::SetVehiclePower(bool on) {
    if (m_vehiclePower == on) return;
    m_vehiclePower = on;
    Note(on ? "vehicle power on" : "vehicle power off");
}

// GetValue looks this up on each request, but only for parameters it takes from the configuration;
// versions, the timestamp and the programming voltage come from live state.
void cSimDevice::SetDeviceValue(std::uint32_t id, std::uint32_t value) {
    m_config.values[id] = value;
    Note("value " + std::to_string(id) + " = " + std::to_string(value));
}

// The index starts at 0 while the note counts from 1. An index out of range is ignored.
void cSimDevice::SetBoard(std::size_t index, const sSimBoardSlot& board) {
    if (index >= m_boards.size()) return;
    m_boards[index] = board;
    Note("board " + std::to_string(index + 1) + " changed");
}

// One position is held for each kind of write fault, so a new call replaces the last. ClearFaults
// resets them together.
void cSimDevice::QueueFullAt(std::uint16_t position, bool force) {
    m_writeFaults.queueFullAt = position;
    m_writeFaults.forceQueueFull = force;
}
void cSimDevice::FailMessageAt(std::uint16_t position, std::uint32_t code) {
    m_writeFaults.failAt = std::make_pair(position, code);
}
void cSimDevice::SkipConfirmationAt(std::uint16_t position) { m_writeFaults.skipConfirmationAt = position; }
void cSimDevice::SwapConfirmationsAt(std::uint16_t position) { m_writeFaults.swapConfirmationsAt = position; }

// Puts bytes in the output queue as they are, with no framing. They are discarded unless the
// device is present and the host holds it open.
void cSimDevice::InjectBytes(const std::vector<std::uint8_t>& bytes) {
    if (m_usb != eUsbState::Present || !m_hostOpen || bytes.empty()) return;
    Note("injected " + std::to_string(bytes.size()) + " raw bytes");
    if (m_splitOutput == 0) {
        m_output.push_back(bytes);
        return;
    }
    // Ten bytes with a split of 4 become chunks of 4, 4 and 2; the min keeps the last one inside
    // the vector.
    for (std::size_t at = 0; at < bytes.size(); at += m_splitOutput)
        m_output.emplace_back(bytes.begin() + static_cast<long>(at),
                              bytes.begin() + static_cast<long>(std::min(bytes.size(), at + m_splitOutput)));
}

void cSimDevice::InjectGarbage(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t x = 0x9E3779B9u ^ static_cast<std::uint32_t>(Now());
    for (std::size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<std::uint8_t>(x);
        // Junk for the host to skip, never four bytes it would take for a
        // header: the stream has no checksum, so a header found in the junk
        // would take the packets behind it for its frame.
        if (i >= 3 && kx::slp_header_valid(static_cast<std::uint16_t>(bytes[i - 3] | bytes[i - 2] << 8),
                                           static_cast<std::uint16_t>(bytes[i - 1] | bytes[i] << 8)))
            bytes[i] ^= 0x80;
    }
    InjectBytes(bytes);
}

// Skips Deliver, so fault rules do not touch injected frames.
void cSimDevice::InjectFrame(const cWireFrame& frame) { SendToHost(frame); }

void cSimDevice::InjectIndication(cVexaAddress source, std::uint32_t code, std::uint32_t word) {
    SendToHost(MakeIndicationWithWord(source, 0, 0, code, Timestamp(), word));
}

bool cSimDevice::InjectInbound(cVexaAddress endpoint, const std::vector<std::uint8_t>& data, std::uint32_t status,
                               std::optional<std::uint16_t> declaredCount, std::optional<std::uint16_t> busCount) {
    cSimChannel* channel = m_channels.Find(endpoint);
    if (!channel) return false;
    sRxRecord record;
    record.status = status;
    record.timestamp = Timestamp();
    record.busByteCount = busCount ? *busCount : static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), 0xFFFF));
    record.data = cByteSpan(data.data(), std::min<std::size_t>(data.size(), kMaxPayloadSize - 12));
    cWireFrame frame = MakeUnsolicited(endpoint, 0, 0, record);
    if (declaredCount) {
        frame.Bytes()[22] = static_cast<std::uint8_t>(*declaredCount);
        frame.Bytes()[23] = static_cast<std::uint8_t>(*declaredCount >> 8);
    }
    channel->QueueInbound(endpoint, frame);
    return true;
}

// Stops at the first frame the bus refuses, leaving earlier ones injected. A count of 0 on a known
// bus returns true and injects nothing.
bool cSimDevice::InjectBusFrame(const std::string& bus, const std::vector<std::uint8_t>& data, std::uint32_t status,
                                std::uint32_t count) {
    cBus* target = m_buses.Named(bus);
    if (!target) return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!target->Inject(data, status)) return false;
    return true;
}

}  // namespace kxsim
