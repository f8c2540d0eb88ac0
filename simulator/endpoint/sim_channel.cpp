#include "endpoint/sim_channel.h"

#include <algorithm>
#include <utility>

#include "device/status_response.h"
#include "session/device_values.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;

namespace {

constexpr std::uint32_t kCan29BitFlag = 0x100;  // receive status of a 29-bit frame
constexpr std::size_t kMaxFilters = 32;  // per filter table
constexpr std::size_t kMaxFlowControl = 64;
constexpr std::size_t kMaxPeriodic = 16;
constexpr std::size_t kMaxRepeat = 8;
constexpr std::size_t kMaxProtected = 10;
constexpr std::size_t kMaxPeriodicData = 12;

// A filter entry carries its table number because one type serves both the pass and the block
// table; for the other entries the type alone decides it.
std::uint32_t TableOf(const sTableAddFilter& x) { return x.table; }
std::uint32_t TableOf(const sTableAddFlowControl&) { return eTableFlowControl; }
std::uint32_t TableOf(const sTableAddPeriodic&) { return eTablePeriodic; }
std::uint32_t TableOf(const sTableAddRepeat&) { return eTableRepeat; }
std::uint32_t TableOf(const sTableAddProtected&) { return eTableProtectedAddress; }

std::vector<std::uint8_t> Copy(cByteSpan s) { return s.ToVector(); }

// Fills the four digits from the right, lowest nibble first: 0x1a2b puts 'b' at index 3 and '1' at
// index 0. Small values keep their leading zeros, so 5 gives "0005".
std::string Hex16(std::uint16_t v) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "0000";
    for (int i = 3; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kDigits[v & 15];
    return out;
}

std::string Tag(std::uint16_t maj, std::uint16_t min) { return Hex16(maj) + ":" + Hex16(min); }

}  // namespace

// The mask's length sets how many bytes are compared. Data shorter than the mask fails, longer
// data is judged by its start, and an empty mask matches everything. Mask F0 with pattern 12
// accepts 1F, since both reduce to 10, and rejects 2F.
bool MaskMatches(const std::vector<std::uint8_t>& mask, const std::vector<std::uint8_t>& pattern,
                 const std::vector<std::uint8_t>& data) {
    if (data.size() < mask.size()) return false;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // A pattern shorter than the mask counts as if filled up with zeros, which also keeps the
        // index inside the vector.
        const std::uint8_t p = i < pattern.size() ? pattern[i] : 0;
        if ((data[i] & mask[i]) != (p & mask[i])) return false;
    }
    return true;
}

// A matching block filter wins wherever it stands in the list, so the loop cannot stop at the
// first matching pass filter. With no filters, or none for this identifier length, nothing passes.
bool PassesFilters(const sEndpointState& endpoint, const std::vector<std::uint8_t>& data, bool ext29) {
    bool passed = false;
    for (const sFilterEntry& f : endpoint.filters) {
        if (f.ext29 != ext29 || !MaskMatches(f.mask, f.pattern, data)) continue;
        if (f.table == eTableBlockFilter) return false;
        passed = true;
    }
    return passed;
}

// The engine is made while m_endpoints is still empty and the members declared after m_engine are
// not yet constructed, so an engine's constructor can keep the host reference but has no endpoints
// to work with. The body needs the engine for the default parameters. The opened endpoint must be
// pushed first, because Address() reads front().
cSimChannel::cSimChannel(iEndpointHost& device, cBusSet& buses, cPinMap& pins, cVexaAddress address,
                         eFamily family, std::uint32_t connectFlags, std::uint32_t baudRate,
                         std::optional<cVexaAddress> partner)
    : m_device(device), m_buses(buses), m_pins(pins), m_engine(MakeEngine(family, *this)) {
    sEndpointState main;
    main.address = address;
    main.family = family;
    main.connectFlags = connectFlags;
    main.baudRate = baudRate;
    main.params = m_engine->DefaultParams(family, baudRate);
    m_endpoints.push_back(std::move(main));
    if (partner) {
        sEndpointState can;
        can.address = *partner;
        can.family = eFamily::Can;
        can.connectFlags = connectFlags;
        can.baudRate = baudRate;
        can.params = m_engine->DefaultParams(eFamily::Can, baudRate);
        m_endpoints.push_back(std::move(can));
    }
}

