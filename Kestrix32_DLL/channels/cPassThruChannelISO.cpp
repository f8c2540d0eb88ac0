#include "channels/cPassThruChannelISO.h"

#include <algorithm>
#include <cstring>

#include "cPassThruLibrary.h"
#include "channels/message_rules.h"
#include "diag/dumps.h"
#include "diag/log.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

using namespace vexa;

namespace {

// An ISO message of more than this DataSize needs more than one frame: a
// single frame holds 7 data bytes after the identifier, or 6 after the
// identifier and the address byte, so 11 either way.
constexpr std::uint32_t kMaxSingleFrame = 11;

constexpr std::uint32_t kMinFilterSize = 1, kMaxFilterSize = 12;

[[noreturn]] void Refuse(std::int32_t status, const std::wstring& text) { throw j2534Error(nullptr, status, text); }

sFlowControlFilter::tId IdOf(const PASSTHRU_MSG& msg) {
    sFlowControlFilter::tId id{};
    std::memcpy(id.data(), msg.Data, std::min<std::size_t>(msg.DataSize, id.size()));
    return id;
}

// Every byte below `length` of `bytes` equals `ref` where `mask` has bits.
bool MatchesUnderMask(const std::uint8_t* bytes, const sFlowControlFilter::tId& ref,
                      const sFlowControlFilter::tId& mask, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (((bytes[i] ^ ref[i]) & mask[i]) != 0) return false;
    return true;
}

// "000007E0", or "000007E0:F1" with an address byte.
std::wstring IdText(const sFlowControlFilter::tId& id, std::size_t length) {
    std::wstring text = wformat(L"%08x", (static_cast<std::uint32_t>(id[0]) << 24) |
                                              (static_cast<std::uint32_t>(id[1]) << 16) |
                                              (static_cast<std::uint32_t>(id[2]) << 8) | id[3]);
    if (length > 4) text += wformat(L":%02x", id[4]);
    return text;
}

}  // namespace

cPassThruChannelISO::cPassThruChannelISO(const sChannelSetup& setup)
    : cPassThruChannel(setup),
      m_iso(*setup.session, setup.address),
      m_policy(sCanIdPolicy::FromConnectFlags(setup.connectFlags)) {}

cPassThruChannelISO::~cPassThruChannelISO() = default;

// ---- Message checks -----------------------------------------------------------

void cPassThruChannelISO::CheckIsoTransmit(const PASSTHRU_MSG& msg) {
    const bool extended = (msg.TxFlags & ISO15765_ADDR_TYPE) != 0;
    CheckMsgRule(msg, sMessageRule{extended ? 5u : 4u, extended ? 4100u : 4099u, GetProtocolID()});
    CheckCanFrame(m_policy, msg);
    if (msg.DataSize > kMaxSingleFrame && !HasFlowControlFor(msg))
        Refuse(ERR_NO_FLOW_CONTROL, L"Cannot send segmented message, no matching Flow Control Filter");
}

void cPassThruChannelISO::CheckIsoPeriodic(const PASSTHRU_MSG& msg) {
    const bool extended = (msg.TxFlags & ISO15765_ADDR_TYPE) != 0;
    CheckMsgRule(msg, sMessageRule{extended ? 5u : 4u, kMaxSingleFrame, GetProtocolID()});
    CheckCanFrame(m_policy, msg);
}

void cPassThruChannelISO::CheckIsoRepeat(const sRepeatMessageSetup& setup) {
    CheckIsoPeriodic(setup.message);
    const sMessageRule rule{kMinFilterSize, kMaxFilterSize, GetProtocolID()};
    CheckMsgRule(setup.mask, rule);
    CheckMsgRule(setup.pattern, rule);
    CheckCanRepeat(m_policy, setup);
}

bool cPassThruChannelISO::HasFlowControlFor(const PASSTHRU_MSG& msg) {
    std::lock_guard<std::mutex> lock(m_fcLock);
    for (const auto& entry : m_flowControl) {
        const sFlowControlFilter& f = *entry.second;
        if (msg.DataSize >= f.idLength && MatchesUnderMask(msg.Data, f.flowControl, f.mask, f.idLength)) return true;
    }
    return false;
}

