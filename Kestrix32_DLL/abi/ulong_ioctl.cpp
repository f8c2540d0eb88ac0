#include "abi/ulong_ioctl.h"

#include <memory>
#include <vector>

#include "abi/ulong_convert.h"
#include "api/ioctl_levels.h"
#include "channels/device_info.h"
#include "errors.h"

namespace kx::ulong {

namespace {

// The most entries an SCONFIG_LIST may carry; longer lists are refused
// below before any entry is read.
constexpr unsigned long kMaxConfigParams = 50;

// GET_CONFIG, SET_CONFIG, GET_DEVICE_CONFIG, SET_DEVICE_CONFIG. Reads give
// back every Value on success; after a failure, those the call below set.
std::int32_t ConfigList(NarrowIoctl ioctl, std::uint32_t id, std::uint32_t ioctlId, void* pInput, void* pOutput) {
    auto* wide = static_cast<SCONFIG_LIST*>(pInput);
    if (!wide) return ioctl(id, ioctlId, nullptr, pOutput);
    const bool set = ioctlId == SET_CONFIG || ioctlId == SET_DEVICE_CONFIG;
    ::SCONFIG_LIST narrow{Fit(wide->NumOfParams, L"NumOfParams", ERR_INVALID_IOCTL_VALUE), nullptr};
    std::vector<::SCONFIG> entries;
    std::vector<cWord> values;
    if (wide->ConfigPtr) {
        // A count the call below refuses gets one stand-in entry it never reads.
        const bool readable = narrow.NumOfParams >= 1 && narrow.NumOfParams <= kMaxConfigParams;
        entries.resize(readable ? narrow.NumOfParams : 1);
        if (readable) {
            values.reserve(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                SCONFIG& w = wide->ConfigPtr[i];
                entries[i].Parameter = Fit(w.Parameter, L"Parameter", ERR_INVALID_IOCTL_VALUE);
                if (set) {
                    entries[i].Value = Fit(w.Value, L"Value", ERR_INVALID_IOCTL_VALUE);
                } else {
                    values.emplace_back(&w.Value);
                    entries[i].Value = *values.back().Get();
                }
            }
        }
        narrow.ConfigPtr = entries.data();
    }
    const std::int32_t status = ioctl(id, ioctlId, &narrow, pOutput);
    for (std::size_t i = 0; i < values.size(); ++i) {
        *values[i].Get() = entries[i].Value;
        values[i].Store(status);
    }
    return status;
}

// GET_DEVICE_INFO, GET_PROTOCOL_INFO: the Parameters in, Value and
// Supported out.
std::int32_t ParamList(NarrowIoctl ioctl, std::uint32_t id, std::uint32_t ioctlId, void* pInput, void* pOutput) {
    std::uint32_t protocolId = 0;
    void* narrowInput = pInput;
    if (ioctlId == GET_PROTOCOL_INFO && pInput) {
        protocolId = Fit(*static_cast<unsigned long*>(pInput), L"ProtocolID", ERR_INVALID_PROTOCOL_ID);
        narrowInput = &protocolId;
    }
    auto* wide = static_cast<SPARAM_LIST*>(pOutput);
    if (!wide) return ioctl(id, ioctlId, narrowInput, nullptr);
    ::SPARAM_LIST narrow{Fit(wide->NumOfParams, L"NumOfParams", ERR_INVALID_IOCTL_VALUE), nullptr};
    std::vector<::SPARAM> entries;
    std::vector<cWord> values, supported;
    // A count the call below refuses is passed on with no entry read.
    const std::uint32_t most = ioctlId == GET_DEVICE_INFO ? kDeviceInfoParameters : kProtocolInfoParameters;
    if (wide->ParamPtr) {
        if (narrow.NumOfParams > most) {
            entries.resize(1);
            narrow.ParamPtr = entries.data();
            return ioctl(id, ioctlId, narrowInput, &narrow);
        }
        entries.resize(narrow.NumOfParams == 0 ? 1 : narrow.NumOfParams);
        values.reserve(narrow.NumOfParams);
        supported.reserve(narrow.NumOfParams);
        for (std::uint32_t i = 0; i < narrow.NumOfParams; ++i) {
            SPARAM& w = wide->ParamPtr[i];
            entries[i].Parameter = Fit(w.Parameter, L"Parameter", ERR_INVALID_IOCTL_VALUE);
            values.emplace_back(&w.Value);
            supported.emplace_back(&w.Supported);
        }
        narrow.ParamPtr = entries.data();
    }
    const std::int32_t status = ioctl(id, ioctlId, narrowInput, &narrow);
    for (std::size_t i = 0; i < values.size(); ++i) {
        *values[i].Get() = entries[i].Value;
        values[i].Store(status);
        *supported[i].Get() = entries[i].Supported;
        supported[i].Store(status);
    }
    return status;
}

// An SBYTE_ARRAY: the bytes are the caller's own, only the count is
// converted (in, and back out where the call below sets it).
struct sByteArray {
    explicit sByteArray(void* p) : wide(static_cast<SBYTE_ARRAY*>(p)) {
        if (wide) narrow = {Fit(wide->NumOfBytes, L"NumOfBytes", ERR_INVALID_IOCTL_VALUE), wide->BytePtr};
    }
    void* Get() { return wide ? &narrow : nullptr; }
    void Store() {
        if (wide) wide->NumOfBytes = narrow.NumOfBytes;
    }
    SBYTE_ARRAY* wide;
    ::SBYTE_ARRAY narrow{};
};

// START_REPEAT_MESSAGE's record: TimeInterval, Condition, the message, the
// pattern and the mask, packed as the 32-bit Ioctl reads it.
struct sRepeatRecord {
    std::uint32_t interval, condition;
    ::PASSTHRU_MSG message, pattern, mask;
};

std::int32_t StartRepeat(NarrowIoctl ioctl, std::uint32_t id, void* pInput, void* pOutput) {
    cWord msgId(static_cast<unsigned long*>(pOutput));
    if (!pInput) {
        const std::int32_t status = ioctl(id, START_REPEAT_MESSAGE, nullptr, msgId.Get());
        msgId.Store(status);
        return status;
    }
    const auto& wide = *static_cast<const REPEAT_MSG_SETUP*>(pInput);
    auto record = std::make_unique<sRepeatRecord>();
    record->interval = Fit(wide.TimeInterval, L"TimeInterval", ERR_INVALID_TIME_INTERVAL);
    record->condition = Fit(wide.Condition, L"Condition", ERR_INVALID_IOCTL_VALUE);
    MsgIn(wide.RepeatMsg, record->message, L"pRepeatMsg", 0);
    MsgIn(wide.PatternMsg, record->pattern, L"pPatternMsg", 0);
    MsgIn(wide.MaskMsg, record->mask, L"pMaskMsg", 0);
    const std::int32_t status = ioctl(id, START_REPEAT_MESSAGE, record.get(), msgId.Get());
    msgId.Store(status);
    return status;
}

}  // namespace

std::int32_t RunIoctl(NarrowIoctl ioctl, unsigned long channelId, unsigned long ioctlId, void* pInput,
                      void* pOutput) {
    const std::uint32_t ioctlId32 = Fit(ioctlId, L"IoctlID", ERR_INVALID_IOCTL_ID);
    const api::eIoctlLevel level = api::IoctlLevel(ioctlId32);
    std::uint32_t id = 0;
    switch (level) {
        case api::eIoctlLevel::Channel: id = Fit(channelId, L"ChannelID", ERR_INVALID_CHANNEL_ID); break;
        case api::eIoctlLevel::Device: id = Fit(channelId, L"DeviceID", ERR_INVALID_DEVICE_ID); break;
        // Refused on the IoctlID alone; the identifier is never looked at.
        case api::eIoctlLevel::Unrecognized:
            return ioctl(static_cast<std::uint32_t>(channelId <= 0xFFFFFFFFul ? channelId : 0), ioctlId32, pInput, pOutput);
    }
    switch (ioctlId32) {
        case GET_CONFIG:
        case SET_CONFIG:
        case GET_DEVICE_CONFIG:
        case SET_DEVICE_CONFIG: return ConfigList(ioctl, id, ioctlId32, pInput, pOutput);
        case GET_DEVICE_INFO:
        case GET_PROTOCOL_INFO: return ParamList(ioctl, id, ioctlId32, pInput, pOutput);
        case FIVE_BAUD_INIT: {
            sByteArray in(pInput), out(pOutput);
            const std::int32_t status = ioctl(id, ioctlId32, in.Get(), out.Get());
            out.Store();
            return status;
        }
        case PROTECT_J1939_ADDR: {
            sByteArray in(pInput);
            return ioctl(id, ioctlId32, in.Get(), pOutput);
        }
        case KX_BT_INFO: {
            sByteArray out(pOutput);
            return ioctl(id, ioctlId32, pInput, out.Get());
        }
        case FAST_INIT: {
            cMsg in(static_cast<PASSTHRU_MSG*>(pInput), L"pInput", true);
            cMsg out(static_cast<PASSTHRU_MSG*>(pOutput), L"pOutput", false);
            const std::int32_t status = ioctl(id, ioctlId32, in.Get(), out.Get());
            if (status == STATUS_NOERROR) out.Store();
            return status;
        }
        case START_REPEAT_MESSAGE: return StartRepeat(ioctl, id, pInput, pOutput);
        case QUERY_REPEAT_MESSAGE:
        case STOP_REPEAT_MESSAGE: {
            cWord msgId(static_cast<unsigned long*>(pInput), L"MsgID", ERR_INVALID_MSG_ID);
            cWord running(ioctlId32 == QUERY_REPEAT_MESSAGE ? static_cast<unsigned long*>(pOutput) : nullptr);
            void* out = ioctlId32 == QUERY_REPEAT_MESSAGE ? running.Get() : pOutput;
            const std::int32_t status = ioctl(id, ioctlId32, msgId.Get(), out);
            running.Store(status);
            return status;
        }
        case READ_VBATT:
        case READ_PROG_VOLTAGE:
        case READ_V_J1962PIN1:
        case KX_READ_TIMESTAMP:
        case KX_READ_CABLE_ID:
        case KX_READ_VPPRAW:
        case KX_READ_V_VEHICLE:
        case KX_READ_BROWNOUT:
        case KX_READ_10106:
        case KX_BT_FIRMREV: {
            cWord value(static_cast<unsigned long*>(pOutput));
            const std::int32_t status = ioctl(id, ioctlId32, pInput, value.Get());
            value.Store(status);
            return status;
        }
        // No structure crosses: the pointers must be null, a byte
        // (BECOME_MASTER), or are refused before they are read.
        default: return ioctl(id, ioctlId32, pInput, pOutput);
    }
}

}  // namespace kx::ulong
