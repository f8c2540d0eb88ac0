/*
 * Joins the OBD-II service, an optional UDS service and the ISO-TP adapter into one ECU. The
 * adapter is given this object as its diagnostic service, and Answer picks the service by the
 * request's first byte. Control works beside the bus: it reads the UDS flash and session or
 * changes the adapter's fault settings without a diagnostic request.
 */
#include "ecu/can_diagnostic_ecu.h"

#include <cstdio>
#include <cstdlib>

#include "scenario/json_values.h"

namespace kxsim {

namespace {

constexpr std::uint8_t kLastObdMode = 0x0A;
constexpr std::size_t kMaxDump = 4096;

// Reads a fault count: "all" becomes -1, and the limit 0x7FFFFFFF lets callers narrow the result
// to 32 signed bits without loss.
std::optional<std::int64_t> Count(const std::string& text) {
    if (text == "all") return -1;
    const auto v = scenario_json::ParseUnsigned(text);
    if (!v || *v > 0x7FFFFFFF) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

}  // namespace

// The adapter is the last member because it receives *this: both services are built before it and
// destroyed after it.
cCanDiagnosticEcu::cCanDiagnosticEcu(std::string name, sCanEcuSettings settings, cCanBus& bus, cScheduler& scheduler)
    : m_name(std::move(name)), m_obd2(std::move(settings.obd2)),
      m_uds(settings.uds ? std::make_unique<cUdsService>(std::move(*settings.uds)) : nullptr),
      m_adapter(bus, scheduler, settings.transport, *this) {}

std::vector<sAnswer> cCanDiagnosticEcu::Answer(const std::vector<std::uint8_t>& request, bool functional,
                                               std::uint64_t micros) {
    if (request.empty()) return {};
    if (request[0] >= 0x01 && request[0] <= kLastObdMode) return m_obd2.Answer(request, functional, micros);
    // Service 0x00 and those above 0x0A land here; without UDS the ECU stays silent rather than
    // refusing.
    if (m_uds) return m_uds->Answer(request, functional, micros);
    return {};
}

std::string cCanDiagnosticEcu::Control(const std::vector<std::string>& words) {
    if (words.empty()) return "error: flash, state or faults?";
    if (words[0] == "flash") {
        if (!m_uds) return "error: " + m_name + " has no flash";
        const auto offset = words.size() > 1 ? scenario_json::ParseUnsigned(words[1]) : std::nullopt;
        const auto length = words.size() > 2 ? scenario_json::ParseUnsigned(words[2]) : std::nullopt;
        const std::vector<std::uint8_t>& flash = m_uds->Flash();
        // The offset is compared with the size before the subtraction, which could otherwise wrap
        // around. With 256 bytes of flash, offset 250 allows a length of at most 6.
        if (!offset || !length || *length > kMaxDump || *offset > flash.size() || *length > flash.size() - *offset)
            return "error: flash OFFSET LENGTH within the flash, at most 4096 bytes";
        std::string out = "ok " + std::to_string(*length);
        if (*length) out += " ";
        char hex[3];
        for (std::uint64_t i = 0; i < *length; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", flash[static_cast<std::size_t>(*offset + i)]);
            out += hex;
        }
        return out;
    }
    if (words[0] == "state") {
        if (!m_uds) return "ok obd2";
        char text[64];
        std::snprintf(text, sizeof text, "ok session=0x%02X", m_uds->Session());
        return text;
    }
    if (words[0] == "faults") {
        // Edits a copy and stores it after the last word, so one bad word leaves the old settings
        // untouched; faults not named keep their values.
        sIsoTpFaults f = m_adapter.Faults();
        for (std::size_t i = 1; i < words.size(); ++i) {
            const auto eq = words[i].find('=');
            const std::string key = words[i].substr(0, eq);
            // "all" arrives as -1, which no_flow_control and count accept but the two _cf keys
            // refuse below.
            const auto value = eq == std::string::npos ? std::nullopt : Count(words[i].substr(eq + 1));
            if (!value) return "error: bad " + words[i];
            if (key == "no_flow_control") f.noFlowControl = static_cast<std::int32_t>(*value);
            else if (key == "count") f.count = static_cast<std::int32_t>(*value);
            else if ((key == "drop_cf" || key == "wrong_sn_cf") && *value >= 0)
                (key == "drop_cf" ? f.dropCf : f.wrongSnCf) = static_cast<std::uint32_t>(*value);
            else return "error: unknown fault " + words[i];
        }
        m_adapter.Faults() = f;
        return "ok";
    }
    return "error: unknown ECU command " + words[0];
}

}  // namespace kxsim
