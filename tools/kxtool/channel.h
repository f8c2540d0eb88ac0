// A channel of an open device as the vehicle commands use it: connected
// with PassThruConnect, configured, filtered, written and read through the
// exports, disconnected on every way out. Messages are PASSTHRU_MSG; the
// helpers below build and take apart the CAN-family ones (the identifier in
// the first four data bytes, big-endian).
#pragma once

#include <cstdint>
#include <string>

#include "frames.h"
#include "passthru_api.h"

namespace kxtool {

// The protocols `--protocol` names, as kxtool spells them: "can",
// "iso15765", "j1939", "j1850vpw", "iso9141", "iso14230", "j1708",
// "gm_uart", "cec1". With pins the pin-selected form (CAN_PS ...) is taken;
// j1939, j1708, gm_uart and cec1 exist only in that form and need pins.
// Throws cUsageError for a name it does not know or pins it lacks.
std::uint32_t ProtocolByName(const std::string& name, bool pinSelected);
// Whether the protocol's messages start with a 4-byte CAN identifier.
bool HasCanId(std::uint32_t protocol);

// "6,14" -> the J1962_PINS value 0x060E (the connector's pins, which every
// pin-selected protocol takes). Throws cUsageError.
std::uint32_t ParsePins(const std::string& text);

PASSTHRU_MSG MakeMessage(std::uint32_t protocol, std::uint32_t id, bool extended, const tBytes& data,
                         std::uint32_t txFlags = 0);
// The identifier of a CAN-family message (0 when it is shorter than 4 bytes).
std::uint32_t MessageId(const PASSTHRU_MSG& msg);
// The bytes after the identifier, or all bytes for other protocols.
tBytes MessagePayload(const PASSTHRU_MSG& msg, bool hasId = true);

class cChannel {
public:
    // Throws cPassThruFailure (PassThruConnect).
    cChannel(const cPassThruApi& api, std::uint32_t device, std::uint32_t protocol, std::uint32_t flags,
             std::uint32_t baud);
    ~cChannel();
    cChannel(const cChannel&) = delete;
    cChannel& operator=(const cChannel&) = delete;

    std::uint32_t Id() const { return m_id; }
    std::uint32_t Protocol() const { return m_protocol; }

    void SetConfig(std::uint32_t parameter, std::uint32_t value);
    std::uint32_t StartFilter(std::uint32_t type, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                              const PASSTHRU_MSG* flowControl = nullptr);
    void StopFilter(std::uint32_t filter);
    // A pass filter that lets every message through; `txFlags` CAN_29BIT_ID
    // on a channel of 29-bit identifiers only.
    void PassAll(std::uint32_t txFlags = 0);
    void Write(PASSTHRU_MSG msg, std::uint32_t timeoutMs);
    std::uint32_t StartPeriodic(PASSTHRU_MSG msg, std::uint32_t intervalMs);
    void StopPeriodic(std::uint32_t id);

    // Up to `count` messages, waiting at most `timeoutMs` for them; returns
    // how many. `overflow` is set when the library says its receive buffer
    // lost messages since the last read.
    std::size_t Read(PASSTHRU_MSG* msgs, std::size_t count, std::uint32_t timeoutMs, bool& overflow);
    // One message within `timeoutMs`; false when none came.
    bool ReadOne(PASSTHRU_MSG& msg, std::uint32_t timeoutMs);

    // Throws cPassThruFailure.
    void Disconnect();

private:
    const cPassThruApi& m_api;
    std::uint32_t m_protocol;
    std::uint32_t m_id = 0;
    bool m_connected = false;
};

}  // namespace kxtool