// ---- Flow-control filters -------------------------------------------------------

void cPassThruChannelISO::CheckFlowControlMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                               const PASSTHRU_MSG& flowControl) {
    const sMessageRule rule{kMinFilterSize, kMaxFilterSize, GetProtocolID()};
    CheckMsgRule(pattern, rule);
    CheckMsgRule(mask, rule);
    CheckMsgRule(flowControl, rule);
    if (pattern.DataSize != flowControl.DataSize)
        Refuse(ERR_INVALID_MSG, wformat(L"pPatternMsg->DataSize (%ld) and pFlowControlMsg->DataSize (%ld) must be equal",
                                        pattern.DataSize, flowControl.DataSize));
    if (mask.DataSize != pattern.DataSize)
        Refuse(ERR_INVALID_MSG, wformat(L"pMaskMsg->DataSize (%ld) and pPatternMsg->DataSize (%ld) must be equal",
                                        mask.DataSize, pattern.DataSize));
    if (mask.TxFlags != pattern.TxFlags) Refuse(ERR_INVALID_MSG, L"pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal");
    if ((flowControl.TxFlags & ~ISO15765_FRAME_PAD) != (pattern.TxFlags & ~ISO15765_FRAME_PAD))
        Refuse(ERR_INVALID_MSG, L"pMsg->TxFlags must be equal (except padding) for all 3 pointers");
    if ((pattern.TxFlags & ISO15765_ADDR_TYPE) != 0) {
        if (pattern.DataSize != 5)
            Refuse(ERR_INVALID_MSG, wformat(L"With ISO15765_ADDR_TYPE set, DataSize (%ld) must be 5", pattern.DataSize));
    } else if (pattern.DataSize != 4) {
        Refuse(ERR_INVALID_MSG, wformat(L"With ISO15765_ADDR_TYPE unset, DataSize (%ld) must be 4", pattern.DataSize));
    }
    CheckCanFilterIdentifier(m_policy, pattern);
    CheckCanFilterIdentifier(m_policy, flowControl);

    const sFlowControlFilter::tId patternId = IdOf(pattern), flowControlId = IdOf(flowControl);
    std::lock_guard<std::mutex> lock(m_fcLock);
    for (const auto& entry : m_flowControl)
        if (entry.second->pattern == patternId || entry.second->flowControl == flowControlId)
            Refuse(ERR_NOT_UNIQUE, L"There's already a filter with that identifier");
}

std::uint32_t cPassThruChannelISO::StartFlowControlFilter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                                          const PASSTHRU_MSG& flowControl) {
    std::lock_guard<std::mutex> change(m_fcChange);
    CheckFlowControlMsgs(mask, pattern, flowControl);
    if (FlowControlFilterCount() >= kMaxFlowControlFilters)
        Refuse(ERR_EXCEEDED_LIMIT, L"Only 64 filters are permitted total");

    const sTableAddFlowControl entry = sTableAddFlowControl::FromMessages(
        flowControl.TxFlags, cByteSpan(mask.Data, mask.DataSize), cByteSpan(pattern.Data, pattern.DataSize),
        cByteSpan(flowControl.Data, flowControl.DataSize));
    cWireFrame response = Session()->Request(IsoAddress(), entry, L"Waiting for start flow filter response");
    const std::optional<sTableAddEntryResp> added = sTableAddEntryResp::Read(response.Payload());
    if (!added) Session()->RaiseShortResponse(response);
    return EnterFlowControlFilter(mask, pattern, flowControl, added->handle);
}