// The timers' callbacks hold this channel's pointer, so they are cancelled before anything is torn
// down. The engine goes next, while the endpoints and the queue still exist, and the pins are
// released last, under the same owner value that SetPin claims them with.
cSimChannel::~cSimChannel() {
    cScheduler& s = m_device.Scheduler();
    s.Cancel(m_flushTimer);
    s.Cancel(m_faultTimer);
    for (sEndpointState& e : m_endpoints) {
        for (const auto& p : e.periodic) s.Cancel(p.timer);
        for (const auto& r : e.repeat) s.Cancel(r.timer);
    }
    m_engine.reset();  // leaves the bus; reports nothing more
    m_pins.Release(Address().Value());
}

sEndpointState* cSimChannel::Endpoint(cVexaAddress address) {
    for (sEndpointState& e : m_endpoints)
        if (e.address == address) return &e;
    return nullptr;
}

const sEndpointState* cSimChannel::Endpoint(cVexaAddress address) const {
    for (const sEndpointState& e : m_endpoints)
        if (e.address == address) return &e;
    return nullptr;
}

// Updates the flags and the rate of an endpoint that already exists and leaves its tables, its
// other parameters and its received records as they are. The rate is held twice, in baudRate and
// as a parameter, and both must change together. An unknown address is ignored.
void cSimChannel::ReopenPartner(cVexaAddress address, std::uint32_t connectFlags, std::uint32_t baudRate) {
    if (sEndpointState* e = Endpoint(address)) {
        e->connectFlags = connectFlags;
        e->baudRate = baudRate;
        e->params[eValueDataRate] = baudRate;
    }
}

void cSimChannel::Note(const std::string& text) { m_device.Note(text); }

std::optional<cWireFrame> cSimChannel::Handle(const sFrameHeader& h, const cByteReader& p) {
    sEndpointState* e = Endpoint(h.dest);
    if (!e) return StatusResponse(h, eInvalidChannelId, "no such endpoint");
    switch (h.command) {
        case cSetValue: return SetValue(h, *e, p);
        case cGetValue: return GetValue(h, *e, p);
        // Pins belong to the channel and not to one endpoint, so the endpoint found above is not
        // passed on; a request to either address switches the same pair.
        case cSetPin: return SetPin(h, p);
        case cTableAddEntry: return AddEntry(h, *e, p);
        case cTableRemoveEntry: return RemoveEntry(h, *e, p);
        case cTableClear: return ClearTable(h, *e, p);
        case cIoctl: return Ioctl(h, *e, p);
        case cOutboundData: return Outbound(h, *e, p);
        default: return StatusResponse(h, eNotSupported, "not a channel command");
    }
}

std::optional<cWireFrame> cSimChannel::SetValue(const sFrameHeader& h, sEndpointState& e, const cByteReader& p) {
    const auto r = sSetValue::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "set value: payload too short");
    // The defaults filled in by the constructor decide which parameters exist. Using find instead
    // of operator[] keeps a request for an unknown one from creating it.
    auto it = e.params.find(r->parameter);
    if (it == e.params.end()) return StatusResponse(h, eNotSupported, "parameter not held by this endpoint");
    it->second = r->value;
    return StatusResponse(h, eSuccess);
}

std::optional<cWireFrame> cSimChannel::GetValue(const sFrameHeader& h, sEndpointState& e, const cByteReader& p) {
    const auto r = sGetValue::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "get value: payload too short");
    auto it = e.params.find(r->parameter);
    // An unknown parameter is still answered in the get-value form, with value 0; a payload too
    // short to read gets a plain status response.
    if (it == e.params.end()) return MakeResponse(h, sGetValueResp{eNotSupported, 0});
    return MakeResponse(h, sGetValueResp{eSuccess, it->second});
}

std::optional<cWireFrame> cSimChannel::SetPin(const sFrameHeader& h, const cByteReader& p) {
    const auto r = sSetPin::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "set pin: payload too short");
    // The caller checked the board's resource rows: the pins exist there.
    const std::uint16_t owner = Address().Value();
    // A disconnect goes to the pin map whichever pair it names, but the engine leaves the bus only
    // when that pair is the one this channel is attached to. Zero in both members means no pins
    // are switched.
    if (r->connect == sSetPin::kDisconnect) {
        m_pins.Disconnect(owner, r->pinA, r->pinB);
        if (r->pinA == m_pinA && r->pinB == m_pinB) {
            m_engine->Detach();
            m_pinA = m_pinB = 0;
        }
        return StatusResponse(h, eSuccess);
    }
    // A channel holds one pair at a time. After connecting 6 and 14, a request for 3 and 11 is
    // refused here until the first pair is disconnected, while 6 and 14 again goes on to the pin
    // map.
    if ((m_pinA != 0 || m_pinB != 0) && (m_pinA != r->pinA || m_pinB != r->pinB))
        return StatusResponse(h, ePinConflict, "channel already switched to other pins");
    // The pins are claimed before the members change and the engine attaches, so a refusal leaves
    // the channel as it was.
    if (!m_pins.Connect(owner, r->pinA, r->pinB)) return StatusResponse(h, ePinConflict, "pin in use");
    m_pinA = r->pinA;
    m_pinB = r->pinB;
    m_engine->Attach(m_buses, m_pinA, m_pinB);
    return StatusResponse(h, eSuccess);
}

