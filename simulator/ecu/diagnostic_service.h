// The application layer of an ECU: a diagnostic request in, its response
// out, with no notion of how either travels. Transport adapters (raw CAN
// single frames today; ISO-TP, K-line and J1939 transport to come) carry
// them, so that one service table serves every bus.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kxsim {

class iDiagnosticService {
public:
    virtual ~iDiagnosticService() = default;
    // The response to a request, or none when the ECU stays silent.
    // `functional`: the request was sent to every ECU at once.
    virtual std::optional<std::vector<std::uint8_t>> Answer(const std::vector<std::uint8_t>& request,
                                                            bool functional) = 0;
};

}  // namespace kxsim
