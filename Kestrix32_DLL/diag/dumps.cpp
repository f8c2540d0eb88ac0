/*
 * Formats messages and byte arrays as text for the log. The functions ending in Text build the
 * string and can be used without a log, while the Dump functions pass that string to the log when
 * it is on. Message and array dumps limit the bytes shown to a fixed maximum and say so in a line
 * of their own, and they share HexDumpText for the bytes.
 */
#include "diag/dumps.h"

#include <algorithm>
#include <sstream>

#include "diag/log.h"
#include "diag/names.h"
#include "wformat.h"

namespace kx {

namespace {

const wchar_t* NameOrUnknown(const wchar_t* name) { return name ? name : L"UNKNOWN"; }

std::wstring TruncatedLine(const wchar_t* what, std::size_t shown) {
    return wformat(L"   !! %s was bigger than %u display is truncated\n", what, shown);
}

}  // namespace

// The caller must make sure that count bytes are readable; nothing is checked here.
std::wstring HexDumpText(const std::uint8_t* bytes, std::size_t count, std::size_t markFrom) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring out = L"   \\__ ";
    // Each byte takes 4 characters and each line break 8, a newline and 7 spaces that match the
    // width of the prefix. For 20 bytes that is 7 + 80 + 8 + 1 = 96.
    out.reserve(out.size() + count * 4 + (count / 16) * 8 + 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0 && i % 16 == 0) out += L"\n       ";
        // Bytes from markFrom on stand in brackets: 0a ff with markFrom 1 gives " 0a [ff]".
        const bool marked = i >= markFrom;
        out += marked ? L'[' : L' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
        out += marked ? L']' : L' ';
    }
    out += L'\n';
    return out;
}

std::wstring MsgDumpText(const wchar_t* name, std::uint32_t index, const PASSTHRU_MSG& msg, eMsgForm form) {
    name = NameOrUnknown(name);
    std::wstring out;
    std::size_t markFrom = kNoMark;
    if (form == eMsgForm::Transmit) {
        out = wformat(L"   %s[%u] %s. %u bytes. TxF=%08x\n", name, index, names::PrintProtocolID(msg.ProtocolID),
                      msg.DataSize, msg.TxFlags);
        if (msg.TxFlags != 0) out += L"   TxFlags: " + names::PrintTxFlags(msg.TxFlags) + L"\n";
    } else {
        // The timestamp is in microseconds, so 1500000 is printed as 1.5s.
        out = wformat(L"   %s[%u] %.10gs. %s. Actual data %u of %u bytes. RxS=%08x\n", name, index,
                      msg.Timestamp / 1000000.0, names::PrintProtocolID(msg.ProtocolID), msg.ExtraDataIndex,
                      msg.DataSize, msg.RxStatus);
        if (msg.RxStatus != 0) out += L"   RxStatus: " + names::PrintRxStatus(msg.RxStatus) + L"\n";
        // Brackets the bytes from ExtraDataIndex on, which sets them apart from the actual data.
        markFrom = msg.ExtraDataIndex;
    }
    if (msg.DataSize == 0) return out;
    if (msg.DataSize > PASSTHRU_MSG_DATA_SIZE) out += TruncatedLine(L"DataSize", PASSTHRU_MSG_DATA_SIZE);
    if (form == eMsgForm::Receive && msg.ExtraDataIndex > PASSTHRU_MSG_DATA_SIZE)
        out += TruncatedLine(L"ExtraDataIndex", PASSTHRU_MSG_DATA_SIZE);
    // The line above the dump reports the size as given, but no more than the array holds may be
    // read.
    const std::size_t shown = std::min<std::size_t>(msg.DataSize, PASSTHRU_MSG_DATA_SIZE);
    return out + HexDumpText(msg.Data, shown, markFrom);
}

std::wstring MsgArrayDumpText(const wchar_t* name, const PASSTHRU_MSG* msgs, std::uint32_t count, eMsgForm form) {
    name = NameOrUnknown(name);
    // A null array is reported even when count is 0.
    if (!msgs) return wformat(L"   %s is NULL\n", name);
    std::wstring out;
    for (std::uint32_t i = 0; i < count; ++i) out += MsgDumpText(name, i, msgs[i], form);
    return out;
}

std::wstring ByteArrayDumpText(const wchar_t* name, const SBYTE_ARRAY* array) {
    name = NameOrUnknown(name);
    if (!array) return wformat(L"   %s is NULL\n", name);
    // The address as a wide stream prints a pointer.
    std::wostringstream address;
    address << static_cast<const void*>(array->BytePtr);
    std::wstring out = wformat(L"   %s: %u bytes at %s\n", name, array->NumOfBytes, address.str());
    // The pointer is tested before the count, so a null BytePtr is reported for an empty array
    // too.
    if (!array->BytePtr) return out + wformat(L"   %s->BytePtr is NULL\n", name);
    if (array->NumOfBytes == 0) return out;
    if (array->NumOfBytes > kMaxByteArrayShown) out += TruncatedLine(L"NumOfBytes", kMaxByteArrayShown);
    const std::size_t shown = std::min<std::size_t>(array->NumOfBytes, kMaxByteArrayShown);
    return out + HexDumpText(array->BytePtr, shown);
}

void DumpHex(const std::uint8_t* bytes, std::size_t count, std::size_t markFrom) {
    // The text is built only when the log is on, so a disabled log costs no formatting; the other
    // Dump functions do the same.
    if (Log().IsOn()) Log().Raw(HexDumpText(bytes, count, markFrom));
}

void DumpMsg(const wchar_t* name, std::uint32_t index, const PASSTHRU_MSG& msg, eMsgForm form) {
    if (Log().IsOn()) Log().Raw(MsgDumpText(name, index, msg, form));
}

void DumpMsgArray(const wchar_t* name, const PASSTHRU_MSG* msgs, std::uint32_t count, eMsgForm form) {
    if (Log().IsOn()) Log().Raw(MsgArrayDumpText(name, msgs, count, form));
}

void DumpByteArray(const wchar_t* name, const SBYTE_ARRAY* array) {
    if (Log().IsOn()) Log().Raw(ByteArrayDumpText(name, array));
}

}  // namespace kx
