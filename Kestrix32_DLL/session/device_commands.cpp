// The device commands of the session: requests to the device as a whole or
// to one of its pins, each one send and one wait on the calling thread.
#include <cstring>

#include "diag/log.h"
#include "diag/names.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

using namespace vexa;

namespace {

// Slot 0xC000 + k of the non-volatile storage lives at byte offset 4 k of data area 1.
constexpr std::uint32_t kFirstNvSlot = 0xC001;
constexpr std::uint32_t kLastNvSlot = 0xC00A;

// Gives the byte offset of a slot: 0xC001 becomes 4 and 0xC00A becomes 40. Identifiers outside
// that range give none, which both callers turn into ERR_INVALID_IOCTL_PARAM_ID before anything is
// sent.
std::optional<std::uint32_t> NvOffset(std::uint32_t parameterId) {
    if (parameterId < kFirstNvSlot || parameterId > kLastNvSlot) return std::nullopt;
    return (parameterId - 0xC000) * 4;
}

std::wstring HexId(std::uint32_t id) { return wformat(L"0x%x", id); }

// A response too short to hold a return code counts as eFailed, so the callers below always have a
// code to compare.
std::uint32_t CodeOf(const cWireFrame& response) { return ReturnCodeOf(response.View()).value_or(eFailed); }

}  // namespace

// The response is dropped, so the eFailed listed for Request leads to no error of this method's
// own.
void cPassThruState::StartFirmware() {
    Request(kMainBoardAddress, sJumpToFirmware{}, L"Waiting for start firmware response", kResponseCapacity,
            {eFailed});
}

void cPassThruState::ResetBoard() { Request(kMainBoardAddress, sResetBoard{}, L"Waiting for reset response"); }

void cPassThruState::OpenDevice() {
    // eVbattLoss is named in the call and tested right after it, which gives a missing vehicle
    // voltage its own message. The other methods that pass a code list and keep the response
    // follow the same pattern.
    cWireFrame response = Request(kMainBoardAddress, sOpenDevice{}, L"Waiting for Open response", kResponseCapacity,
                                  {eVbattLoss});
    if (CodeOf(response) == eVbattLoss)
        throw vexaError(this, L"No voltage on vehicle connector, connect cable or check circuit");
}

void cPassThruState::CloseDevice() { Request(kMainBoardAddress, sCloseDevice{}, L"Waiting for close response"); }

void cPassThruState::Echo() {
    // Goes through the scope directly instead of Request, because a missing answer is tolerated
    // here: it is only logged. When SendFrame returns 0 the wait is skipped, as no echo can be
    // expected.
    cRequestScope scope(*this, kMainBoardAddress);
    std::uint8_t buffer[kResponseCapacity];
    if (SendFrame(scope.Frame(sEchoPacket{})) == 0 || scope.WaitForEcho(buffer, sizeof buffer) == 0)
        Log().Line(L"   USB3.0 dropped first response?");
}

namespace {

sBoardRecord HostRecord(const sBoardWireRecord& record, std::size_t index) {
    sBoardRecord out;
    // The position in the table decides the address bit: index 0 gives 0x01, index 3 gives 0x08.
    // An index above 7 would be cut to 0 by the cast, so the table must not grow past eight
    // boards.
    out.addressBit = static_cast<std::uint8_t>(1u << index);
    out.type = record.type;
    out.status = record.status;
    out.firmwareVersion = record.firmwareVersion;
    out.firmwareCrc = record.firmwareCrc;
    out.firmwareValid = record.firmwareValid != 0;
    out.bootloaderVersion = record.bootloaderVersion;
    out.bootloaderCrc = record.bootloaderCrc;
    out.bootloaderValid = record.bootloaderValid != 0;
    return out;
}

// Never fails: a response shorter than the eight records reads the missing
// bytes as zero (no board).
sBoardInfoResp BoardInfoOf(const cWireFrame& response) {
    return sBoardInfoResp::Read(response.Payload()).value_or(sBoardInfoResp{});
}

}  // namespace

// Takes the response whatever its return code, unlike GetBoardInfo, which goes through Request.
// Every record is overwritten, and after a short response they all describe an absent board.
void cPassThruState::ReadBoardRecords(tBoardRecords& records) {
    cRequestScope scope(*this, kMainBoardAddress);
    cWireFrame response = SendAndWaitAnyCode(scope, scope.Frame(sGetBoardInfo{}), kBoardInfoCapacity);
    sBoardInfoResp info = BoardInfoOf(response);
    for (std::size_t i = 0; i < records.size(); ++i) records[i] = HostRecord(info.boards[i], i);
}

void cPassThruState::GetBoardInfo() {
    cWireFrame response =
        Request(kMainBoardAddress, sGetBoardInfo{}, L"Waiting for Get Board Info response", kBoardInfoCapacity);
    sBoardInfoResp info = BoardInfoOf(response);
    // Only the type of each board goes into the resource list, and its place in the array is the
    // board's index. The new list is handed to SetResources as a whole.
    std::array<std::uint8_t, 8> types{};
    for (std::size_t i = 0; i < types.size(); ++i) types[i] = info.boards[i].type;
    SetResources(BuildResourceList(types));
}

