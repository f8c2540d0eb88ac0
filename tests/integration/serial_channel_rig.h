// Test support for the single-line serial channels (J1850 VPW, J1708, GM
// UART, CEC1) through the exports: messages, calls that report their
// status and text, and the pin values that put each on the default
// vehicle's buses of a board of type 7.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "channel_rig.h"

namespace kxtest {

constexpr std::uint32_t kSerialWait = 20000;  // ms a read may wait for what the device is sure to send

struct sCallResult {
    std::int32_t status;
    std::string text;
    friend std::ostream& operator<<(std::ostream& out, const sCallResult& r) {
        return out << r.status << " '" << r.text << "'";
    }
};

inline sCallResult Result(std::int32_t status) { return {status, status == STATUS_NOERROR ? "" : LastErrorText()}; }

inline PASSTHRU_MSG SerialMsg(std::uint32_t protocolId, std::vector<std::uint8_t> data, std::uint32_t txFlags = 0) {
    PASSTHRU_MSG m;
    std::memset(&m, 0xCC, sizeof m);
    m.ProtocolID = protocolId;
    m.TxFlags = txFlags;
    m.DataSize = static_cast<std::uint32_t>(data.size());
    if (!data.empty()) std::memcpy(m.Data, data.data(), data.size());
    return m;
}

inline sCallResult Connect(std::uint32_t device, std::uint32_t protocolId, std::uint32_t flags, std::uint32_t baud,
                           std::uint32_t& channel) {
    channel = 0;
    return Result(PassThruConnect(device, protocolId, flags, baud, &channel));
}

inline sCallResult SetConfigOf(std::uint32_t channel, std::uint32_t parameter, std::uint32_t value) {
    SCONFIG entry{parameter, value};
    SCONFIG_LIST list{1, &entry};
    return Result(PassThruIoctl(channel, SET_CONFIG, &list, nullptr));
}

inline sCallResult GetConfigOf(std::uint32_t channel, std::uint32_t parameter, std::uint32_t& value) {
    SCONFIG entry{parameter, 0xDEADBEEF};
    SCONFIG_LIST list{1, &entry};
    const sCallResult r = Result(PassThruIoctl(channel, GET_CONFIG, &list, nullptr));
    value = entry.Value;
    return r;
}

inline sCallResult WriteOne(std::uint32_t channel, PASSTHRU_MSG msg, std::uint32_t timeout = 2000) {
    std::uint32_t n = 1;
    return Result(PassThruWriteMsgs(channel, &msg, &n, timeout));
}

inline sCallResult PassFilter(std::uint32_t channel, std::uint32_t protocolId, std::vector<std::uint8_t> mask,
                              std::vector<std::uint8_t> pattern, std::uint32_t* id = nullptr) {
    PASSTHRU_MSG m = SerialMsg(protocolId, std::move(mask)), p = SerialMsg(protocolId, std::move(pattern));
    std::uint32_t filter = 0;
    const sCallResult r = Result(PassThruStartMsgFilter(channel, PASS_FILTER, &m, &p, nullptr, &filter));
    if (id) *id = filter;
    return r;
}

// Reads until `wanted` messages came or the time-out passed.
inline std::vector<PASSTHRU_MSG> ReadSome(std::uint32_t channel, std::uint32_t wanted, std::uint32_t timeout = kSerialWait) {
    std::vector<PASSTHRU_MSG> msgs(wanted ? wanted : 1);
    std::uint32_t n = wanted;
    PassThruReadMsgs(channel, msgs.data(), &n, timeout);
    msgs.resize(n);
    return msgs;
}

// How a serial channel reaches its bus on the default vehicle: the
// ProtocolID, its baud rate and, for a pin-selected one, the pin parameter.
struct sSerialSetup {
    const char* name;
    std::uint32_t protocolId;
    std::uint32_t baud;
    std::uint32_t pinParameter;  // 0: fixed pins
    std::uint32_t pinValue;
    const char* bus;  // the default vehicle's bus
};

inline const std::vector<sSerialSetup>& SerialSetups() {
    static const std::vector<sSerialSetup> setups = {
        {"J1850VPW", J1850VPW, 10400, 0, 0, "vpw"},
        {"J1850VPW_PS", J1850VPW_PS, 10400, J1962_PINS, 0x0200, "vpw"},
        {"J1708_PS", J1708_PS, 9600, J1708_PINS, 0x0102, "j1708"},
        {"GM_UART_PS", GM_UART_PS, 8192, J1962_PINS, 0x0300, "gm-uart"},
        {"KX_CEC1_PS", KX_CEC1_PS, 125, J1962_PINS, 0x1D03, "cec1"},
    };
    return setups;
}

// Connects a serial channel and sets its pins; 0 when either failed.
inline std::uint32_t ConnectSerial(std::uint32_t device, const sSerialSetup& s, std::uint32_t flags = 0) {
    std::uint32_t channel = 0;
    const sCallResult c = Connect(device, s.protocolId, flags, s.baud, channel);
    EXPECT_EQ(c.status, STATUS_NOERROR) << s.name << ": " << c;
    if (c.status != STATUS_NOERROR) return 0;
    if (s.pinParameter != 0) {
        const sCallResult p = SetConfigOf(channel, s.pinParameter, s.pinValue);
        EXPECT_EQ(p.status, STATUS_NOERROR) << s.name << ": " << p;
        if (p.status != STATUS_NOERROR) {
            PassThruDisconnect(channel);
            return 0;
        }
    }
    return channel;
}

inline const sSerialSetup& SerialSetup(std::uint32_t protocolId) {
    for (const sSerialSetup& s : SerialSetups())
        if (s.protocolId == protocolId) return s;
    return SerialSetups().front();
}

// A channel that disconnects when it goes.
class cScopedChannel {
public:
    explicit cScopedChannel(std::uint32_t id) : m_id(id) {}
    ~cScopedChannel() {
        if (m_id) PassThruDisconnect(m_id);
    }
    cScopedChannel(const cScopedChannel&) = delete;
    cScopedChannel& operator=(const cScopedChannel&) = delete;
    std::uint32_t Id() const { return m_id; }
    operator std::uint32_t() const { return m_id; }

private:
    std::uint32_t m_id;
};

}  // namespace kxtest
