// The application layer of an ECU: a diagnostic request in, its responses
// out, with no notion of how either travels. Transport adapters (ISO-TP on
// CAN today; K-line and J1939 transport to come) carry them, so that one
// service table serves every bus.
#pragma once

#include <cstdint>
#include <vector>

namespace kxsim {

// One response, sent `delayMicros` after the one before it (the first:
// after the request). A service that needs time answers "response pending"
// first and its final answer later.
struct sAnswer {
    std::vector<std::uint8_t> bytes;
    std::uint32_t delayMicros = 0;

    friend bool operator==(const sAnswer& a, const sAnswer& b) {
        return a.bytes == b.bytes && a.delayMicros == b.delayMicros;
    }
};

class iDiagnosticService {
public:
    virtual ~iDiagnosticService() = default;
    // The responses to a request, none when the ECU stays silent.
    // `functional`: the request was sent to every ECU at once; `micros`: the
    // device clock when it arrived.
    virtual std::vector<sAnswer> Answer(const std::vector<std::uint8_t>& request, bool functional,
                                        std::uint64_t micros) = 0;
};

}  // namespace kxsim
