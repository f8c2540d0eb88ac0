// One received or echoed message as kxtool's monitor and send print it,
// for people and for scripts (--json, one object a line):
//     0.012345  kestrix0  RX  7E8       [8]  04 41 0C 0D 48 00 00 00
//     0.013002  kestrix0  TX  7DF       [8]  02 01 0C 00 00 00 00 00  echo
//     1.200000  kestrix0  RX  18DAF110  [8]  10 14 49 02 01 31 4B 58  29bit
//   {"time":0.012345,"channel":"kestrix0","dir":"rx","id":"7E8","extended":false,"len":8,"data":"04410C0D48000000","flags":[]}
// Protocols without a CAN identifier print "-" in its place and all bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "j2534.h"

namespace kxtool {

// The RxStatus bits as short words: "echo" (TX_MSG_TYPE), "start"
// (START_OF_MESSAGE), "break", "txdone" (TX_INDICATION), "paderr",
// "extaddr" (ISO15765_ADDR_TYPE), "29bit"; a bit without a word as 0x...
std::vector<std::string> RxStatusWords(std::uint32_t rxStatus);

// `seconds` is the message's time relative to the monitor's start.
std::string MessageLine(const PASSTHRU_MSG& msg, bool hasId, double seconds, const std::string& channel);
std::string MessageJson(const PASSTHRU_MSG& msg, bool hasId, double seconds, const std::string& channel);

// A JSON string literal: quotes, backslashes and control bytes escaped.
std::string JsonString(const std::string& text);

}  // namespace kxtool
