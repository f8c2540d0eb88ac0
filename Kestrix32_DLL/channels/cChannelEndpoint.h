// One channel endpoint on the device, as the host sees it: its address, the
// commands the host sends it, and the mirrors of its device tables (pass and
// block filters, periodic and repeat messages).
//
// A channel owns one endpoint (cPassThruChannelNormal) or two (the ISO 15765
// family: the ISO endpoint and its raw-CAN partner). Every command is sent
// through the session and waited for with its wait text; a device refusal
// raises vexaError and leaves the tables as they were: a record is entered
// only after the device's successful answer and erased only after the
// device confirmed the removal.
//
// Threads. The tables are read on the reader thread (periodic echoes) while
// application threads change them: each table carries its own lock
// (map_threadsafe), and no table lock is held while the device is waited for.
// The changes themselves (add, remove, clear, query) take turns on the
// endpoint, device request included (m_changeLock, never taken on the reader
// thread): a stop that another thread's clear overtook finds its entry gone,
// rather than asking the device to remove an entry it no longer has, and a
// clear never wipes the record of an entry added after it on the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "channels/cPassThruChannel.h"
#include "session/map_threadsafe.h"

namespace kx {

struct sFilterRecord {
    std::uint32_t filterId = 0;
    std::uint32_t handle = 0;  // the device's entry handle
    PASSTHRU_MSG mask{};
    PASSTHRU_MSG pattern{};
};

struct sPeriodicRecord {
    std::uint32_t msgId = 0;
    std::uint32_t handle = 0;
    PASSTHRU_MSG msg{};
};

struct sRepeatRecord {
    std::uint32_t id = 0;
    std::uint32_t handle = 0;
    sRepeatMessageSetup setup{};
};

class cChannelEndpoint {
public:
    cChannelEndpoint(cPassThruState& session, vexa::cVexaAddress address);

    vexa::cVexaAddress Address() const { return vexa::cVexaAddress::FromValue(m_address.load()); }
    void SetAddress(vexa::cVexaAddress address) { m_address.store(address.Value()); }
    bool HasAddress() const { return Address() != vexa::kNoEndpointAddress; }

    // ---- Open and close ---------------------------------------------------

    // cOpenChannel with the flags and rate.
    void Open(std::uint32_t connectFlags, std::uint32_t baudRate);
    // cCloseChannel; nothing when the endpoint has no address.
    void Close();
    // The session's pin command for this endpoint.
    void EnablePins(sPinPair pins);
    void ReleasePins(sPinPair pins);

    // ---- Filters (tables 0 and 1) ------------------------------------------

    // PASS_FILTER or BLOCK_FILTER (the caller checked the type): adds the
    // entry and returns the new FilterID.
    std::uint32_t AddFilter(std::uint32_t filterType, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern);
    // Removes the filter from the table it is found in (pass first); false,
    // and nothing sent, when neither holds it.
    bool RemoveFilter(std::uint32_t filterId);
    // Table 0, then table 1.
    void ClearFilters();

    // ---- Periodic messages (table 4) ----------------------------------------

    // Takes a MsgID, sends the entry and waits; the dispatcher enters the
    // record (OnPeriodicAdded) before the answer reaches this thread.
    std::uint32_t AddPeriodic(const PASSTHRU_MSG& msg, std::uint32_t intervalMs);
    void OnPeriodicAdded(const PASSTHRU_MSG& msg, std::uint32_t handle, std::uint32_t msgId);
    bool RemovePeriodic(std::uint32_t msgId);
    void ClearPeriodics();
    std::optional<PASSTHRU_MSG> FindPeriodic(std::uint32_t handle);
    std::size_t PeriodicCount() { return m_periodic.size(); }

    // ---- Repeat messages (table 5) ------------------------------------------

    std::uint32_t AddRepeat(const sRepeatMessageSetup& setup);
    void OnRepeatAdded(const sRepeatMessageSetup& setup, std::uint32_t handle, std::uint32_t id);
    bool RemoveRepeat(std::uint32_t id);
    // The running flag; none when the id is not held (nothing sent).
    std::optional<bool> QueryRepeat(std::uint32_t id);
    void ClearRepeats();

    // ---- Queues and values ------------------------------------------------

    void ClearTx();
    // The dispatcher empties the channel's receive FIFO on the answer.
    void ClearRx();
    std::uint32_t GetValue(std::uint32_t deviceParameter);
    void SetValue(std::uint32_t deviceParameter, std::uint32_t value);

    // The filter lines of the channel dump.
    void DumpFilters();

private:
    cPassThruState& m_session;
    std::atomic<std::uint16_t> m_address;

    map_threadsafe<std::uint32_t, sFilterRecord> m_pass;
    map_threadsafe<std::uint32_t, sFilterRecord> m_block;
    map_threadsafe<std::uint32_t, sPeriodicRecord> m_periodic;
    map_threadsafe<std::uint32_t, sRepeatRecord> m_repeat;
    std::mutex m_changeLock;
};

}  // namespace kx
