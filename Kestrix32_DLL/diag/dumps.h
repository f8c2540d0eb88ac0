// Dumps of messages and byte arrays for the debug log.
//
// Each dump is built as one text (the *Text functions, whole lines with their
// line ends) and written to the log in one write, so its lines stay together
// when several threads log. The Dump* wrappers format nothing while the log
// is off. A dump reads no byte beyond the count it shows: at most
// PASSTHRU_MSG_DATA_SIZE bytes of a message, kMaxByteArrayShown of an
// SBYTE_ARRAY.
//
//    pMsg[0] 6:ISO15765. 4 bytes. TxF=00000040
//    TxFlags: {6:ISO15765_FRAME_PAD}
//    \__  00  00  07  df
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "j2534.h"

namespace kx {

// Messages handed in by the application print their TxFlags; messages handed
// out print Timestamp, ExtraDataIndex and RxStatus and mark the extra data.
enum class eMsgForm { Transmit, Receive };

// Bytes of an SBYTE_ARRAY shown at most.
constexpr std::size_t kMaxByteArrayShown = 10000;
// markFrom for a hex dump that marks nothing.
constexpr std::size_t kNoMark = static_cast<std::size_t>(-1);

// "   \__ " and the bytes, sixteen to a line (later lines start with seven
// blanks); bytes before markFrom print as " 0a ", from markFrom on as "[0a]".
std::wstring HexDumpText(const std::uint8_t* bytes, std::size_t count, std::size_t markFrom = kNoMark);

// One message: "   <name>[<index>] ..." and, for a DataSize above 0, the
// data. A null name prints as "UNKNOWN" (in every dump).
std::wstring MsgDumpText(const wchar_t* name, std::uint32_t index, const PASSTHRU_MSG& msg, eMsgForm form);
// count messages from msgs, each with its index; "   <name> is NULL" for a null array.
std::wstring MsgArrayDumpText(const wchar_t* name, const PASSTHRU_MSG* msgs, std::uint32_t count, eMsgForm form);
// "   <name>: <n> bytes at <address>" and the bytes; "   <name> is NULL" for a null array.
std::wstring ByteArrayDumpText(const wchar_t* name, const SBYTE_ARRAY* array);

// The same dumps written to the log.
void DumpHex(const std::uint8_t* bytes, std::size_t count, std::size_t markFrom = kNoMark);
void DumpMsg(const wchar_t* name, std::uint32_t index, const PASSTHRU_MSG& msg, eMsgForm form);
void DumpMsgArray(const wchar_t* name, const PASSTHRU_MSG* msgs, std::uint32_t count, eMsgForm form);
void DumpByteArray(const wchar_t* name, const SBYTE_ARRAY* array);

}  // namespace kx
