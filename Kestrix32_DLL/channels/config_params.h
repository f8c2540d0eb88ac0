// Configuration parameters of a channel (GET_CONFIG and SET_CONFIG entries):
// the two value checks with their refusal texts, and each class's parameters
// as a table that one generic GetConfig/SetConfig walks.
//
// A parameter is either held by the library (LOOPBACK), sent to the device
// as one of the channel endpoint's values (and read back from it, so the
// device's defaults are what GET_CONFIG shows), or one of the pin
// parameters, which pick the channel's pins and endpoint.
#pragma once

#include <cstdint>
#include <vector>

namespace kx {

class cPassThruState;
class cPassThruChannelNormal;

// Passes when minimum <= value <= maximum; otherwise j2534Error
// ERR_INVALID_IOCTL_VALUE "<id>:<name>=<value> invalid. Must be between <min> and <max>".
void CheckRange(cPassThruState* session, std::uint32_t parameter, std::uint32_t value, std::uint32_t minimum,
                std::uint32_t maximum);
// Passes when value is one of `acceptable`; otherwise j2534Error
// ERR_INVALID_IOCTL_VALUE "<id>:<name>=<value> invalid. Acceptable values: 0, 1, and 2".
void CheckAcceptable(cPassThruState* session, std::uint32_t parameter, std::uint32_t value,
                     const std::vector<std::uint32_t>& acceptable);

// ERR_NOT_SUPPORTED "Invalid parameter <id>:<name>": the end of every chain.
[[noreturn]] void RaiseInvalidParameter(cPassThruState* session, std::uint32_t parameter);

enum class eConfigKind {
    Loopback,  // the channel's loopback flag; nothing is sent
    DataRate,  // the class's baud rule, then the device value
    Device,    // the value check, then the device value
    Pins,      // J1962_PINS, J1939_PINS, J1708_PINS: pin-selected ProtocolIDs only
};

enum class eValueCheck { Any, Range, Values };

struct sConfigParam {
    std::uint32_t parameter = 0;
    eConfigKind kind = eConfigKind::Device;
    std::uint32_t deviceValue = 0;  // DataRate, Device: the endpoint's value id
    eValueCheck check = eValueCheck::Any;
    std::uint32_t minimum = 0;  // Range
    std::uint32_t maximum = 0;
    std::vector<std::uint32_t> values;             // Values, in the order a refusal lists them
    bool (*baudRule)(std::uint32_t baud) = nullptr;  // DataRate
};

using tConfigTable = std::vector<sConfigParam>;

// Rows of a class's table.
sConfigParam LoopbackParam(std::vector<std::uint32_t> acceptable);
sConfigParam DataRateParam(std::uint32_t deviceValue, bool (*baudRule)(std::uint32_t));
sConfigParam DeviceParam(std::uint32_t parameter, std::uint32_t deviceValue);  // any value
sConfigParam DeviceRangeParam(std::uint32_t parameter, std::uint32_t deviceValue, std::uint32_t minimum,
                              std::uint32_t maximum);
sConfigParam DeviceValuesParam(std::uint32_t parameter, std::uint32_t deviceValue, std::vector<std::uint32_t> acceptable);
sConfigParam PinParam(std::uint32_t parameter);

// One SET_CONFIG entry on a channel of one endpoint, by the class's table:
// the checks run before anything is sent; a parameter without a row is
// refused with "Invalid parameter %s".
void SetChannelConfig(cPassThruChannelNormal& channel, const tConfigTable& table, std::uint32_t parameter,
                      std::uint32_t value);
// One GET_CONFIG entry into `value`: the loopback flag, the device's value,
// or the pins read back (a pin pair the parameter cannot name reads 0 and
// raises).
void GetChannelConfig(cPassThruChannelNormal& channel, const tConfigTable& table, std::uint32_t parameter,
                      std::uint32_t& value);

}  // namespace kx