std::optional<cWireFrame> cSimChannel::AddEntry(const sFrameHeader& h, sEndpointState& e, const cByteReader& p) {
    const auto entry = ReadTableAddEntry(p);
    if (!entry) {
        if (p.Has(0, 4) && p.U32(0) != eTablePassFilter && p.U32(0) != eTableBlockFilter &&
            p.U32(0) != eTableFlowControl && p.U32(0) != eTablePeriodic && p.U32(0) != eTableRepeat &&
            p.U32(0) != eTableProtectedAddress)
            return MakeResponse(h, sTableAddEntryResp{eInvalidId, 0});
        return MakeResponse(h, sTableAddEntryResp{eInvalidMsgLength, 0});
    }
    auto refuse = [&](std::uint32_t code) { return MakeResponse(h, sTableAddEntryResp{code, 0}); };
    const std::uint32_t table = std::visit([](const auto& x) -> std::uint32_t { return TableOf(x); }, *entry);
    if (!m_engine->AcceptsTable(e, table)) return refuse(eNotSupported);
    if (const auto* f = std::get_if<sTableAddFilter>(&*entry)) {
        const std::uint8_t wantKind = f->table == eTablePassFilter ? kFilterKindPass : kFilterKindBlock;
        if (f->declaredPatternSize != f->pattern.size()) return refuse(eInvalidMsgLength);
        if (f->filterKind != wantKind || f->mask.size() != f->pattern.size()) return refuse(eInvalidEntry);
        const auto count = std::count_if(e.filters.begin(), e.filters.end(),
                                         [&](const sFilterEntry& x) { return x.table == f->table; });
        if (static_cast<std::size_t>(count) >= kMaxFilters) return refuse(eExceededLimit);
        sFilterEntry x;
        x.handle = m_device.NewHandle();
        x.table = f->table;
        x.ext29 = (f->flags & sTableAddFilter::kFlagsMask) != 0;
        x.mask = Copy(f->mask);
        x.pattern = Copy(f->pattern);
        e.filters.push_back(x);
        return MakeResponse(h, sTableAddEntryResp{eSuccess, x.handle});
    }
    if (const auto* fc = std::get_if<sTableAddFlowControl>(&*entry)) {
        if (e.flowControl.size() >= kMaxFlowControl) return refuse(eExceededLimit);
        // Identifiers of another width or addressing are other identifiers.
        constexpr std::uint32_t kIdKind = 0x180;  // TxFlags: 29-bit, extended addressing
        for (const auto& x : e.flowControl)
            if ((x.txFlags & kIdKind) == (fc->txFlags & kIdKind) &&
                (x.pattern == fc->pattern || x.flowControl == fc->flowControl))
                return refuse(eNotUnique);
        sFlowControlEntry x;
        x.handle = m_device.NewHandle();
        x.txFlags = fc->txFlags;
        x.maskByte = fc->maskByte;
        x.pattern = fc->pattern;
        x.flowControl = fc->flowControl;
        e.flowControl.push_back(x);
        Note("flow-control filter " + std::to_string(x.handle) + ": mask byte " + Hex16(x.maskByte).substr(2) +
             " (identifiers are matched whole)");
        return MakeResponse(h, sTableAddEntryResp{eSuccess, x.handle});
    }
    if (const auto* pe = std::get_if<sTableAddPeriodic>(&*entry)) {
        if (pe->declaredDataSize != pe->data.size()) return refuse(eInvalidMsgLength);
        const std::vector<std::uint8_t> data = Copy(pe->data);
        // A J1939 periodic message carries its destination byte besides the frame.
        const std::size_t most = kMaxPeriodicData + (e.family == eFamily::J1939 ? 1 : 0);
        if (m_engine->CheckOutbound(e, pe->txFlags, data) != eSuccess || data.size() > most) return refuse(eInvalidMsg);
        if (pe->interval < 5 || pe->interval > 65535) return refuse(eInvalidTimeInterval);
        if (e.periodic.size() >= kMaxPeriodic) return refuse(eExceededLimit);
        sPeriodicEntry x;
        x.handle = m_device.NewHandle();
        x.intervalMs = pe->interval;
        x.txFlags = pe->txFlags;
        x.data = data;
        const cVexaAddress at = e.address;
        const std::uint32_t handle = x.handle;
        x.timer = m_device.Scheduler().At(m_device.Now() + std::uint64_t{x.intervalMs} * 1000,
                                          [this, at, handle] { SendPeriodic(at, handle); });
        e.periodic.push_back(x);
        return MakeResponse(h, sTableAddEntryResp{eSuccess, handle});
    }
    if (const auto* re = std::get_if<sTableAddRepeat>(&*entry)) {
        if (re->declaredMessageSize != re->message.size() || re->declaredMaskSize != re->mask.size())
            return refuse(eInvalidMsgLength);
        if (re->message.empty()) return refuse(eInvalidMsg);
        if (re->interval == 0) return refuse(eInvalidTimeInterval);
        if (re->condition > 1) return refuse(eInvalidValue);
        if (e.repeat.size() >= kMaxRepeat) return refuse(eExceededLimit);
        sRepeatEntry x;
        x.handle = m_device.NewHandle();
        x.intervalMs = re->interval;
        x.txFlags = re->txFlags;
        x.condition = re->condition;
        x.message = Copy(re->message);
        x.mask = Copy(re->mask);
        x.pattern = Copy(re->pattern);
        const cVexaAddress at = e.address;
        const std::uint32_t handle = x.handle;
        // The first transmission goes out at once, as a repeat starts with it.
        x.timer = m_device.Scheduler().At(m_device.Now(), [this, at, handle] { SendRepeat(at, handle); });
        e.repeat.push_back(x);
        return MakeResponse(h, sTableAddEntryResp{eSuccess, handle});
    }
    const auto& pa = std::get<sTableAddProtected>(*entry);
    if (pa.address >= 0xFE) return refuse(eInvalidValue);
    if (e.protectedAddresses.size() >= kMaxProtected) return refuse(eExceededLimit);
    for (const auto& x : e.protectedAddresses)
        if (x.address == pa.address || x.name == pa.name) return refuse(eNotUnique);
    sProtectedEntry x;
    x.handle = m_device.NewHandle();
    x.address = pa.address;
    x.name = pa.name;
    e.protectedAddresses.push_back(x);
    m_engine->AddressProtected(x);
    return MakeResponse(h, sTableAddEntryResp{eSuccess, x.handle});
}

