#include "obd_decode.h"

#include <cstdio>

namespace kxtool::obd {

namespace {

constexpr sPidInfo kPids[] = {
    {0x01, "Monitor status since DTCs cleared", "", 4},
    {0x03, "Fuel system status", "", 2},
    {0x04, "Calculated engine load", "%", 1},
    {0x05, "Engine coolant temperature", "degC", 1},
    {0x06, "Short term fuel trim, bank 1", "%", 1},
    {0x07, "Long term fuel trim, bank 1", "%", 1},
    {0x08, "Short term fuel trim, bank 2", "%", 1},
    {0x09, "Long term fuel trim, bank 2", "%", 1},
    {0x0A, "Fuel pressure", "kPa", 1},
    {0x0B, "Intake manifold absolute pressure", "kPa", 1},
    {0x0C, "Engine speed", "rpm", 2},
    {0x0D, "Vehicle speed", "km/h", 1},
    {0x0E, "Timing advance", "deg before TDC", 1},
    {0x0F, "Intake air temperature", "degC", 1},
    {0x10, "Mass air flow rate", "g/s", 2},
    {0x11, "Throttle position", "%", 1},
    {0x1C, "OBD standards this vehicle conforms to", "", 1},
    {0x1F, "Run time since engine start", "s", 2},
    {0x21, "Distance traveled with MIL on", "km", 2},
    {0x2F, "Fuel tank level input", "%", 1},
    {0x30, "Warm-ups since codes cleared", "", 1},
    {0x31, "Distance traveled since codes cleared", "km", 2},
    {0x33, "Absolute barometric pressure", "kPa", 1},
    {0x42, "Control module voltage", "V", 2},
    {0x43, "Absolute load value", "%", 2},
    {0x45, "Relative throttle position", "%", 1},
    {0x46, "Ambient air temperature", "degC", 1},
    {0x4D, "Time run with MIL on", "min", 2},
    {0x4E, "Time since trouble codes cleared", "min", 2},
    {0x51, "Fuel type", "", 1},
    {0x5C, "Engine oil temperature", "degC", 1},
    {0x5E, "Engine fuel rate", "L/h", 2},
};

// SAE J1979 PID 1C.
const char* ObdStandard(std::uint8_t value) {
    switch (value) {
        case 0x01: return "OBD-II as defined by the CARB";
        case 0x02: return "OBD as defined by the EPA";
        case 0x03: return "OBD and OBD-II";
        case 0x04: return "OBD-I";
        case 0x05: return "not OBD compliant";
        case 0x06: return "EOBD (Europe)";
        case 0x07: return "EOBD and OBD-II";
        case 0x09: return "EOBD, OBD and OBD-II";
        case 0x0A: return "JOBD (Japan)";
        case 0x0D: return "JOBD, EOBD and OBD-II";
        default: return nullptr;
    }
}

std::string Number(double value, int decimals, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    if (*unit) out += std::string(" ") + unit;
    return out;
}

}  // namespace

const sPidInfo* FindPid(std::uint8_t pid) {
    for (const auto& info : kPids)
        if (info.pid == pid) return &info;
    return nullptr;
}

sPidValue DecodePid(std::uint8_t pid, const std::uint8_t* data, std::size_t size) {
    const sPidInfo* info = FindPid(pid);
    if (!info || size < info->bytes) return {std::nullopt, HexBytes(data, size)};
    const double a = data[0];
    const double b = info->bytes > 1 ? data[1] : 0;
    const double ab = 256 * a + b;
    auto value = [info](double v, int decimals) { return sPidValue{v, Number(v, decimals, info->unit)}; };
    switch (pid) {
        case 0x01: {
            const int codes = data[0] & 0x7F;
            return {codes, std::string(data[0] & 0x80 ? "MIL on, " : "MIL off, ") + std::to_string(codes) +
                               (codes == 1 ? " DTC" : " DTCs")};
        }
        case 0x04: case 0x11: case 0x2F: case 0x45: return value(a * 100 / 255, 1);
        case 0x05: case 0x0F: case 0x46: case 0x5C: return value(a - 40, 0);
        case 0x06: case 0x07: case 0x08: case 0x09: return value((a - 128) * 100 / 128, 1);
        case 0x0A: return value(3 * a, 0);
        case 0x0B: case 0x0D: case 0x30: case 0x33: return value(a, 0);
        case 0x0C: return value(ab / 4, 1);
        case 0x0E: return value(a / 2 - 64, 1);
        case 0x10: return value(ab / 100, 2);
        case 0x1C: {
            const char* name = ObdStandard(data[0]);
            return {a, name ? name : "standard " + std::to_string(data[0])};
        }
        case 0x1F: case 0x21: case 0x31: case 0x4D: case 0x4E: return value(ab, 0);
        case 0x42: return value(ab / 1000, 3);
        case 0x43: return value(ab * 100 / 255, 1);
        case 0x5E: return value(ab / 20, 2);
        default: return {std::nullopt, HexBytes(data, info->bytes)};
    }
}

std::vector<std::uint8_t> SupportedPids(std::uint8_t base, std::uint32_t word) {
    std::vector<std::uint8_t> pids;
    for (int bit = 31; bit >= 0; --bit)
        if (word >> bit & 1) pids.push_back(static_cast<std::uint8_t>(base + 32 - bit));
    return pids;
}

std::string FormatDtc(std::uint8_t high, std::uint8_t low) {
    static const char kSystems[] = "PCBU";
    char text[8];
    std::snprintf(text, sizeof text, "%c%X%X%02X", kSystems[high >> 6], (high >> 4) & 3, high & 15, low);
    return text;
}

std::vector<std::string> ParseDtcList(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> codes;
    if (size == 0) return codes;
    const std::size_t count = data[0];
    for (std::size_t i = 0; i < count && 1 + 2 * i + 1 < size; ++i) {
        const std::uint8_t high = data[1 + 2 * i], low = data[2 + 2 * i];
        if (high == 0 && low == 0) continue;
        codes.push_back(FormatDtc(high, low));
    }
    return codes;
}

std::string ItemText(const std::uint8_t* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size && data[i] != 0; ++i)
        text += data[i] >= 0x20 && data[i] <= 0x7E ? static_cast<char>(data[i]) : '.';
    return text;
}

}  // namespace kxtool::obd

