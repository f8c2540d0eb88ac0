// The state of one open channel endpoint: its parameters, its tables and the
// received messages not yet sent to the host. Owned by its cSimChannel.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "device/board_resources.h"
#include "device/scheduler.h"
#include "session/cVexaAddress.h"
#include "session/wireframe.h"

namespace kxsim {

struct sFilterEntry {
    std::uint32_t handle = 0;
    std::uint32_t table = 0;  // 0 pass, 1 block
    bool ext29 = false;       // applies to 29-bit frames (else 11-bit)
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> pattern;
};

struct sFlowControlEntry {
    std::uint32_t handle = 0;
    std::uint32_t txFlags = 0;
    std::uint8_t maskByte = 0;
    std::array<std::uint8_t, 5> pattern{};
    std::array<std::uint8_t, 5> flowControl{};
};

struct sPeriodicEntry {
    std::uint32_t handle = 0;
    std::uint32_t intervalMs = 0;
    std::uint32_t txFlags = 0;
    std::vector<std::uint8_t> data;
    cScheduler::tId timer = 0;
};

struct sRepeatEntry {
    std::uint32_t handle = 0;
    std::uint32_t intervalMs = 0;
    std::uint32_t txFlags = 0;
    std::uint8_t condition = 0;  // 0 repeat until a received message matches, 1 while they match
    std::vector<std::uint8_t> message;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> pattern;
    bool running = true;
    cScheduler::tId timer = 0;
};

struct sProtectedEntry {
    std::uint32_t handle = 0;
    std::uint8_t address = 0;
    std::array<std::uint8_t, 8> name{};
};

struct sEndpointState {
    kx::vexa::cVexaAddress address;
    eFamily family = eFamily::None;
    std::uint32_t connectFlags = 0;
    std::uint32_t baudRate = 0;
    std::map<std::uint32_t, std::uint32_t> params;
    std::vector<sFilterEntry> filters;
    std::vector<sFlowControlEntry> flowControl;
    std::vector<sPeriodicEntry> periodic;
    std::vector<sRepeatEntry> repeat;
    std::vector<sProtectedEntry> protectedAddresses;
    std::deque<kx::vexa::cWireFrame> rxQueue;  // cInboundData frames not yet sent
    bool rxOverflow = false;                   // a received message was lost since the last report
};

// Whether a message passes the endpoint's pass and block filters: at least
// one pass filter and no block filter of its addressing kind must match.
bool PassesFilters(const sEndpointState& endpoint, const std::vector<std::uint8_t>& data, bool ext29);
// (data[i] & mask[i]) == (pattern[i] & mask[i]) over the mask; a message
// shorter than the mask does not match.
bool MaskMatches(const std::vector<std::uint8_t>& mask, const std::vector<std::uint8_t>& pattern,
                 const std::vector<std::uint8_t>& data);

}  // namespace kxsim