// Stops the timers but leaves the entries in place. It must run before the table is cleared,
// because the timer ids are stored in the entries; tables without timers are left alone.
void cSimChannel::CancelTimers(sEndpointState& e, std::uint32_t table) {
    if (table == eTablePeriodic)
        for (const auto& p : e.periodic) m_device.Scheduler().Cancel(p.timer);
    if (table == eTableRepeat)
        for (const auto& r : e.repeat) m_device.Scheduler().Cancel(r.timer);
}

std::optional<cWireFrame> cSimChannel::RemoveEntry(const sFrameHeader& h, sEndpointState& e, const cByteReader& p) {
    const auto request = ReadTableRemoveEntry(p);
    if (!request) return StatusResponse(h, eInvalidMsgLength, "remove entry: payload too short");
    if (const auto* pa = std::get_if<sTableRemoveProtected>(&*request)) {
        if (!m_engine->AcceptsTable(e, eTableProtectedAddress)) return StatusResponse(h, eNotSupported);
        const bool zeroName = std::all_of(pa->name.begin(), pa->name.end(), [](std::uint8_t b) { return b == 0; });
        auto it = std::find_if(e.protectedAddresses.begin(), e.protectedAddresses.end(), [&](const sProtectedEntry& x) {
            if (pa->address == 0xFF) return x.name == pa->name;
            if (zeroName) return x.address == pa->address;
            return x.address == pa->address && x.name == pa->name;
        });
        if (it == e.protectedAddresses.end()) return StatusResponse(h, eInvalidValue, "no such protected address");
        const sProtectedEntry released = *it;
        e.protectedAddresses.erase(it);
        m_engine->AddressReleased(released);
        return StatusResponse(h, eSuccess);
    }
    const auto& r = std::get<sTableRemoveEntry>(*request);
    switch (r.table) {
        case eTablePassFilter:
        case eTableBlockFilter: {
            auto it = std::find_if(e.filters.begin(), e.filters.end(),
                                   [&](const sFilterEntry& x) { return x.handle == r.handle && x.table == r.table; });
            if (it == e.filters.end()) return StatusResponse(h, eInvalidFilterId);
            e.filters.erase(it);
            return StatusResponse(h, eSuccess);
        }
        case eTableFlowControl: {
            auto it = std::find_if(e.flowControl.begin(), e.flowControl.end(),
                                   [&](const sFlowControlEntry& x) { return x.handle == r.handle; });
            if (it == e.flowControl.end()) return StatusResponse(h, eInvalidFilterId);
            e.flowControl.erase(it);
            return StatusResponse(h, eSuccess);
        }
        case eTablePeriodic: {
            auto it = std::find_if(e.periodic.begin(), e.periodic.end(),
                                   [&](const sPeriodicEntry& x) { return x.handle == r.handle; });
            if (it == e.periodic.end()) return StatusResponse(h, eInvalidMsgId);
            m_device.Scheduler().Cancel(it->timer);
            e.periodic.erase(it);
            return StatusResponse(h, eSuccess);
        }
        case eTableRepeat: {
            auto it = std::find_if(e.repeat.begin(), e.repeat.end(),
                                   [&](const sRepeatEntry& x) { return x.handle == r.handle; });
            if (it == e.repeat.end()) return StatusResponse(h, eInvalidMsgId);
            m_device.Scheduler().Cancel(it->timer);
            e.repeat.erase(it);
            return StatusResponse(h, eSuccess);
        }
        default:
            return StatusResponse(h, eInvalidId, "no such table");
    }
}

