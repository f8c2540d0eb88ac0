#include "ecu/isotp_echo_ecu.h"

#include <utility>

namespace kxsim {

cIsoTpEchoEcu::cIsoTpEchoEcu(std::string name, sIsoTpSettings settings, cCanBus& bus, cScheduler& scheduler)
    : m_name(std::move(name)), m_adapter(bus, scheduler, settings, *this) {}

std::vector<sAnswer> cIsoTpEchoEcu::Answer(const std::vector<std::uint8_t>& request, bool, std::uint64_t) {
    sAnswer answer;
    answer.bytes.reserve(request.size());
    for (std::uint8_t b : request) answer.bytes.push_back(static_cast<std::uint8_t>(b ^ 0xFF));
    ++m_answered;
    return {std::move(answer)};
}

std::string cIsoTpEchoEcu::Control(const std::vector<std::string>& words) {
    if (words.size() == 1 && words[0] == "count") return "ok " + std::to_string(m_answered);
    return "error: the ISO-TP echo ECU knows only \"count\"";
}

}  // namespace kxsim
