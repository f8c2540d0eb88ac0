#include "ecu/isotp_adapter.h"

#include <algorithm>

#include "bus/isotp_frames.h"

namespace kxsim {

using namespace isotp;

// Bus, scheduler and service are held by reference, so they must outlive the adapter; the
// destructor still uses the first two.
cIsoTpAdapter::cIsoTpAdapter(cCanBus& bus, cScheduler& scheduler, sIsoTpSettings settings, iDiagnosticService& service)
    : m_bus(bus), m_scheduler(scheduler), m_settings(settings), m_service(service) {
    m_bus.Attach(this);
}

cIsoTpAdapter::~cIsoTpAdapter() {
    *m_alive = false;
    // Only these two timers have a kept id. Actions queued by Deliver or StartNext stay in the
    // scheduler and do nothing once m_alive is false.
    m_scheduler.Cancel(m_rx.timer);
    m_scheduler.Cancel(m_tx.timer);
    m_bus.Detach(this);
}

// Schedules f, guarded by a weak pointer so that an action outliving the adapter never touches it.
// The wrapper is mutable because Deliver's action moves its bytes out when it runs.
template <class F>
cScheduler::tId cIsoTpAdapter::Later(std::uint64_t at, F f) {
    std::weak_ptr<bool> alive = m_alive;
    return m_scheduler.At(at, [alive, f]() mutable {
        if (auto a = alive.lock(); a && *a) f();
    });
}

std::uint64_t cIsoTpAdapter::Now() const { return m_scheduler.Current().value_or(m_now); }

void cIsoTpAdapter::OnCanFrame(const sCanFrame& frame, std::uint64_t micros) {
    m_now = micros;
    const sIsoTpAddressing& a = m_settings.addressing;
    if (frame.extended != a.extended) return;
    const bool functional = frame.id == a.functionalId;
    if (!functional && frame.id != a.requestId) return;
    const std::size_t skip = AddressBytes();
    // At least one PCI byte must follow the optional address byte, since pci[0] is read below.
    if (frame.dlc < skip + 1) return;
    // Physical requests name this ECU; functional ones are for everyone.
    if (skip && !functional && frame.data[0] != *a.ownAddress) return;
    const std::uint8_t* pci = frame.data.data() + skip;
    // From here n counts the PCI byte and what follows: 8 in a full frame, 7 when an address byte
    // comes first.
    const std::size_t n = frame.dlc - skip;
    switch (pci[0] >> 4) {
        case kSingle: OnSingle(pci, n, functional, micros); break;
        case kFirst:
            if (!functional) OnFirst(pci, n, micros);
            break;
        case kConsecutive:
            if (!functional) OnConsecutive(pci, n, micros);
            break;
        case kFlowControl:
            if (!functional) OnFlowControl(pci, n);
            break;
        default: break;  // no frame type of ours
    }
}

void cIsoTpAdapter::OnSingle(const std::uint8_t* pci, std::size_t n, bool functional, std::uint64_t micros) {
    const std::size_t length = pci[0] & 0x0F;
    // With n counting the PCI byte, n - 1 is the data present. The limit is 7 bytes, or 6 with an
    // address byte; longer or empty requests are dropped silently.
    if (length == 0 || length > n - 1 || length > 7 - AddressBytes()) return;
    // A new request ends a reception in progress.
    if (!functional) EndRx();
    // A functional request gets here without ending a segmented reception, which carries on around
    // it.
    Deliver(std::vector<std::uint8_t>(pci + 1, pci + 1 + length), functional, micros);
}

void cIsoTpAdapter::OnFirst(const std::uint8_t* pci, std::size_t n, std::uint64_t) {
    // A first frame fills its frame; its length is more than a single frame holds.
    if (n != 8 - AddressBytes()) return;
    // The low nibble is the high part of the length: 10 14 announces 20 bytes.
    std::size_t length = static_cast<std::size_t>(pci[0] & 0x0F) << 8 | pci[1];
    std::size_t header = 2;
    if (length == 0) {
        length = static_cast<std::size_t>(pci[2]) << 24 | static_cast<std::size_t>(pci[3]) << 16 |
                 static_cast<std::size_t>(pci[4]) << 8 | pci[5];
        header = 6;
        // The long form is accepted only for lengths the short form cannot hold. As kMaxReceive is
        // also 4095, each long form that passes is then refused with an overflow.
        if (length <= kMaxShortLength) return;
    }
    if (length <= 7 - AddressBytes()) return;
    // Done before the length limit and the fault are looked at, so a refused first frame also ends
    // the earlier reception.
    EndRx();
    if (length > kMaxReceive) {
        SendFlowControl(kOverflow);
        return;
    }
    sIsoTpFaults& f = m_settings.faults;
    if (f.noFlowControl != 0) {
        // A positive count runs down to 0 and the fault stops; a negative one is left alone and
        // never runs out. m_rx stays inactive, so consecutive frames that follow are ignored.
        if (f.noFlowControl > 0) --f.noFlowControl;
        return;  // the tester waits in vain
    }
    m_rx.active = true;
    m_rx.expected = length;
    m_rx.data.assign(pci + header, pci + n);
    m_rx.nextSn = 1;
    m_rx.inBlock = 0;
    SendFlowControl(kContinue);
    m_rx.timer = Later(Now() + m_settings.nCrMicros, [this] { EndRx(); });
}

void cIsoTpAdapter::OnConsecutive(const std::uint8_t* pci, std::size_t n, std::uint64_t micros) {
    if (!m_rx.active) return;
    // The rest of the message or one frame's worth, whichever is less, so padding is not taken as
    // data. For 10 bytes with normal addressing the first frame brings 6 and this takes 4 of the
    // next 7.
    const std::size_t chunk = std::min(m_rx.expected - m_rx.data.size(), 7 - AddressBytes());
    // A wrong sequence number or a frame short of its bytes ends the reception.
    if ((pci[0] & 0x0F) != m_rx.nextSn || n - 1 < chunk) {
        EndRx();
        return;
    }
    m_rx.data.insert(m_rx.data.end(), pci + 1, pci + 1 + chunk);
    m_rx.nextSn = static_cast<std::uint8_t>((m_rx.nextSn + 1) & 0x0F);
    m_scheduler.Cancel(m_rx.timer);
    if (m_rx.data.size() == m_rx.expected) {
        // Moved out first because EndRx clears the buffer; the reception is closed before the
        // service runs.
        std::vector<std::uint8_t> request = std::move(m_rx.data);
        EndRx();
        Deliver(std::move(request), false, micros);
        return;
    }
    // The last frame has already returned above, so a finished message gets no further flow
    // control.
    if (m_settings.blockSize != 0 && ++m_rx.inBlock == m_settings.blockSize) {
        m_rx.inBlock = 0;
        SendFlowControl(kContinue);
    }
    m_rx.timer = Later(Now() + m_settings.nCrMicros, [this] { EndRx(); });
}

// Also the timeout action. Expected length, sequence number and block count stay stale here;
// OnFirst sets them anew.
void cIsoTpAdapter::EndRx() {
    m_scheduler.Cancel(m_rx.timer);
    m_rx.active = false;
    m_rx.data.clear();
}

// The service runs at once and only its answers wait. Delays add up: with a response delay of 1000
// us and answers delayed by 0 and 50000 us, they fall due 1000 and 51000 us after the request. An
// empty answer sends nothing, but its delay still shifts the later ones.
void cIsoTpAdapter::Deliver(std::vector<std::uint8_t> request, bool functional, std::uint64_t micros) {
    std::uint64_t at = micros + m_settings.responseDelayMicros;
    for (sAnswer& answer : m_service.Answer(request, functional, micros)) {
        at += answer.delayMicros;
        if (answer.bytes.empty()) continue;
        Later(at, [this, bytes = std::move(answer.bytes)]() mutable {
            m_outbox.push_back(std::move(bytes));
            StartNext();
        });
    }
}

void cIsoTpAdapter::OnFlowControl(const std::uint8_t* pci, std::size_t n) {
    // Flow control counts only while one is awaited, and it needs its status, block size and STmin
    // bytes.
    if (!m_tx.active || !m_tx.waitingFc || n < 3) return;
    switch (pci[0] & 0x0F) {
        case kContinue:
            m_scheduler.Cancel(m_tx.timer);
            m_tx.waitingFc = false;
            m_tx.blockLeft = pci[1];
            m_tx.stMicros = StMinMicros(pci[2]);
            // Kept in m_tx.timer so that EndTx can cancel the frame before it goes out.
            m_tx.timer = Later(Now(), [this] { SendConsecutive(); });
            break;
        case kWait: WaitForFlowControl(); break;
        default: EndTx(); break;  // overflow, or no status of ours: the transmission ends
    }
}

// May be called at any time: it does nothing while a segmented answer is under way, and EndTx
// calls it again afterwards.
void cIsoTpAdapter::StartNext() {
    if (m_tx.active || m_outbox.empty()) return;
    std::vector<std::uint8_t> message = std::move(m_outbox.front());
    m_outbox.pop_front();
    const std::size_t room = 7 - AddressBytes();
    if (message.size() <= room) {
        std::vector<std::uint8_t> sf{static_cast<std::uint8_t>(message.size())};
        sf.insert(sf.end(), message.begin(), message.end());
        Send(sf);
        // A single frame never makes m_tx active, so the next answer has to be started from here.
        Later(Now(), [this] { StartNext(); });
        return;
    }
    std::vector<std::uint8_t> ff;
    if (message.size() <= kMaxShortLength) {
        ff = {static_cast<std::uint8_t>(0x10 | message.size() >> 8), static_cast<std::uint8_t>(message.size())};
    } else {
        const auto n = static_cast<std::uint32_t>(message.size());
        ff = {0x10, 0x00, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    }
    // What the header leaves free: 6 bytes after the short header, 2 after the long one, each one
    // less with an address byte.
    const std::size_t first = room + 1 - ff.size();
    ff.insert(ff.end(), message.begin(), message.begin() + static_cast<std::ptrdiff_t>(first));
    sIsoTpFaults& f = m_settings.faults;
    m_tx = sTx{};
    m_tx.active = true;
    m_tx.data = std::move(message);
    m_tx.sent = first;
    // Decided once per segmented answer. The count is spent here, even if the answer proves too
    // short to reach the chosen frame.
    m_tx.faulty = f.count != 0 && (f.dropCf != 0 || f.wrongSnCf != 0);
    if (m_tx.faulty && f.count > 0) --f.count;
    Send(ff);
    WaitForFlowControl();
}

void cIsoTpAdapter::WaitForFlowControl() {
    m_scheduler.Cancel(m_tx.timer);
    m_tx.waitingFc = true;
    m_tx.timer = Later(Now() + m_settings.nBsMicros, [this] { EndTx(); });
}

void cIsoTpAdapter::SendConsecutive() {
    if (!m_tx.active || m_tx.waitingFc) return;
    // Counts from 1, so a fault setting of 0 never matches.
    ++m_tx.cfIndex;
    const sIsoTpFaults& f = m_settings.faults;
    if (m_tx.faulty && m_tx.cfIndex == f.dropCf) {
        EndTx();  // the rest of the answer never comes
        return;
    }
    std::uint8_t sn = m_tx.nextSn;
    // Only the sent number is wrong; nextSn goes on correctly. If frame 3 is chosen it carries 4,
    // and so does frame 4.
    if (m_tx.faulty && m_tx.cfIndex == f.wrongSnCf) sn = static_cast<std::uint8_t>((sn + 1) & 0x0F);
    m_tx.nextSn = static_cast<std::uint8_t>((m_tx.nextSn + 1) & 0x0F);
    const std::size_t chunk = std::min(m_tx.data.size() - m_tx.sent, 7 - AddressBytes());
    std::vector<std::uint8_t> cf{static_cast<std::uint8_t>(kConsecutive << 4 | sn)};
    const auto from = m_tx.data.begin() + static_cast<std::ptrdiff_t>(m_tx.sent);
    cf.insert(cf.end(), from, from + static_cast<std::ptrdiff_t>(chunk));
    m_tx.sent += chunk;
    const bool last = m_tx.sent == m_tx.data.size();
    // The order of the tests matters: the last frame never waits for flow control, and a blockLeft
    // of 0 (no limit) is not decremented.
    const bool blockEnds = !last && m_tx.blockLeft != 0 && --m_tx.blockLeft == 0;
    // The next step waits for the bus to report the result, and a failed frame ends the whole
    // answer. The transmission may have ended in the meantime, hence the check of active.
    Send(cf, [this, last, blockEnds](eCanResult result) {
        if (!m_tx.active) return;
        if (result != eCanResult::Sent || last) {
            EndTx();
        } else if (blockEnds) {
            WaitForFlowControl();
        } else {
            m_tx.timer = Later(Now() + m_tx.stMicros, [this] { SendConsecutive(); });
        }
    });
}

// The unsent rest is discarded without word to the service, and the next queued answer gets its
// turn.
void cIsoTpAdapter::EndTx() {
    m_scheduler.Cancel(m_tx.timer);
    m_tx = sTx{};
    Later(Now(), [this] { StartNext(); });
}

void cIsoTpAdapter::SendFlowControl(std::uint8_t status) {
    Send({static_cast<std::uint8_t>(kFlowControl << 4 | status), m_settings.blockSize, m_settings.stMin});
}

// Callers keep PCI and data within 8 bytes, or 7 with an address byte. The pad fills the frame
// first and the content overwrites it; without padding a 3-byte single frame has a dlc of 4
// instead of 8.
void cIsoTpAdapter::Send(const std::vector<std::uint8_t>& pciAndData, cCanBus::tDone done) {
    const sIsoTpAddressing& a = m_settings.addressing;
    sCanFrame out;
    out.id = a.responseId;
    out.extended = a.extended;
    out.data.fill(m_settings.pad);
    std::size_t at = 0;
    if (a.ownAddress) out.data[at++] = a.testerAddress;
    for (std::uint8_t b : pciAndData) out.data[at++] = b;
    out.dlc = static_cast<std::uint8_t>(m_settings.padFrames ? 8 : at);
    m_bus.Transmit(this, out, std::move(done));
}

}  // namespace kxsim