std::optional<cWireFrame> cSimChannel::ClearTable(const sFrameHeader& h, sEndpointState& e, const cByteReader& p) {
    const auto r = sTableClear::Read(p);
    if (!r) return StatusResponse(h, eInvalidMsgLength, "clear table: payload too short");
    switch (r->table) {
        case eTablePassFilter:
        case eTableBlockFilter:
            e.filters.erase(std::remove_if(e.filters.begin(), e.filters.end(),
                                           [&](const sFilterEntry& x) { return x.table == r->table; }),
                            e.filters.end());
            return StatusResponse(h, eSuccess);
        case eTableFlowControl:
            e.flowControl.clear();
            return StatusResponse(h, eSuccess);
        case eTablePeriodic:
            CancelTimers(e, eTablePeriodic);
            e.periodic.clear();
            return StatusResponse(h, eSuccess);
        case eTableRepeat:
            CancelTimers(e, eTableRepeat);
            e.repeat.clear();
            return StatusResponse(h, eSuccess);
        case eTableProtectedAddress:
            for (const sProtectedEntry& x : std::exchange(e.protectedAddresses, {})) m_engine->AddressReleased(x);
            return StatusResponse(h, eSuccess);
        default:
            return StatusResponse(h, eInvalidId, "no such table");
    }
}

std::optional<cWireFrame> cSimChannel::Ioctl(const sFrameHeader& h, sEndpointState& e, const cByteReader& p) {
    if (!p.Has(0, 4)) return StatusResponse(h, eInvalidMsgLength, "ioctl: payload too short");
    switch (p.U32(0)) {
        case eIoctlClearTxQueue: {
            // The message on the bus finishes; the rest never goes out.
            const bool onBus = m_transmitting && !m_queue.empty();
            const std::size_t dropped = m_queue.size() - (onBus ? 1 : 0);
            m_queue.erase(m_queue.begin() + (onBus ? 1 : 0), m_queue.end());
            m_round = sRound{};
            if (dropped != 0) Note("transmit queue cleared: " + std::to_string(dropped) + " messages dropped");
            return StatusResponse(h, eSuccess);
        }
        case eIoctlClearRxQueue:
            // Nothing received before the clear may reach the host after its answer.
            for (sEndpointState& x : m_endpoints) {
                x.rxQueue.clear();
                x.rxOverflow = false;
            }
            return StatusResponse(h, eSuccess);
        case eIoctlQueryRepeat: {
            const auto q = sIoctlQueryRepeat::Read(p);
            if (!q) return StatusResponse(h, eInvalidMsgLength, "query repeat: payload too short");
            for (const sRepeatEntry& r : e.repeat)
                if (r.handle == q->handle) return MakeResponse(h, sQueryRepeatResp{eSuccess, r.running});
            return MakeResponse(h, sQueryRepeatResp{eInvalidMsgId, false});
        }
        default:
            break;
    }
    const std::uint32_t code = p.U32(0);
    if (m_engine->DeferredIoctl(h, e, code, p)) return std::nullopt;
    if (auto answer = m_engine->Ioctl(h, e, code, p)) return answer;
    if (code == eIoctlFiveBaudInit || code == eIoctlFastInit || code == eIoctlBecomeMaster)
        return StatusResponse(h, eNotSupported, "not available on this bus");
    return StatusResponse(h, eInvalidIoctlId, "no such ioctl");
}

