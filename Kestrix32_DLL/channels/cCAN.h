// Raw CAN channels: the identifier in the first four data bytes, 11-bit
// and/or 29-bit identifiers as ConnectFlags choose, listen-only mode.
//
// cCAN holds the CAN rules over the common channel; cHSCAN is the class
// PassThruConnect creates for CAN and CAN_PS. The rules themselves are free
// functions of a small policy value (sCanIdPolicy) so that the raw-CAN side
// of an ISO 15765 channel applies the same ones.
#pragma once

#include <cstdint>

#include "channels/cPassThruChannelNormal.h"

namespace kx {

// What a channel's ConnectFlags allow.
struct sCanIdPolicy {
    bool elevenOnly = false;      // neither CAN_29BIT_ID nor CAN_ID_BOTH
    bool twentyNineOnly = false;  // CAN_29BIT_ID without CAN_ID_BOTH
    bool listenOnly = false;      // KX_SNIFF_MODE

    static sCanIdPolicy FromConnectFlags(std::uint32_t connectFlags);
};

// The 18 accepted rates, in bit/s.
bool IsValidCanBaudRate(std::uint32_t baud);

// The checks, in their order; each failure is a j2534Error.
void CheckCanMessage(const sCanIdPolicy& policy, std::uint32_t protocolId, const PASSTHRU_MSG& msg);
// The steps of CheckCanMessage after the message rule: identifier width,
// listen-only, identifier range.
void CheckCanFrame(const sCanIdPolicy& policy, const PASSTHRU_MSG& msg);
// A filter message's identifier: width and range, with the filter texts.
void CheckCanFilterIdentifier(const sCanIdPolicy& policy, const PASSTHRU_MSG& msg);
void CheckCanFilter(const sCanIdPolicy& policy, std::uint32_t protocolId, const PASSTHRU_MSG& mask,
                    const PASSTHRU_MSG& pattern);
void CheckCanRepeat(const sCanIdPolicy& policy, const sRepeatMessageSetup& setup);

class cCAN : public cPassThruChannelNormal {
public:
    // Checks the BaudRate (ERR_INVALID_BAUDRATE) and the ConnectFlags
    // (ERR_INVALID_FLAGS); sends nothing.
    explicit cCAN(const sChannelSetup& setup);

    virtual bool IsValidBaudRate(std::uint32_t baud) const { return IsValidCanBaudRate(baud); }
    const sCanIdPolicy& IdPolicy() const { return m_policy; }

    void CheckTransmitMsg(const PASSTHRU_MSG& msg) override;
    void CheckPeriodicMsg(const PASSTHRU_MSG& msg) override;
    void CheckRepeatMsg(const sRepeatMessageSetup& setup) override;
    void CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    // The CAN parameters (channels/can_params.h).
    void GetConfig(std::uint32_t parameter, std::uint32_t& value) override;
    void SetConfig(std::uint32_t parameter, std::uint32_t value) override;

private:
    const sCanIdPolicy m_policy;
};

class cHSCAN : public cCAN {
public:
    // A CAN channel (fixed pins) is opened on the device here; a CAN_PS
    // channel when its J1962_PINS are set.
    explicit cHSCAN(const sChannelSetup& setup);

    std::uint32_t RxStatusMask() const override { return 0xC0000100u; }
};

}  // namespace kx
