#include "diag_link.h"

#include <algorithm>
#include <chrono>

namespace kxtool {

namespace {

using tClock = std::chrono::steady_clock;

std::uint32_t MillisLeft(tClock::time_point deadline) {
    const auto now = tClock::now();
    if (now >= deadline) return 0;
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
           1;
}

// However often an ECU says it needs more time, a request ends after this.
constexpr std::uint32_t kPendingLimitMs = 120000;

bool IsResponsePending(const tBytes& answer) { return answer.size() >= 3 && answer[0] == 0x7F && answer[2] == 0x78; }

}  // namespace

std::optional<std::uint32_t> AnswerIdFor(std::uint32_t requestId, bool extended) {
    if (!extended && requestId >= 0x7E0 && requestId <= 0x7E7) return requestId + 8;
    if (extended && (requestId >> 16) == 0x18DA)
        return 0x18DA0000u | (requestId & 0xFF) << 8 | (requestId >> 8 & 0xFF);
    return std::nullopt;
}

cDiagLink::cDiagLink(const cPassThruApi& api, std::uint32_t device, bool extended, std::uint32_t baud)
    : m_extended(extended), m_channel(api, device, ISO15765, extended ? std::uint32_t{CAN_29BIT_ID} : 0u, baud) {}

PASSTHRU_MSG cDiagLink::Message(std::uint32_t id, const tBytes& data) const {
    return MakeMessage(ISO15765, id, m_extended, data, ISO15765_FRAME_PAD);
}

namespace {

void AddFlowControlFilter(cChannel& channel, bool extended, std::uint32_t requestId, std::uint32_t answerId) {
    const std::uint32_t flags = extended ? std::uint32_t{CAN_29BIT_ID} : 0u;
    const std::uint32_t protocol = channel.Protocol();
    const PASSTHRU_MSG mask = MakeMessage(protocol, 0xFFFFFFFFu, false, {}, flags);
    const PASSTHRU_MSG pattern = MakeMessage(protocol, answerId, false, {}, flags);
    const PASSTHRU_MSG flow = MakeMessage(protocol, requestId, false, {}, flags | ISO15765_FRAME_PAD);
    channel.StartFilter(FLOW_CONTROL_FILTER, mask, pattern, &flow);
}

}  // namespace

void AddDiagnosticPairs(cChannel& channel, bool extended) {
    if (!extended) {
        for (std::uint32_t i = 0; i < 8; ++i) AddFlowControlFilter(channel, false, 0x7E0 + i, 0x7E8 + i);
        return;
    }
    for (std::uint32_t ecu = 0; ecu < kScanAddresses; ++ecu)
        AddFlowControlFilter(channel, true, 0x18DA00F1u | ecu << 8, 0x18DAF100u | ecu);
}

void cDiagLink::AddPair(std::uint32_t requestId, std::uint32_t answerId) {
    AddFlowControlFilter(m_channel, m_extended, requestId, answerId);
}

bool cDiagLink::NextAnswer(PASSTHRU_MSG& msg, std::uint32_t timeoutMs) {
    const auto deadline = tClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::uint32_t left = MillisLeft(deadline);
        if (left == 0 || !m_channel.ReadOne(msg, left)) return false;
        if (msg.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE | TX_INDICATION)) continue;
        if (msg.DataSize < 4) continue;
        return true;
    }
}

std::optional<tBytes> cDiagLink::Request(std::uint32_t requestId, std::uint32_t answerId, const tBytes& request,
                                         std::uint32_t timeoutMs, std::uint32_t pendingMs, int* pending) {
    if (request.empty()) throw cUsageError("a request needs at least its service byte");
    m_channel.Write(Message(requestId, request), timeoutMs);
    const auto limit = tClock::now() + std::chrono::milliseconds(kPendingLimitMs);
    auto deadline = tClock::now() + std::chrono::milliseconds(timeoutMs);
    PASSTHRU_MSG msg{};
    for (;;) {
        const std::uint32_t left = MillisLeft(deadline);
        if (left == 0 || !NextAnswer(msg, left)) return std::nullopt;
        if (MessageId(msg) != answerId) continue;
        tBytes answer = MessagePayload(msg);
        // An answer to another request (a late one) is passed over.
        if (answer.empty()) continue;
        const bool mine = answer[0] == request[0] + 0x40 || (answer[0] == 0x7F && answer.size() >= 2 &&
                                                             answer[1] == request[0]);
        if (!mine) continue;
        if (IsResponsePending(answer)) {
            if (pending) ++*pending;
            deadline = std::min(limit, tClock::now() + std::chrono::milliseconds(pendingMs));
            continue;
        }
        return answer;
    }
}

std::vector<std::pair<std::uint32_t, tBytes>> cDiagLink::Broadcast(const tBytes& request, std::uint32_t windowMs) {
    m_channel.Write(Message(FunctionalId(), request), windowMs);
    std::vector<std::pair<std::uint32_t, tBytes>> answers;
    const auto deadline = tClock::now() + std::chrono::milliseconds(windowMs);
    PASSTHRU_MSG msg{};
    for (;;) {
        const std::uint32_t left = MillisLeft(deadline);
        if (left == 0 || !NextAnswer(msg, left)) break;
        tBytes answer = MessagePayload(msg);
        if (answer.empty() || (answer[0] != request[0] + 0x40 && answer[0] != 0x7F)) continue;
        answers.emplace_back(MessageId(msg), std::move(answer));
    }
    return answers;
}

}  // namespace kxtool
