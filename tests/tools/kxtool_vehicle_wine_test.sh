#!/usr/bin/env bash
# kxtool.exe's vehicle commands under wine, through kexpt432.dll and the
# named pipe of kxsim.exe running the vehicle scenario (found as the
# default under wine has it: announced and in the USB device registry): monitor (lines,
# candump log, pcap), send (echo and the frame on the bus) and obd (VIN,
# trouble codes, a live value). The full tables run natively
# (kxtool_vehicle_test.sh); this is the representative few.
# Runs in the prefix of scripts/wine-env (WINEPREFIX from the caller).
# usage: kxtool_vehicle_wine_test.sh KXTOOL_EXE DLL KXSIM_EXE SCENARIO
set -uo pipefail
KXTOOL=$1 KXSIM=$3
DLL=$(winepath -w "$(realpath "$2")" 2>/dev/null)
SCENARIO_W=$(winepath -w "$(realpath "$4")" 2>/dev/null)

WORK=$(mktemp -d)
SIM_PID=
cleanup() {
  if [[ -n $SIM_PID ]]; then
    exec 7>&-
    wait "$SIM_PID" 2>/dev/null
  fi
  wine "$KXSIM" registered --remove-stale </dev/null >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
RUN=(wine "$KXTOOL" --library "$DLL")
source "$(dirname "${BASH_SOURCE[0]}")/run_expect.sh"

run send 7DF#0201GG
expect "usage error" 1 err "^kxtool: frame '0201GG': 'G' is not a hex digit$"

# Registrations a simulator killed before left behind would stand for the
# same serial.
wine "$KXSIM" registered --remove-stale </dev/null >/dev/null 2>&1
mkfifo "$WORK/ctl"
wine "$KXSIM" run --control --scenario "$SCENARIO_W" <"$WORK/ctl" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
exec 7>"$WORK/ctl"
for _ in $(seq 1 300); do
  grep -q '^RAXO #' "$WORK/sim.out" && break
  kill -0 "$SIM_PID" 2>/dev/null || break
  sleep 0.1
done
grep -q '^RAXO #' "$WORK/sim.out" || { cat "$WORK/sim.err"; fail "kxsim.exe did not list its device"; exit 1; }
control() {
  local lines
  lines=$(wc -l <"$WORK/sim.out")
  echo "$*" >&7
  for _ in $(seq 1 100); do
    if [[ $(wc -l <"$WORK/sim.out") -gt $lines ]]; then
      answer=$(tail -n +"$((lines + 1))" "$WORK/sim.out" | head -1 | tr -d '\r')
      return 0
    fi
    sleep 0.1
  done
  answer=
  fail "no answer to '$*'"
}

run monitor --count 6 --log "$(winepath -w "$WORK")\\t.log" --pcap "$(winepath -w "$WORK")\\t.pcap"
expect "monitor" 0 out '^-- 6 messages \(6 received, 0 transmitted\), 0 errors, 0 overflows in '
[[ $(grep -cE '^ +[0-9]+\.[0-9]{6}  kestrix0  RX  (1A0|3C0) +\[[48]\]  ' <<<"$out") -eq 6 ]] ||
  { fail "monitor lines"; echo "$out"; }
[[ $(grep -cE '^\([0-9]{10}\.[0-9]{6}\) kestrix0 (1A0#[0-9A-F]{16}|3C0#015A0000)$' "$WORK/t.log") -eq 6 ]] ||
  { fail "candump log"; cat "$WORK/t.log"; }
# 24-byte file header, 6 records of 16 + 16 bytes; link type 227.
[[ $(stat -c %s "$WORK/t.pcap") -eq $((24 + 6 * 32)) ]] || fail "pcap size $(stat -c %s "$WORK/t.pcap")"
[[ $(od -An -tu4 -j20 -N4 "$WORK/t.pcap" | tr -d ' ') == 227 ]] || fail "pcap link type"
if command -v tshark >/dev/null; then
  # tshark prints the identifier in decimal: 1A0 is 416, 3C0 is 960.
  [[ $(tshark -r "$WORK/t.pcap" -T fields -e can.id 2>/dev/null | grep -cxE '416|960') -eq 6 ]] ||
    fail "tshark does not read the pcap of kxtool.exe"
fi

run send 7DF#02010C
expect "send" 0 out '^ +0\.000000  kestrix0  TX  7DF +\[3\]  02 01 0C  echo$'
control sent 0 hs-can 1
grep -q 'hs-can 7DF \[3\] 02 01 0C' <<<"$answer" || fail "send: the bus did not carry the frame: $answer"

run obd
expect "obd: VIN" 0 out '^  VIN +1KXSIM00000000001$'
expect "obd: stored DTCs" 0 out '^  stored DTCs +P0301 P0420$'
expect "obd: engine speed" 0 out '^  0C +Engine speed +[0-9]+\.[0-9] rpm$'
expect "obd: transmission" 0 out '^ECU 7E9  ISO 15765 11-bit, 500000 bit/s$'

if [[ $failures -ne 0 ]]; then echo "$failures failure(s)"; exit 1; fi
echo "kxtool.exe vehicle commands under wine: all checks passed"
