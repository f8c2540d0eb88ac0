// Faults a simulated device can be told to commit when it answers requests.
//
// A rule picks requests by command (and optionally by the u32 at payload
// offset 0, which names the parameter, string, table, ioctl or reflash step,
// and by destination address) and says what goes wrong with the answer. Rules
// come from the scenario and from the fault-control calls of cSimDevice;
// the first rule that matches a request and still has uses left applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/cVexaAddress.h"

namespace kxsim {

enum class eFaultAction {
    Withhold,     // act on the request, keep the answer until ReleaseWithheld (a lost or late response)
    Delay,        // act on the request, send the answer delayMs later
    Answer,       // do nothing; answer with retval and, when given, text at payload offset 8
    Short,        // send the first `length` bytes of the real answer
    WrongSource,  // the real answer from `source` instead of the request's destination
    WrongMaj,     // the real answer with maj_tID + 1 (0 skipped)
    Duplicate,    // the real answer twice
    DropLink,     // the link drops when the request arrives; nothing is answered
    Garbage,      // `length` bytes that are no packet, then the real answer
};

const char* FaultActionName(eFaultAction action);
std::optional<eFaultAction> FaultActionFromName(const std::string& name);

struct sFaultRule {
    std::uint16_t command = 0;              // request command code
    std::optional<std::uint32_t> argument;  // the u32 at payload offset 0, when it must match
    std::optional<kx::vexa::cVexaAddress> dest;
    std::uint32_t skip = 0;  // matching requests let through before the rule acts
    std::int32_t count = 1;  // requests it acts on; negative: every one
    eFaultAction action = eFaultAction::Withhold;
    std::uint32_t delayMs = 0;                             // Delay
    std::uint32_t retval = 0;                              // Answer
    std::optional<std::string> text;                       // Answer
    std::uint32_t length = 12;                             // Short: frame bytes kept (at least 1); Garbage: bytes of noise
    kx::vexa::cVexaAddress source{0x01, 0xFF};             // WrongSource
};

}  // namespace kxsim
