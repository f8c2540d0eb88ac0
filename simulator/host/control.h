// kxsim's control language: one command a line, for a test harness that
// drives a running simulator through its standard input
// (`kxsim run --control`). Every command answers one line, "ok ..." or
// "error: ...". DEV is a device's serial or its index in the scenario.
//
//   devices                           one line per device: index serial state
//   status DEV                        usb state, host, mode, power, channels
//   unplug DEV | replug DEV
//   power DEV on|off                  vehicle power (value 0x2F, eVbattLoss)
//   value DEV ID V                    a device-level value (0x03 battery mV ...)
//   drop DEV [FRAMES]                 the link drops now / after FRAMES more frames
//   fault DEV COMMAND ACTION [argument=N] [dest=BBRR] [skip=N] [count=N]
//         [delay_ms=N] [retval=N] [text=WORD] [length=N] [source=BBRR]
//   clear-faults DEV                  rules, one-shot write faults, output splitting
//   release DEV                       send withheld answers
//   queue-full DEV V [force] | fail DEV V CODE | skip-confirm DEV V | swap-confirm DEV V
//                                     (force: even where the rule forbids it, see cSimDevice::QueueFullAt)
//   per-frame DEV on|off | periodic-indications DEV on|off
//   split DEV BYTES                   output packets in chunks of BYTES (0 off)
//   garbage DEV COUNT | inject DEV HEX...   raw bytes to the host
//   indicate DEV BBRR CODE [WORD]     an indication from an endpoint
//   inbound DEV BBRR HEX [status=N] [count=N]   a receive record (count may lie)
//   bus DEV BUS HEX [status=N] [count=N]   COUNT frames from another node on a bus, at
//                                     once (CAN: 4 identifier bytes, then data; status=0x100: 29-bit)
//   sent DEV BUS [N]                  the last N frames (16) the device's channels put on the bus
//   buses DEV                         the device's buses: kind, pins, rate, timing, frames seen
//   board DEV SLOT key=value...       type, status, bl_valid, fw_valid, bl_crc,
//                                     fw_crc, bl_version, fw_version
//   help
//
// Numbers are decimal or 0x-hexadecimal; COMMAND is a name (cGetValue) or a
// number; CODE a number.
#pragma once

#include <string>

namespace kxsim {

class cSimulator;

std::string ExecuteControl(cSimulator& simulator, const std::string& line);
const char* ControlHelp();

}  // namespace kxsim