std::optional<cWireFrame> cSimChannel::Outbound(const sFrameHeader& h, sEndpointState& e, const cByteReader& p) {
    const auto m = sOutboundData::Read(p);
    if (!m) return StatusResponse(h, eInvalidMsgLength, "outbound data: payload too short");
    if (m->declaredDataSize != m->data.size())
        return StatusResponse(h, eInvalidMsgLength, "outbound data: frame cut short");
    if (h.minTid == 0) return StatusResponse(h, eInvalidMsg, "outbound data without a count-down tag");
    std::vector<std::uint8_t> data = Copy(m->data);
    if (const std::uint32_t refused = m_engine->CheckOutbound(e, m->txFlags, data); refused != eSuccess) {
        if (refused != eMsgDiscardedNoFlowFilter) return StatusResponse(h, refused, "not a message of this protocol");
        if (m_failedMaj == h.majTid) {
            Note("dropped " + Tag(h.majTid, h.minTid) + ": its write failed");
            return std::nullopt;
        }
        // The write ends here: its frames still to come are dropped.
        if (h.minTid > 1) m_failedMaj = h.majTid;
        return StatusResponse(h, refused, "no flow-control filter for this identifier");
    }
    if (!m_engine->Transmits()) return StatusResponse(h, eFailed, "listen-only channel");

    if (m_failedMaj == h.majTid) {
        Note("dropped " + Tag(h.majTid, h.minTid) + ": its write failed");
        return std::nullopt;
    }
    m_failedMaj.reset();
    if (m_round.dropping && m_round.majTid == h.majTid) {
        if (h.minTid != m_round.resendFrom) {
            Note("dropped " + Tag(h.majTid, h.minTid) + ": rest of a round answered queue-full");
            return std::nullopt;
        }
        m_round = sRound{};
    }

    sWriteFaults& faults = m_device.WriteFaults();
    bool full = false;
    if (faults.queueFullAt && *faults.queueFullAt == h.minTid) {
        faults.queueFullAt.reset();
        full = faults.forceQueueFull || MayRefuse(h.majTid);
        faults.forceQueueFull = false;
        Note(full ? "fault: queue full at " + Tag(h.majTid, h.minTid)
                  : "fault: queue full at " + Tag(h.majTid, h.minTid) +
                        " not committed: no message of this write is queued, or older ones are");
    } else if (m_queue.size() >= m_device.Timing().txQueueDepth) {
        // Otherwise the message is taken beyond the queue's depth.
        full = MayRefuse(h.majTid);
    }
    if (full) {
        m_round = sRound{h.majTid, true, h.minTid};
        return MakeOutboundDataResp(h, eMsgDiscardedQueueFull, h.minTid);
    }

    sTxMessage x;
    x.endpoint = e.address;
    x.majTid = h.majTid;
    x.minTid = h.minTid;
    x.txFlags = m->txFlags;
    x.data = std::move(data);
    m_queue.push_back(std::move(x));
    StartTransmit();
    if (h.minTid == 1 || m_device.PerFrameOutboundResponses()) return MakeOutboundDataResp(h, eMsgQueued);
    return std::nullopt;
}

// A held-back confirmation of another write counts as older although its message has left the
// queue, because the host has still to see it. With only write 7 queued, a frame of 7 may be
// refused; with a message of write 6 also there, or with an empty queue, it may not.
bool cSimChannel::MayRefuse(std::uint16_t maj) const {
    const bool mine = std::any_of(m_queue.begin(), m_queue.end(), [&](const sTxMessage& x) { return x.majTid == maj; });
    const bool older = std::any_of(m_queue.begin(), m_queue.end(), [&](const sTxMessage& x) { return x.majTid != maj; }) ||
                       (m_heldConfirmation && m_heldConfirmation->majTid != maj);
    return mine && !older;
}

// Does nothing while a message is under way or the queue is empty, so it can be called after each
// change to the queue. The front message stays queued until CompleteTransmit removes it.
void cSimChannel::StartTransmit() {
    if (m_transmitting || m_queue.empty()) return;
    const sTxMessage& front = m_queue.front();
    sWriteFaults& faults = m_device.WriteFaults();
    // The failure goes through the scheduler because a direct call would send the failure
    // indication before Outbound has returned its response. m_transmitting is set meanwhile, so no
    // other message starts.
    if (faults.failAt && faults.failAt->first == front.minTid) {
        // The message fails without reaching the bus.
        const std::uint32_t code = faults.failAt->second;
        faults.failAt.reset();
        Note("fault: message " + Tag(front.majTid, front.minTid) + " fails");
        m_transmitting = true;
        m_faultTimer = m_device.Scheduler().At(m_device.Now(), [this, code] { CompleteTransmit(code); });
        return;
    }
    // Set before the engine is called: if the completion ran inside Transmit, setting it
    // afterwards would leave the channel marked busy with nothing under way.
    m_transmitting = true;
    m_engine->Transmit(sTransmission{front.endpoint, front.txFlags, front.data},
                       [this](std::uint32_t failure) { CompleteTransmit(failure); });
}

