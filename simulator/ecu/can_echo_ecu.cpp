#include "ecu/can_echo_ecu.h"

namespace kxsim {

cCanEchoEcu::cCanEchoEcu(std::string name, sCanEchoSettings settings, cCanBus& bus)
    : m_name(std::move(name)), m_settings(settings), m_bus(bus) {
    m_bus.Attach(this);
}

cCanEchoEcu::~cCanEchoEcu() { m_bus.Detach(this); }

void cCanEchoEcu::OnCanFrame(const sCanFrame& frame, std::uint64_t) {
    if (frame.id != m_settings.requestId || frame.extended != m_settings.extended) return;
    sCanFrame answer = frame;
    answer.id = m_settings.responseId;
    ++m_echoed;
    m_bus.Transmit(this, answer);
}

std::string cCanEchoEcu::Control(const std::vector<std::string>& words) {
    if (words.size() == 1 && words[0] == "count") return "ok " + std::to_string(m_echoed);
    return "error: the echo ECU knows only \"count\"";
}

}  // namespace kxsim