// Both refusals of the device reach the caller as ERR_PIN_INVALID; only the text tells a pin
// already in use from one the device does not have.
void cPassThruState::PinControl(cVexaAddress address, bool connect, std::uint32_t pinA, std::uint32_t pinB) {
    sSetPin pins;
    pins.connect = connect ? sSetPin::kConnect : sSetPin::kDisconnect;
    pins.pinA = pinA;
    pins.pinB = pinB;
    cWireFrame response = Request(address, pins, L"Waiting for pin control response", kResponseCapacity,
                                  {ePinConflict, ePinNotSupported});
    const std::uint32_t code = CodeOf(response);
    // The casts match the %d of the messages, so a pin of 0xFFFFFFFF is printed as -1.
    const auto a = static_cast<std::int32_t>(pinA);
    const auto b = static_cast<std::int32_t>(pinB);
    if (code == ePinConflict)
        throw j2534Error(this, ERR_PIN_INVALID, wformat(L"Pin %d, %d in use by this device", a, b));
    if (code == ePinNotSupported)
        throw j2534Error(this, ERR_PIN_INVALID, wformat(L"Pin %d, %d not supported by this device", a, b));
}

std::uint32_t cPassThruState::GetDeviceValue(cVexaAddress address, std::uint32_t parameter) {
    cWireFrame response =
        Request(address, sGetValue{parameter}, L"Waiting for get value response", kResponseCapacity, {eNotSupported});
    // Tested before the payload is read, so that an unsupported parameter is reported as such even
    // when the response carries no value.
    if (CodeOf(response) == eNotSupported)
        throw j2534Error(this, ERR_NOT_SUPPORTED,
                         wformat(L"Parameter %s not supported by this device", HexId(parameter)));
    std::optional<sGetValueResp> value = sGetValueResp::Read(response.Payload());
    // The value is dereferenced next, so this relies on RaiseShortResponse not returning.
    // GetString and GetNonVolatileValue depend on it in the same way.
    if (!value) RaiseShortResponse(response);
    return value->value;
}

void cPassThruState::SetDeviceValue(cVexaAddress address, std::uint32_t parameter, std::uint32_t value) {
    Request(address, sSetValue{parameter, value}, L"Waiting for set value response");
}

// Parameter 1 is eValueProgrammingVoltage, in millivolts. No range is checked here: the device
// decides, and its eInvalidIoctlValue becomes ERR_INVALID_IOCTL_VALUE with the refused value in
// the text.
void cPassThruState::SetProgrammingValue(cVexaAddress address, std::uint32_t value) {
    cWireFrame response = Request(address, sSetValue{1, value}, L"Waiting for set value response", kResponseCapacity,
                                  {eInvalidIoctlValue});
    if (CodeOf(response) == eInvalidIoctlValue)
        throw j2534Error(this, ERR_INVALID_IOCTL_VALUE,
                         wformat(L"For Parameter %d, Value %d out of range", 1, static_cast<std::int32_t>(value)));
}

std::wstring cPassThruState::GetString(cVexaAddress address, std::uint32_t stringId) {
    cWireFrame response = Request(address, sGetString{stringId}, L"Waiting for get string response");
    // The read fails only when the four bytes of the return value are incomplete; the text itself
    // is not required for it to succeed.
    std::optional<sGetStringResp> text = sGetStringResp::Read(response.Payload());
    if (!text) RaiseShortResponse(response);
    return Widen(text->text);
}

std::uint32_t cPassThruState::GetNonVolatileValue(std::uint32_t parameterId) {
    std::optional<std::uint32_t> offset = NvOffset(parameterId);
    if (!offset)
        throw j2534Error(this, ERR_INVALID_IOCTL_PARAM_ID, wformat(L"Invalid parameter %s", names::PrintConfigParam(parameterId)));
    sGetData get;
    get.area = kDataAreaNonVolatile;
    get.offset = *offset;
    // One slot is one 32-bit word, so four bytes are asked for, the same step that NvOffset uses
    // between slots.
    get.count = 4;
    cWireFrame response = Request(kMainBoardAddress, get, L"Waiting for get nv response");
    std::optional<sGetDataResp> data = sGetDataResp::Read(response.Payload());
    // Folds two failures into one: a payload without a full return value, and one with fewer than
    // four data bytes. Either way there is no word to return.
    std::optional<std::uint32_t> word = data ? data->Word() : std::nullopt;
    if (!word) RaiseShortResponse(response);
    return *word;
}

void cPassThruState::SetNonVolatileValue(std::uint32_t parameterId, std::uint32_t value) {
    std::optional<std::uint32_t> offset = NvOffset(parameterId);
    if (!offset)
        throw j2534Error(this, ERR_INVALID_IOCTL_PARAM_ID, wformat(L"Invalid parameter %s", names::PrintConfigParam(parameterId)));
    // Lowest byte first, whatever the byte order of the host: 0x12345678 is stored as 78 56 34 12.
    // GetNonVolatileValue reads the word back through sGetDataResp::Word, so the two must agree on
    // this order.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    sSetData set;
    set.area = kDataAreaNonVolatile;
    set.offset = *offset;
    set.guard = kWriteGuard;
    // The array stays in scope until Request has returned, so the span remains valid while the
    // frame is built and sent.
    set.data = cByteSpan(bytes, sizeof bytes);
    Request(kMainBoardAddress, set, L"Waiting for set nv response");
}

}  // namespace kx