// Zero means the message was sent, any other value is the code reported to the host. The next
// message starts after this one's result has been handled, which keeps results in queue order.
void cSimChannel::CompleteTransmit(std::uint32_t failure) {
    m_transmitting = false;
    if (m_queue.empty()) return;
    // The message is moved out and removed first, because Fail erases queued messages of the same
    // write and a reference to the front would not survive that.
    sTxMessage message = std::move(m_queue.front());
    m_queue.pop_front();
    if (failure != 0) Fail(message, failure);
    else Confirm(message);
    StartTransmit();
}

void cSimChannel::Fail(const sTxMessage& message, std::uint32_t code) {
    Note("message " + Tag(message.majTid, message.minTid) + " failed");
    m_device.SendToHost(
        MakeIndicationWithWord(message.endpoint, message.majTid, message.minTid, code, m_device.Timestamp(), 0));
    // The rest of that write is abandoned: nothing sent, nothing confirmed,
    // and its frames still to come are dropped.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [&](const sTxMessage& x) { return x.majTid == message.majTid; }),
                  m_queue.end());
    // A confirmation still held back for this write must not follow its failure.
    if (m_heldConfirmation && m_heldConfirmation->majTid == message.majTid) m_heldConfirmation.reset();
    // Number 1 is the last frame, so nothing more can come after it. A failure at 3 may still be
    // followed by 2 and 1, which Outbound then drops.
    if (message.minTid > 1) m_failedMaj = message.majTid;
    if (m_round.majTid == message.majTid) m_round = sRound{};
}

void cSimChannel::Confirm(const sTxMessage& message) {
    sWriteFaults& faults = m_device.WriteFaults();
    auto send = [&](const sTxMessage& m) {
        m_device.SendToHost(MakeIndicationWithWord(m.endpoint, m.majTid, m.minTid, iMsgTxDone, m_device.Timestamp(), 0));
    };
    // The message was transmitted; only its confirmation is left out. One held back earlier stays
    // held until a later confirmation is sent.
    if (faults.skipConfirmationAt && *faults.skipConfirmationAt == message.minTid) {
        faults.skipConfirmationAt.reset();
        Note("fault: no confirmation for " + Tag(message.majTid, message.minTid));
        return;
    }
    // Swaps two neighbouring confirmations: with the fault at 3, the one for 3 is kept, 2 is
    // confirmed, and 3 follows straight after it. Number 1 is excluded because no later message of
    // its write could release it.
    if (faults.swapConfirmationsAt && *faults.swapConfirmationsAt == message.minTid && message.minTid > 1) {
        faults.swapConfirmationsAt.reset();
        Note("fault: confirmation of " + Tag(message.majTid, message.minTid) + " held back");
        m_heldConfirmation = message;
        return;
    }
    send(message);
    if (m_heldConfirmation) {
        send(*m_heldConfirmation);
        m_heldConfirmation.reset();
    }
}

// Sends one periodic message and sets the timer for the next. If the endpoint or entry is no
// longer found it returns without a new timer, which ends the series.
void cSimChannel::SendPeriodic(cVexaAddress address, std::uint32_t handle) {
    sEndpointState* e = Endpoint(address);
    if (!e) return;
    auto it = std::find_if(e->periodic.begin(), e->periodic.end(),
                           [&](const sPeriodicEntry& x) { return x.handle == handle; });
    if (it == e->periodic.end()) return;
    if (m_engine->Transmits()) {
        m_engine->Transmit(sTransmission{address, it->txFlags, it->data}, [this, address, handle](std::uint32_t failure) {
            // Only for an entry that still exists, and from the endpoint that owns it.
            const sEndpointState* owner = Endpoint(address);
            // The entry may be removed between the start of the transmission and its completion,
            // so it is looked up again by handle and the iterator from outside is not used.
            const bool live = owner && std::any_of(owner->periodic.begin(), owner->periodic.end(),
                                                   [&](const sPeriodicEntry& x) { return x.handle == handle; });
            if (failure == 0 && live && m_device.PeriodicIndications())
                m_device.SendToHost(
                    MakeIndicationWithWord(address, 0, 0, iMsgTxDonePeriodic, m_device.Timestamp(), handle));
        });
    }
    // The timer is set again even when the engine does not transmit, so the entry keeps its
    // rhythm. The interval counts from this firing and not from the end of the transmission.
    it->timer = m_device.Scheduler().At(m_device.Now() + std::uint64_t{it->intervalMs} * 1000,
                                        [this, address, handle] { SendPeriodic(address, handle); });
}

