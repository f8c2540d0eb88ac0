// Diagnostic requests over an ISO 15765 channel, the way OBD-II and UDS
// testers talk to ECUs: the library and the device segment and reassemble;
// this side sets a flow-control filter per ECU, writes a request and waits
// for its answer.
//
// 11-bit physical ids: request 7E0-7E7, answer 7E8-7EF, functional 7DF;
// 29-bit normal fixed addressing: request 18DA<ecu>F1, answer 18DAF1<ecu>,
// functional 18DB33F1 (ISO 15765-4). A negative response 7F xx 78
// (responsePending) makes the wait start again, for at most two minutes in
// all; any other answer ends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"

namespace kxtool {

// The answer id of a physical request id, when the addressing says it:
// 7E0-7E7 -> +8, 18DAxxyy -> 18DAyyxx. Otherwise nullopt.
std::optional<std::uint32_t> AnswerIdFor(std::uint32_t requestId, bool extended);

// The ECU addresses of 29-bit normal fixed addressing that a scan listens
// to (18DAF100-18DAF11F): the device matches flow-control filters on whole
// identifiers, so each answer id needs a filter of its own.
constexpr std::uint32_t kScanAddresses = 0x20;

// Flow-control filters on an ISO 15765 `channel` for the answers of every
// ECU a scan may find: 7E8-7EF (flow control to 7E0-7E7), or with
// `extended` 18DAF1xx (to 18DAxxF1) for the scan's addresses.
void AddDiagnosticPairs(cChannel& channel, bool extended);

class cDiagLink {
public:
    // Connects an ISO 15765 channel (29-bit ids when `extended`) at `baud`.
    cDiagLink(const cPassThruApi& api, std::uint32_t device, bool extended, std::uint32_t baud);

    bool Extended() const { return m_extended; }
    cChannel& Channel() { return m_channel; }

    // A flow-control filter: answers from `answerId` are received, and the
    // device sends flow control for them to `requestId`.
    void AddPair(std::uint32_t requestId, std::uint32_t answerId);
    // The filters of AddDiagnosticPairs.
    void AddScanPairs() { AddDiagnosticPairs(m_channel, m_extended); }

    // Writes `request` to `requestId` and returns the answer from
    // `answerId`, or nullopt when none came within `timeoutMs` (after each
    // responsePending the wait starts again, with at most `pendingMs`).
    // `pending`, when given, counts the responsePending answers.
    std::optional<tBytes> Request(std::uint32_t requestId, std::uint32_t answerId, const tBytes& request,
                                  std::uint32_t timeoutMs, std::uint32_t pendingMs = 5000, int* pending = nullptr);

    // Writes `request` to the functional id and collects the answers that
    // arrive within `windowMs`: (answer id, bytes), in arrival order.
    std::vector<std::pair<std::uint32_t, tBytes>> Broadcast(const tBytes& request, std::uint32_t windowMs);

    std::uint32_t FunctionalId() const { return m_extended ? 0x18DB33F1u : 0x7DFu; }

private:
    PASSTHRU_MSG Message(std::uint32_t id, const tBytes& data) const;
    // The next complete message (echoes, first-frame and transmit
    // indications passed over) within `timeoutMs`.
    bool NextAnswer(PASSTHRU_MSG& msg, std::uint32_t timeoutMs);

    bool m_extended;
    cChannel m_channel;
};

}  // namespace kxtool
