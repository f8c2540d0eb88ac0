#include "channel.h"

#include <algorithm>

namespace kxtool {

namespace {

struct sProtocolName {
    const char* name;
    std::uint32_t plain;  // 0: only the pin-selected form exists
    std::uint32_t pinSelected;
};

constexpr sProtocolName kProtocols[] = {
    {"can", CAN, CAN_PS},
    {"iso15765", ISO15765, ISO15765_PS},
    {"j1850vpw", J1850VPW, J1850VPW_PS},
    {"iso9141", ISO9141, ISO9141_PS},
    {"iso14230", ISO14230, ISO14230_PS},
    {"j1939", 0, J1939_PS},
    {"j1708", 0, J1708_PS},
    {"gm_uart", 0, GM_UART_PS},
    {"cec1", 0, KX_CEC1_PS},
};

}  // namespace

std::uint32_t ProtocolByName(const std::string& name, bool pinSelected) {
    for (const auto& p : kProtocols) {
        if (name != p.name) continue;
        if (!pinSelected && !p.plain)
            throw cUsageError("protocol " + name + " is pin-selected: give its J1962 pins with --pins A,B");
        return pinSelected ? p.pinSelected : p.plain;
    }
    std::string names;
    for (const auto& p : kProtocols) names += names.empty() ? p.name : std::string(", ") + p.name;
    throw cUsageError("protocol '" + name + "' is not one of " + names);
}

bool HasCanId(std::uint32_t protocol) {
    return protocol == CAN || protocol == CAN_PS || protocol == ISO15765 || protocol == ISO15765_PS ||
           protocol == J1939_PS;
}

std::uint32_t ParsePins(const std::string& text) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) throw cUsageError("pins '" + text + "': expected two pins, as 6,14");
    const std::uint32_t a = ParseNumber(text.substr(0, comma), 16, "pin");
    const std::uint32_t b = ParseNumber(text.substr(comma + 1), 16, "pin");
    return a << 8 | b;
}

PASSTHRU_MSG MakeMessage(std::uint32_t protocol, std::uint32_t id, bool extended, const tBytes& data,
                         std::uint32_t txFlags) {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = protocol;
    msg.TxFlags = txFlags | (extended ? std::uint32_t{CAN_29BIT_ID} : 0u);
    std::size_t at = 0;
    if (HasCanId(protocol)) {
        msg.Data[0] = static_cast<std::uint8_t>(id >> 24);
        msg.Data[1] = static_cast<std::uint8_t>(id >> 16);
        msg.Data[2] = static_cast<std::uint8_t>(id >> 8);
        msg.Data[3] = static_cast<std::uint8_t>(id);
        at = 4;
    }
    const std::size_t n = std::min<std::size_t>(data.size(), PASSTHRU_MSG_DATA_SIZE - at);
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n), msg.Data + at);
    msg.DataSize = static_cast<std::uint32_t>(at + n);
    return msg;
}

std::uint32_t MessageId(const PASSTHRU_MSG& msg) {
    if (msg.DataSize < 4) return 0;
    return std::uint32_t{msg.Data[0]} << 24 | std::uint32_t{msg.Data[1]} << 16 | std::uint32_t{msg.Data[2]} << 8 |
           msg.Data[3];
}

tBytes MessagePayload(const PASSTHRU_MSG& msg, bool hasId) {
    // The library never reports more than a message holds; a size beyond
    // it is cut at the buffer's end all the same.
    const std::size_t size = std::min<std::size_t>(msg.DataSize, PASSTHRU_MSG_DATA_SIZE);
    const std::size_t from = hasId ? std::min<std::size_t>(4, size) : 0;
    return tBytes(msg.Data + from, msg.Data + size);
}

cChannel::cChannel(const cPassThruApi& api, std::uint32_t device, std::uint32_t protocol, std::uint32_t flags,
                   std::uint32_t baud)
    : m_api(api), m_protocol(protocol) {
    m_api.Check("PassThruConnect", m_api.Exports().Connect(device, protocol, flags, baud, &m_id));
    m_connected = true;
}

cChannel::~cChannel() {
    if (m_connected) m_api.Exports().Disconnect(m_id);
}

void cChannel::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    SCONFIG config{parameter, value};
    SCONFIG_LIST list{1, &config};
    m_api.Check("PassThruIoctl", m_api.Exports().Ioctl(m_id, SET_CONFIG, &list, nullptr));
}

std::uint32_t cChannel::StartFilter(std::uint32_t type, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                    const PASSTHRU_MSG* flowControl) {
    PASSTHRU_MSG m = mask, p = pattern, f = flowControl ? *flowControl : PASSTHRU_MSG{};
    std::uint32_t filter = 0;
    m_api.Check("PassThruStartMsgFilter",
                m_api.Exports().StartMsgFilter(m_id, type, &m, &p, flowControl ? &f : nullptr, &filter));
    return filter;
}

void cChannel::StopFilter(std::uint32_t filter) {
    m_api.Check("PassThruStopMsgFilter", m_api.Exports().StopMsgFilter(m_id, filter));
}

void cChannel::PassAll(std::uint32_t txFlags) {
    // A zero mask matches every message; CAN-family masks cover the
    // identifier, the others their first byte.
    const tBytes none = HasCanId(m_protocol) ? tBytes{} : tBytes{0};
    StartFilter(PASS_FILTER, MakeMessage(m_protocol, 0, false, none, txFlags),
                MakeMessage(m_protocol, 0, false, none, txFlags));
}

void cChannel::Write(PASSTHRU_MSG msg, std::uint32_t timeoutMs) {
    std::uint32_t count = 1;
    m_api.Check("PassThruWriteMsgs", m_api.Exports().WriteMsgs(m_id, &msg, &count, timeoutMs));
}

std::uint32_t cChannel::StartPeriodic(PASSTHRU_MSG msg, std::uint32_t intervalMs) {
    std::uint32_t id = 0;
    m_api.Check("PassThruStartPeriodicMsg", m_api.Exports().StartPeriodicMsg(m_id, &msg, &id, intervalMs));
    return id;
}

void cChannel::StopPeriodic(std::uint32_t id) {
    m_api.Check("PassThruStopPeriodicMsg", m_api.Exports().StopPeriodicMsg(m_id, id));
}

std::size_t cChannel::Read(PASSTHRU_MSG* msgs, std::size_t count, std::uint32_t timeoutMs, bool& overflow) {
    std::uint32_t n = static_cast<std::uint32_t>(count);
    const std::int32_t status = m_api.Exports().ReadMsgs(m_id, msgs, &n, timeoutMs);
    n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(count));
    if (status == ERR_BUFFER_OVERFLOW) overflow = true;
    else if (status != STATUS_NOERROR && status != ERR_BUFFER_EMPTY && status != ERR_TIMEOUT)
        m_api.Check("PassThruReadMsgs", status);
    return n;
}

bool cChannel::ReadOne(PASSTHRU_MSG& msg, std::uint32_t timeoutMs) {
    bool overflow = false;
    return Read(&msg, 1, timeoutMs, overflow) == 1;
}

void cChannel::Disconnect() {
    if (!m_connected) return;
    m_connected = false;
    m_api.Check("PassThruDisconnect", m_api.Exports().Disconnect(m_id));
}

}  // namespace kxtool
