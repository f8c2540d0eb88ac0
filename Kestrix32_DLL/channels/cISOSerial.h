// The K-line channels: ISO 9141 and ISO 14230 (keyword protocol 2000) on the
// J1962 K line, and the L line unless ISO9141_K_LINE_ONLY.
//
// cISOSerial holds what both protocols share over the common channel: the
// ConnectFlags and baud checks, the configuration table, the receive path
// (every record passes the class's receive check before delivery), the
// start-of-message and break indications, and the two bus initialisations,
// which the device carries out and the library reports. cISO9141 and
// cISO14230 add their message, filter and receive rules
// (channels/kline_rules.h).
//
// Threads. The data-bits field is written by SET_CONFIG on an application
// thread and read by the receive check on the reader thread: it is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "channels/cPassThruChannelNormal.h"
#include "channels/config_params.h"
#include "channels/kline_rules.h"

namespace kx {

class cISOSerial : public cPassThruChannelNormal {
public:
    bool SniffMode() const { return m_sniff; }
    bool ChecksumDisabled() const { return (ConnectFlags() & CHECKSUM_DISABLED) != 0; }
    // The last DATA_BITS accepted (0: 8 data bits, 1: 7 data bits).
    std::uint32_t DataBits() const { return m_dataBits.load(); }
    sKLineRxPolicy RxPolicy() const { return {SniffMode(), ChecksumDisabled(), DataBits() == 1}; }

    // FAST_INIT: the wake-up pattern and, when `request` is given (it passes
    // CheckTransmitMsg first), the StartCommunication request; with
    // `response` the ECU's answer, through the receive check. Either may be null.
    void FastInit(const PASSTHRU_MSG* request, PASSTHRU_MSG* response);
    // FIVE_BAUD_INIT of `address`: the key bytes go into `out`, as many as its
    // NumOfBytes holds on entry (at most two); NumOfBytes says how many.
    void FiveBaudInit(std::uint8_t address, SBYTE_ARRAY& out);

    // The class's receive check; false drops the record. May set the
    // receive-error bit of `record`.
    virtual bool CheckRxRecord(vexa::sRxRecord& record) = 0;

    // ---- cPassThruChannel
    void GetConfig(std::uint32_t parameter, std::uint32_t& value) override;
    void SetConfig(std::uint32_t parameter, std::uint32_t value) override;
    void OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) override;
    void OnIndication(const vexa::cFrameView& frame) override;
    std::uint32_t RxStatusMask() const override { return kKLineRxError; }
    void CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;

protected:
    // Checks BaudRate (ERR_INVALID_BAUDRATE) and ConnectFlags
    // (ERR_INVALID_FLAGS); sends nothing. `table` is the class's
    // configuration table.
    cISOSerial(const sChannelSetup& setup, const tConfigTable& table);
    // The end of a class constructor: a fixed-pin channel is opened, its pins
    // connected and P2_MAX set to 1 (when that fails, the channel is closed
    // on the device again). A pin-selected one waits for J1962_PINS.
    void ConnectFixedPins(const sChannelSetup& setup);

private:
    const tConfigTable& m_table;
    const bool m_sniff;
    std::atomic<std::uint32_t> m_dataBits{0};
};

class cISO9141 : public cISOSerial {
public:
    explicit cISO9141(const sChannelSetup& setup);

    void CheckTransmitMsg(const PASSTHRU_MSG& msg) override;
    void CheckPeriodicMsg(const PASSTHRU_MSG& msg) override;
    void CheckRepeatMsg(const sRepeatMessageSetup& setup) override;
    bool CheckRxRecord(vexa::sRxRecord& record) override { return CheckIso9141Record(record, RxPolicy()); }
};

class cISO14230 : public cISOSerial {
public:
    explicit cISO14230(const sChannelSetup& setup);

    void CheckTransmitMsg(const PASSTHRU_MSG& msg) override;
    void CheckPeriodicMsg(const PASSTHRU_MSG& msg) override;
    void CheckRepeatMsg(const sRepeatMessageSetup& setup) override;
    bool CheckRxRecord(vexa::sRxRecord& record) override { return CheckIso14230Record(record, RxPolicy()); }

private:
    // The header analysis, then the message rule with its range.
    void CheckWithHeader(const PASSTHRU_MSG& msg, bool periodic);
};

// The configuration tables of the two classes.
const tConfigTable& Iso9141ConfigTable();
const tConfigTable& Iso14230ConfigTable();

}  // namespace kx