// Works like SendPeriodic, but the completion is ignored, so the host gets no indication for a
// repeated message, sent or failed. A repeat that is no longer running is not scheduled again.
void cSimChannel::SendRepeat(cVexaAddress address, std::uint32_t handle) {
    sEndpointState* e = Endpoint(address);
    if (!e) return;
    auto it =
        std::find_if(e->repeat.begin(), e->repeat.end(), [&](const sRepeatEntry& x) { return x.handle == handle; });
    if (it == e->repeat.end() || !it->running) return;
    if (m_engine->Transmits()) m_engine->Transmit(sTransmission{address, it->txFlags, it->message}, [](std::uint32_t) {});
    it->timer = m_device.Scheduler().At(m_device.Now() + std::uint64_t{it->intervalMs} * 1000,
                                        [this, address, handle] { SendRepeat(address, handle); });
}

// Tests a received message against the repeats of all endpoints of the channel, not just the one
// receiving it. Data shorter than the mask counts as no match, so it ends a repeat with condition
// 1. An ended entry stays in the table, still holding a place towards the limit, until it is
// removed.
void cSimChannel::CheckRepeats(const std::vector<std::uint8_t>& data) {
    for (sEndpointState& e : m_endpoints)
        for (sRepeatEntry& r : e.repeat) {
            if (!r.running) continue;
            const bool match = MaskMatches(r.mask, r.pattern, data);
            if ((r.condition == 0 && match) || (r.condition == 1 && !match)) {
                r.running = false;
                m_device.Scheduler().Cancel(r.timer);
                Note("repeat " + std::to_string(r.handle) + " ended by a received message");
            }
        }
}

// Repeats are checked before the filters, so a message the host never gets to see can still end a
// repeat.
void cSimChannel::Offer(sEndpointState& e, const sReceivedMessage& message) {
    CheckRepeats(message.data);
    if (PassesFilters(e, message.data, (message.status & kCan29BitFlag) != 0)) Receive(e, message);
}

// Queues the message without consulting the filters; the repeats are checked just as in Offer.
void cSimChannel::Accept(sEndpointState& e, const sReceivedMessage& message) {
    CheckRepeats(message.data);
    Receive(e, message);
}

void cSimChannel::Receive(sEndpointState& e, const sReceivedMessage& message) {
    if (e.rxQueue.size() >= m_device.Timing().rxQueueDepth) {
        if (!e.rxOverflow) Note("receive queue of " + std::to_string(e.address.Resource()) + " overflows");
        e.rxOverflow = true;
        ScheduleFlush();
        return;
    }
    e.rxQueue.push_back(MakeUnsolicited(e.address, 0, 0, RxRecordOf(message)));
    ScheduleFlush();
}

// The queue's depth is not checked here, so such a frame is never lost to an overflow. A frame for
// an address outside this channel is ignored.
void cSimChannel::QueueInbound(cVexaAddress address, const cWireFrame& frame) {
    if (sEndpointState* e = Endpoint(address)) {
        e->rxQueue.push_back(frame);
        ScheduleFlush();
    }
}

void cSimChannel::ScheduleFlush() {
    // One pending flush serves all records queued before it runs, so a burst sets a single timer.
    if (m_device.Scheduler().Pending(m_flushTimer)) return;
    m_flushTimer = m_device.Scheduler().At(m_device.Now(), [this] { FlushReceived(); });
}

// One endpoint with something waiting is enough, since a flush goes through all of them.
void cSimChannel::LinkDrained() {
    for (const sEndpointState& e : m_endpoints)
        if (!e.rxQueue.empty() || e.rxOverflow) return ScheduleFlush();
}

void cSimChannel::FlushReceived() {
    for (sEndpointState& e : m_endpoints) {
        while (!e.rxQueue.empty()) {
            // The record stays at the front and the overflow flag stays set, so the next flush
            // continues exactly here with nothing lost or repeated.
            if (m_device.LinkFull()) return;  // resumed by LinkDrained
            m_device.SendToHost(e.rxQueue.front());
            e.rxQueue.pop_front();
        }
        // Reported after the queue has emptied, so the host first gets the records that were kept
        // and then learns that later ones were lost.
        if (e.rxOverflow) {
            e.rxOverflow = false;
            m_device.SendToHost(MakeIndicationWithWord(e.address, 0, 0, iMsgRxQueueOvflw, m_device.Timestamp(), 0));
        }
    }
}

}  // namespace kxsim
