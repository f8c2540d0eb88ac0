#include "channels/cChannelEndpoint.h"

#include <cstring>

#include "cPassThruLibrary.h"
#include "diag/dumps.h"
#include "diag/log.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"

namespace kx {

using namespace vexa;

namespace {

cByteSpan DataOf(const PASSTHRU_MSG& msg, std::size_t limit = sizeof(PASSTHRU_MSG::Data)) {
    // Cuts DataSize to the limit, so a length field larger than the buffer cannot run past Data.
    // With limit 0xFF, a DataSize of 300 gives 255 bytes.
    const std::size_t n = msg.DataSize < limit ? msg.DataSize : limit;
    return cByteSpan(msg.Data, n);
}

// An identifier for one of an endpoint's tables: the library-wide counter,
// skipping those still in the table.
template <class V>
std::uint32_t TakeId(map_threadsafe<std::uint32_t, V>& table) {
    // The identifier is not reserved in the table. Two threads asking at once still get different
    // ones, because the counter moves on under its own lock.
    return Library().NextId([&table](std::uint32_t id) { return table.contains(id); });
}

// Enters `record` under a new FilterID (which the record carries too).
std::uint32_t AddFilterRecord(map_threadsafe<std::uint32_t, sFilterRecord>& table, sFilterRecord record) {
    // add() stores `record` after the id source ran, so the id is in it.
    return table.add(record, [&record](auto&& inUse) {
        record.filterId = Library().NextId(inUse);
        return record.filterId;
    });
}

void DumpFilterTable(const wchar_t* heading, map_threadsafe<std::uint32_t, sFilterRecord>& table) {
    // Works on a snapshot, so the log lines are written without holding up threads that use the
    // table.
    const auto filters = table.snapshot();
    Log().Line(heading, static_cast<std::int32_t>(filters.size()));
    for (const auto& entry : filters) {
        const sFilterRecord& f = entry.second;
        // The first 8 bytes of the record are its two 32-bit fields, filterId and handle.
        Log().Raw(HexDumpText(reinterpret_cast<const std::uint8_t*>(&f), 8));
        Log().Line(L"      Pass[%d] hdev=%d", f.filterId, f.handle);
        Log().Raw(L"      Mask " + HexDumpText(f.mask.Data, DataOf(f.mask).size()));
        Log().Raw(L"      Pttn " + HexDumpText(f.pattern.Data, DataOf(f.pattern).size()));
    }
}

}  // namespace

cChannelEndpoint::cChannelEndpoint(cPassThruState& session, cVexaAddress address)
    : m_session(session),
      m_address(address.Value()),
      m_pass(&session),
      m_block(&session),
      m_periodic(&session),
      m_repeat(&session) {}

// The endpoint must already have its address, since the request is sent there; unlike Close, this
// does not test for one.
void cChannelEndpoint::Open(std::uint32_t connectFlags, std::uint32_t baudRate) {
    m_session.Request(Address(), sOpenChannel{connectFlags, baudRate}, L"Waiting for Connect response");
}

void cChannelEndpoint::Close() {
    if (!HasAddress()) return;
    m_session.Request(Address(), sCloseChannel{}, L"Waiting for Disconnect response");
}

void cChannelEndpoint::EnablePins(sPinPair pins) { m_session.PinControl(Address(), true, pins.a, pins.b); }

void cChannelEndpoint::ReleasePins(sPinPair pins) { m_session.PinControl(Address(), false, pins.a, pins.b); }

// ---- Filters ----------------------------------------------------------------

std::uint32_t cChannelEndpoint::AddFilter(std::uint32_t filterType, const PASSTHRU_MSG& mask,
                                          const PASSTHRU_MSG& pattern) {
    std::lock_guard<std::mutex> changing(m_changeLock);
    const bool pass = filterType == PASS_FILTER;
    sTableAddFilter entry;
    entry.table = pass ? eTablePassFilter : eTableBlockFilter;
    entry.flags = sTableAddFilter::FlagsFromTxFlags(mask.TxFlags);
    entry.filterKind = pass ? kFilterKindPass : kFilterKindBlock;
    entry.mask = DataOf(mask);
    entry.pattern = DataOf(pattern);
    cWireFrame response = m_session.Request(Address(), entry, L"Waiting for start filter response");
    std::optional<sTableAddEntryResp> added = sTableAddEntryResp::Read(response.Payload());
    if (!added) m_session.RaiseShortResponse(response);
    sFilterRecord record;
    record.handle = added->handle;
    record.mask = mask;
    record.pattern = pattern;
    return AddFilterRecord(pass ? m_pass : m_block, record);
}

bool cChannelEndpoint::RemoveFilter(std::uint32_t filterId) {
    std::lock_guard<std::mutex> changing(m_changeLock);
    std::uint32_t table = eTablePassFilter;
    std::optional<sFilterRecord> record = m_pass.find(filterId);
    if (!record) {
        table = eTableBlockFilter;
        record = m_block.find(filterId);
    }
    if (!record) return false;
    m_session.Request(Address(), sTableRemoveEntry{table, record->handle}, L"Waiting for stop filter response");
    (table == eTablePassFilter ? m_pass : m_block).erase(filterId);
    return true;
}

void cChannelEndpoint::ClearFilters() {
    std::lock_guard<std::mutex> changing(m_changeLock);
    m_session.Request(Address(), sTableClear{eTablePassFilter}, L"Waiting for clear filter response");
    m_pass.clear();
    m_session.Request(Address(), sTableClear{eTableBlockFilter}, L"Waiting for clear filter response");
    m_block.clear();
}

// ---- Periodic messages ------------------------------------------------------

std::uint32_t cChannelEndpoint::AddPeriodic(const PASSTHRU_MSG& msg, std::uint32_t intervalMs) {
    std::lock_guard<std::mutex> changing(m_changeLock);
    const std::uint32_t msgId = TakeId(m_periodic);
    sTableAddPeriodic entry;
    entry.interval = intervalMs;
    entry.txFlags = msg.TxFlags;
    entry.data = DataOf(msg, 0xFF);
    cRequestScope scope(m_session, Address());
    scope.ExpectPeriodicAdded(msg, msgId);
    m_session.SendAndWait(scope, scope.Frame(entry), L"Waiting for Start Periodic response");
    return msgId;
}

void cChannelEndpoint::OnPeriodicAdded(const PASSTHRU_MSG& msg, std::uint32_t handle, std::uint32_t msgId) {
    // Stores the whole message, so an echo that carries only the handle can be matched to its
    // data.
    m_periodic.assign(msgId, sPeriodicRecord{msgId, handle, msg});
}

bool cChannelEndpoint::RemovePeriodic(std::uint32_t msgId) {
    std::lock_guard<std::mutex> changing(m_changeLock);
    std::optional<sPeriodicRecord> record = m_periodic.find(msgId);
    if (!record) return false;
    m_session.Request(Address(), sTableRemoveEntry{eTablePeriodic, record->handle},
                      L"Waiting for Stop Periodic response");
    m_periodic.erase(msgId);
    return true;
}

void cChannelEndpoint::ClearPeriodics() {
    std::lock_guard<std::mutex> changing(m_changeLock);
    m_session.Request(Address(), sTableClear{eTablePeriodic}, L"Waiting for Clear Periodic response");
    m_periodic.clear();
}

std::optional<PASSTHRU_MSG> cChannelEndpoint::FindPeriodic(std::uint32_t handle) {
    // The table is keyed by MsgID, so finding a device handle means searching the records. The
    // message is returned by value and stays usable if the entry is removed meanwhile.
    auto found = m_periodic.find_if([handle](const sPeriodicRecord& r) { return r.handle == handle; });
    if (!found) return std::nullopt;
    return found->second.msg;
}

// ---- Repeat messages --------------------------------------------------------

std::uint32_t cChannelEndpoint::AddRepeat(const sRepeatMessageSetup& setup) {
    std::lock_guard<std::mutex> changing(m_changeLock);
    const std::uint32_t id = TakeId(m_repeat);
    sTableAddRepeat entry;
    entry.interval = setup.interval;
    entry.txFlags = setup.message.TxFlags;
    entry.condition = static_cast<std::uint8_t>(setup.condition);
    entry.message = DataOf(setup.message, 0xFF);
    entry.mask = DataOf(setup.mask, 0xFF);
    entry.pattern = DataOf(setup.pattern);
    cRequestScope scope(m_session, Address());
    scope.ExpectRepeatAdded(setup, id);
    m_session.SendAndWait(scope, scope.Frame(entry), L"Waiting for Start Repeat response");
    return id;
}

void cChannelEndpoint::OnRepeatAdded(const sRepeatMessageSetup& setup, std::uint32_t handle, std::uint32_t id) {
    m_repeat.assign(id, sRepeatRecord{id, handle, setup});
}

bool cChannelEndpoint::RemoveRepeat(std::uint32_t id) {
    std::lock_guard<std::mutex> changing(m_changeLock);
    std::optional<sRepeatRecord> record = m_repeat.find(id);
    if (!record) return false;
    m_session.Request(Address(), sTableRemoveEntry{eTableRepeat, record->handle}, L"Waiting for Stop Repeat response");
    m_repeat.erase(id);
    return true;
}

std::optional<bool> cChannelEndpoint::QueryRepeat(std::uint32_t id) {
    std::lock_guard<std::mutex> changing(m_changeLock);
    std::optional<sRepeatRecord> record = m_repeat.find(id);
    if (!record) return std::nullopt;
    // Reserved word and min_tID zero.
    cWireFrame response = m_session.Request(Address(), sIoctlQueryRepeat{0, record->handle},
                                            L"Waiting for query repeat response");
    std::optional<sQueryRepeatResp> answer = sQueryRepeatResp::Read(response.Payload());
    return answer && answer->running;
}

void cChannelEndpoint::ClearRepeats() {
    std::lock_guard<std::mutex> changing(m_changeLock);
    m_session.Request(Address(), sTableClear{eTableRepeat}, L"Waiting for clear repeat response");
    m_repeat.clear();
}

// ---- Queues and values --------------------------------------------------------

void cChannelEndpoint::ClearTx() {
    m_session.Request(Address(), sIoctlClearTxQueue{}, L"Waiting for clear TX response");
}

void cChannelEndpoint::ClearRx() {
    cRequestScope scope(m_session, Address());
    // The receive FIFO is emptied as the answer is dispatched, not after the wait returns; doing
    // it here afterwards could also drop messages received since the device cleared its queue.
    scope.ExpectClearRx();
    m_session.SendAndWait(scope, scope.Frame(sIoctlClearRxQueue{}), L"Waiting for clear RX response");
}

std::uint32_t cChannelEndpoint::GetValue(std::uint32_t deviceParameter) {
    return m_session.GetDeviceValue(Address(), deviceParameter);
}

void cChannelEndpoint::SetValue(std::uint32_t deviceParameter, std::uint32_t value) {
    m_session.SetDeviceValue(Address(), deviceParameter, value);
}

void cChannelEndpoint::DumpFilters() {
    // Block filters are listed before pass filters, each list under its own count.
    DumpFilterTable(L"    %d block filters", m_block);
    DumpFilterTable(L"    %d pass filters", m_pass);
}

}  // namespace kx