namespace kxtool::uds {

namespace {

struct sName {
    std::uint8_t code;
    const char* name;
};

constexpr sName kNrcs[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x35, "invalidKey"},
    {0x36, "exceededNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {0x78, "requestCorrectlyReceived-ResponsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
    {0x81, "rpmTooHigh"},
    {0x82, "rpmTooLow"},
    {0x83, "engineIsRunning"},
    {0x84, "engineIsNotRunning"},
    {0x85, "engineRunTimeTooLow"},
    {0x86, "temperatureTooHigh"},
    {0x87, "temperatureTooLow"},
    {0x88, "vehicleSpeedTooHigh"},
    {0x89, "vehicleSpeedTooLow"},
    {0x8A, "throttle/PedalTooHigh"},
    {0x8B, "throttle/PedalTooLow"},
    {0x8C, "transmissionRangeNotInNeutral"},
    {0x8D, "transmissionRangeNotInGear"},
    {0x8F, "brakeSwitch(es)NotClosed"},
    {0x90, "shifterLeverNotInPark"},
    {0x91, "torqueConverterClutchLocked"},
    {0x92, "voltageTooHigh"},
    {0x93, "voltageTooLow"},
};

constexpr sName kServices[] = {
    {0x10, "DiagnosticSessionControl"},
    {0x11, "ECUReset"},
    {0x14, "ClearDiagnosticInformation"},
    {0x19, "ReadDTCInformation"},
    {0x22, "ReadDataByIdentifier"},
    {0x23, "ReadMemoryByAddress"},
    {0x24, "ReadScalingDataByIdentifier"},
    {0x27, "SecurityAccess"},
    {0x28, "CommunicationControl"},
    {0x2A, "ReadDataByPeriodicIdentifier"},
    {0x2C, "DynamicallyDefineDataIdentifier"},
    {0x2E, "WriteDataByIdentifier"},
    {0x2F, "InputOutputControlByIdentifier"},
    {0x31, "RoutineControl"},
    {0x34, "RequestDownload"},
    {0x35, "RequestUpload"},
    {0x36, "TransferData"},
    {0x37, "RequestTransferExit"},
    {0x38, "RequestFileTransfer"},
    {0x3D, "WriteMemoryByAddress"},
    {0x3E, "TesterPresent"},
    {0x85, "ControlDTCSetting"},
    {0x86, "ResponseOnEvent"},
    {0x87, "LinkControl"},
};

std::string Lookup(const sName* begin, const sName* end, std::uint8_t code) {
    for (const sName* n = begin; n != end; ++n)
        if (n->code == code) return n->name;
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

}  // namespace

std::string NrcName(std::uint8_t code) { return Lookup(std::begin(kNrcs), std::end(kNrcs), code); }

std::string ServiceName(std::uint8_t service) {
    return Lookup(std::begin(kServices), std::end(kServices), service);
}

std::string Describe(const tBytes& response) {
    if (response.size() >= 3 && response[0] == 0x7F) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", response[2]);
        return std::string("negative: ") + code + " " + NrcName(response[2]) + " (to " + ServiceName(response[1]) +
               ")";
    }
    return "positive: " + HexBytes(response);
}

}  // namespace kxtool::uds