std::uint32_t cPassThruChannelISO::EnterFlowControlFilter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                                          const PASSTHRU_MSG& flowControl, std::uint32_t handle) {
    auto filter = std::make_unique<sFlowControlFilter>(GetProtocolID(), (pattern.TxFlags & ISO15765_ADDR_TYPE) != 0,
                                                       (pattern.TxFlags & CAN_29BIT_ID) != 0);
    filter->handle = handle;
    filter->idLength = std::min<std::size_t>(mask.DataSize, sFlowControlFilter::kIdSize);
    filter->pattern = IdOf(pattern);
    filter->flowControl = IdOf(flowControl);
    filter->mask = IdOf(mask);
    filter->framePad = (flowControl.TxFlags & ISO15765_FRAME_PAD) != 0;

    std::lock_guard<std::mutex> lock(m_fcLock);
    filter->filterId = Library().NextId([this](std::uint32_t id) { return m_flowControl.count(id) != 0; });
    const std::uint32_t filterId = filter->filterId;
    m_flowControl.emplace(filterId, std::move(filter));
    return filterId;
}

std::size_t cPassThruChannelISO::FlowControlFilterCount() {
    std::lock_guard<std::mutex> lock(m_fcLock);
    return m_flowControl.size();
}

bool cPassThruChannelISO::StopFlowControlFilter(std::uint32_t filterId) {
    std::lock_guard<std::mutex> change(m_fcChange);
    std::uint32_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(m_fcLock);
        const auto found = m_flowControl.find(filterId);
        if (found == m_flowControl.end()) return false;
        handle = found->second->handle;
    }
    Session()->Request(IsoAddress(), sTableRemoveEntry{eTableFlowControl, handle}, L"Waiting for stop filter response");
    std::lock_guard<std::mutex> lock(m_fcLock);
    m_flowControl.erase(filterId);
    return true;
}

void cPassThruChannelISO::ClearFlowControlFilters() {
    std::lock_guard<std::mutex> change(m_fcChange);
    Session()->Request(IsoAddress(), sTableClear{eTableFlowControl}, L"Waiting for clear filters response");
    std::lock_guard<std::mutex> lock(m_fcLock);
    m_flowControl.clear();
}

// ---- Reader thread --------------------------------------------------------------

bool cPassThruChannelISO::FeedFlowControl(const sRxRecord& record) {
    const bool is29 = (record.status & CAN_29BIT_ID) != 0;
    std::lock_guard<std::mutex> lock(m_fcLock);
    for (const auto& entry : m_flowControl) {
        sFlowControlFilter& f = *entry.second;
        if (f.is29 != is29 || record.data.size() < f.idLength) continue;
        if (!MatchesUnderMask(record.data.data(), f.pattern, f.mask, f.idLength)) continue;
        f.rx.Feed(record.data, record.timestamp, [this](const PASSTHRU_MSG& msg) { Deliver(msg); });
        return true;
    }
    return false;
}

void cPassThruChannelISO::OnReceiveTimeout(std::uint32_t code, std::uint32_t handle) {
    std::lock_guard<std::mutex> lock(m_fcLock);
    for (const auto& entry : m_flowControl) {
        sFlowControlFilter& f = *entry.second;
        if (f.handle != handle) continue;
        Log().Line(L"!! Killing an ISO15675 Rx due to timeout %d, %s/%s", code, IdText(f.pattern, f.idLength),
                   IdText(f.flowControl, f.idLength));
        f.rx.Reset();
        return;
    }
}

void cPassThruChannelISO::DumpFlowControl() {
    std::lock_guard<std::mutex> lock(m_fcLock);
    Log().Line(L"    %d flow control filters", static_cast<std::int32_t>(m_flowControl.size()));
    for (const auto& entry : m_flowControl) {
        const sFlowControlFilter& f = *entry.second;
        std::uint8_t head[8];
        std::memcpy(head, &f.filterId, 4);
        std::memcpy(head + 4, &f.handle, 4);
        Log().Raw(HexDumpText(head, sizeof head));
        Log().Line(L"      Pass[%d] hdev=%d", f.filterId, f.handle);
        Log().Raw(L"      Mask " + HexDumpText(f.mask.data(), f.idLength));
        Log().Raw(L"      Pttn " + HexDumpText(f.pattern.data(), f.idLength));
        Log().Raw(L"      Flow " + HexDumpText(f.flowControl.data(), f.idLength));
    }
}

}  // namespace kx
