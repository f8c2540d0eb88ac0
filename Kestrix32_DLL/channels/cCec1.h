// CEC1 channels (KX_CEC1_PS, J1962_PINS 0x1D03 on a board that has the CEC1
// line): receive only. Writes, periodic and repeat messages are refused;
// filters decide what the application hears.
#pragma once

#include <cstdint>

#include "channels/cPassThruChannelNormal.h"

namespace kx {

class cCec1 final : public cPassThruChannelNormal {
public:
    // The J1962_PINS value of the CEC1 line (device pins 0x1D and 3).
    static constexpr std::uint32_t kCecPins = 0x1D03;

    // No ConnectFlags; BaudRate 5 to 500000. Opened when J1962_PINS is set.
    explicit cCec1(const sChannelSetup& setup);

    void CheckTransmitMsg(const PASSTHRU_MSG& msg) override;
    void CheckPeriodicMsg(const PASSTHRU_MSG& msg) override;
    void CheckRepeatMsg(const sRepeatMessageSetup& setup) override;
    void CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) override;
    // DATA_RATE and J1962_PINS only. J1962_PINS reads back the value it was
    // set with, the CEC1 pin included.
    void GetConfig(std::uint32_t parameter, std::uint32_t& value) override;
    void SetConfig(std::uint32_t parameter, std::uint32_t value) override;
    std::uint32_t RxStatusMask() const override { return 0; }
};

}  // namespace kx
