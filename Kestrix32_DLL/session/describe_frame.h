// One readable line for a wire frame of either direction, for traces and the
// debug log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx::vexa {

// "<command> <source> -> <destination> t=<maj_tID>:<min_tID> <fields>", for
// example
//   8:cOutboundData b=00:board-PC r=$00 -> b=01:board-1 r=$02 t=0005:0001 TxFlags=0x00000000 Timeout=0 DataSize=4 ExtraDataIndex=4 Data=[00 00 07 df]
// The fields are the decoded payload of the known kinds; bytes that no field
// explains follow as "+[..]" in hexadecimal. At most 256 bytes of any run and
// 256 characters of a text are shown, then the count of the rest. Texts are
// quoted, bytes outside printable ASCII as \xNN. A frame shorter than its
// header gives "short frame (<n> bytes) [..]". Accepts any bytes and any length, never
// reads outside them, and throws nothing but std::bad_alloc.
std::wstring DescribeFrame(const std::uint8_t* frame, std::size_t length);

}  // namespace kx::vexa
