#!/usr/bin/env bash
# kxtool's vehicle commands (monitor, send, obd, uds) through the built
# library against a kxsim process running the vehicle scenario: an engine
# and a transmission ECU and two broadcast frames (1A0 every 100 ms with a
# counter in its first four bytes, 3C0 every 500 ms) on 500 kbit/s CAN.
# The output of each command is checked against what the simulator put on
# the bus (its control command `sent` and the scenario) and against the
# standards the ECUs answer by (SAE J1979, ISO 14229); the trace files are
# read back by python-can and tshark. Usage errors say what is wrong.
# Private HOME, state and runtime folders: no user file is read or touched.
# usage: kxtool_vehicle_test.sh KXTOOL LIBRARY KXSIM SCENARIO
set -uo pipefail
KXTOOL=$1
LIB=$(realpath "$2")
KXSIM=$3
SCENARIO=$4

WORK=$(mktemp -d)
SIM_PID=
cleanup() {
  [[ -n $SIM_PID ]] && stop_sim
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_STATE_HOME=$WORK/state XDG_RUNTIME_DIR=$WORK/run TMPDIR=$WORK/tmp
mkdir -p "$HOME" "$XDG_STATE_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset KEXPT432_REGISTRATION

RUN=("$KXTOOL" --library "$LIB")
source "$(dirname "${BASH_SOURCE[0]}")/run_expect.sh"
# A Python that has python-can (Debian python3-can).
PY=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import can' 2>/dev/null; then PY=$candidate; break; fi
done

run --help
for command in monitor send obd uds; do
  grep -Eq "^  $command " <<<"$err" || fail "help does not list $command"
done

# ---- usage errors: said before any device is looked for
while IFS='|' read -r args regex; do
  # shellcheck disable=SC2086
  run $args
  expect "usage: $args" 1 err "$regex"
  [[ -z $out ]] || fail "usage: $args wrote to stdout: $out"
done <<'CASES'
send|give at least one frame ID#DATA
send 7DF#0201GG|^kxtool: frame '0201GG': 'G' is not a hex digit$
send 7DF#020|^kxtool: frame '020': an odd number of hex digits$
send 800#00|^kxtool: frame '800': an 11-bit id is at most 7FF$
send 20000000#00|^kxtool: frame '20000000': a 29-bit id is at most 1FFFFFFF$
send 7DF#010203040506070809|9 data bytes, a CAN frame carries at most 8$
send 123#R|remote frames are not supported
send 123##1AA|CAN FD frames are not supported
send 7DF02010C|expected ID#DATA
send --periodic 2 123#00|--periodic 2: the interval is 5 to 65535 ms
send --iso15765 7E0|give the request id and the request, as 7E0 22F190
send --iso15765 123 22F190|request id 123: give the answer id with --rx
monitor --filter 7E8|^kxtool: filter '7E8': expected ID:MASK
monitor --protocol foo|^kxtool: protocol 'foo' is not one of can, iso15765,
monitor --count 0|--count: Value 0 not in range
monitor --protocol j1939|^kxtool: protocol j1939 is pin-selected: give its J1962 pins with --pins A,B$
monitor --pins 6|^kxtool: pins '6': expected two pins, as 6,14$
uds|^kxtool: uds: give a request \(22F190\), --read-did DID or --download FILE$
uds 22F190 --read-did F190|go in separate runs
uds --read-did F1|^kxtool: --read-did 'F1': a DID is two bytes, as F190$
uds --download x.bin|--download needs --address A
uds --29bit --tx 7E0 22F190|--29bit needs a 29-bit --tx id
obd --live 0C,XYZ|'X' is not a hex digit
obd --live 0C0D|PIDs are one hex byte each
obd --clear --live 0C|--clear and --live go in separate runs
CASES

# ---- no device: the library's own refusal
run monitor --count 1
expect "monitor without a device" 1 err "^kxtool: PassThruOpen: ERR_DEVICE_NOT_CONNECTED: "

# ---- the simulator, its control commands on fd 7
start_sim() {
  rm -f "$WORK/ctl"
  mkfifo "$WORK/ctl"
  "$KXSIM" run --control --scenario "$1" <"$WORK/ctl" >"$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  exec 7>"$WORK/ctl"
  for _ in $(seq 1 200); do
    grep -q '^RAXO #' "$WORK/sim.out" && break
    sleep 0.05
  done
  grep -q '^RAXO #' "$WORK/sim.out" || { cat "$WORK/sim.err"; fail "kxsim did not start"; exit 1; }
}
stop_sim() {
  exec 7>&-
  wait "$SIM_PID" 2>/dev/null
  SIM_PID=
}
start_sim "$SCENARIO"
# control CMD: its answer line in $answer.
control() {
  local lines
  lines=$(wc -l <"$WORK/sim.out")
  echo "$*" >&7
  for _ in $(seq 1 200); do
    if [[ $(wc -l <"$WORK/sim.out") -gt $lines ]]; then
      answer=$(tail -n +"$((lines + 1))" "$WORK/sim.out" | head -1)
      return 0
    fi
    sleep 0.05
  done
  answer=
  fail "no answer to '$*'"
}

# ---- monitor: candump-like lines, traces, summary
run monitor --count 20 --log "$WORK/trace.log" --pcap "$WORK/trace.pcap"
expect "monitor --count 20" 0 out '^-- 20 messages \(20 received, 0 transmitted\), 0 errors, 0 overflows in [0-9.]+ s$'
lines=$(grep -cE '^ +[0-9]+\.[0-9]{6}  kestrix0  RX  (1A0|3C0) +\[[48]\]  ' <<<"$out")
[[ $lines -eq 20 ]] || { fail "monitor: $lines of 20 lines are bus frames"; echo "$out"; }
grep -Eq '  RX  3C0 +\[4\]  01 5A 00 00$' <<<"$out" || fail "monitor: no 3C0 line with its data"
# The counter in 1A0 goes up by one from frame to frame.
python3 - "$WORK/out" <<'PY' || fail "monitor: 1A0 counters"
import re, sys
counters = [int("".join(m.group(1).split()[:4]), 16) for m in
            (re.search(r"RX  1A0 +\[8\]  (.*)$", l) for l in open(sys.argv[1])) if m]
if len(counters) < 10 or any(b - a != 1 for a, b in zip(counters, counters[1:])):
    print("counters", counters); sys.exit(1)
PY
# Both trace files hold the same 20 frames as the lines, read back by the
# tools people use.
if [[ -z $PY ]]; then
  fail "python-can is not installed (python3-can): the candump log cannot be read back"
else
  "$PY" - "$WORK/trace.log" "$WORK/out" <<'PY' || fail "python-can does not read the candump log back"
import re, sys, can
frames = [(m.arbitration_id, bytes(m.data), m.is_extended_id) for m in can.LogReader(sys.argv[1])]
lines = [(int(m.group(1), 16), bytes.fromhex(m.group(2)), False) for m in
         (re.search(r"RX  ([0-9A-F]+) +\[\d\]  (.*)$", l) for l in open(sys.argv[2])) if m]
stamps = [m.timestamp for m in can.LogReader(sys.argv[1])]
if frames != lines or len(frames) != 20 or stamps != sorted(stamps) or stamps[0] < 1e9:
    print("log", frames, "lines", lines, "stamps", stamps); sys.exit(1)
PY
fi
if ! command -v tshark >/dev/null; then
  fail "tshark is not installed: the pcap file cannot be read back"
else
  tshark -r "$WORK/trace.pcap" -T fields -e can.id -e can.len -e data.data 2>/dev/null >"$WORK/tshark"
  python3 - "$WORK/tshark" "$WORK/out" <<'PY' || fail "tshark does not read the pcap back"
import re, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
got = [(int(r[0], 0), int(r[1]), r[2].upper()[: 2 * int(r[1])]) for r in rows]
lines = [(int(m.group(1), 16), int(m.group(2)), m.group(3).replace(" ", "")) for m in
         (re.search(r"RX  ([0-9A-F]+) +\[(\d)\]  (.*)$", l) for l in open(sys.argv[2])) if m]
if got != lines or len(got) != 20:
    print("tshark", got, "lines", lines); sys.exit(1)
PY
fi

run monitor --filter 3C0:7FF --count 2 --json
expect "monitor --filter --json" 0 out '^\{"summary":\{"messages":2,"received":2,'
[[ $(grep -c '"id":"3C0","extended":false,"len":4,"data":"015A0000"' <<<"$out") -eq 2 ]] ||
  { fail "monitor --filter 3C0:7FF passed other frames"; echo "$out"; }

# A mask below the identifier's width: 1A0 passes 100 under 700, 3C0 not.
run monitor --filter 100:700 --count 6
expect "monitor --filter under a mask" 0 out '^-- 6 messages'
[[ $(grep -cE '  RX  1A0 ' <<<"$out") -eq 6 ]] || { fail "monitor --filter 100:700 passed 3C0"; echo "$out"; }

# The pin-selected form on the high-speed pins hears the same bus.
run monitor --pins 6,14 --count 2
expect "monitor --pins" 0 out '^-- 2 messages \(2 received, 0 transmitted\)'
grep -Eq '  RX  (1A0|3C0) ' <<<"$out" || fail "monitor --pins 6,14: no bus frames: $out"

# Channels of 29-bit identifiers only (raw CAN with --29bit, J1939) take
# 29-bit filters; the car sends no 29-bit frames.
for args in "--29bit" "--protocol j1939 --pins 6,14" "--29bit --filter 18DAF110:1FFFFFFF"; do
  # shellcheck disable=SC2086
  run monitor $args --duration 0.2
  expect "monitor $args" 0 out '^-- 0 messages \(0 received, 0 transmitted\)'
done

# Ctrl-C: the monitor stops, closes the device and prints its summary.
"$KXTOOL" --library "$LIB" monitor >"$WORK/out" 2>"$WORK/err" </dev/null &
mon=$!
for _ in $(seq 1 100); do grep -q 'kestrix0' "$WORK/out" && break; sleep 0.05; done
kill -INT $mon
wait $mon
rc=$?
out=$(cat "$WORK/out") err=$(cat "$WORK/err")
expect "monitor, Ctrl-C" 0 out '^-- [1-9][0-9]* messages \([0-9]+ received, 0 transmitted\), 0 errors, 0 overflows'
run monitor --count 1
expect "the device is free again after Ctrl-C" 0 out '^-- 1 message \(1 received, 0 transmitted\)'

# ---- send: the echoes as monitor lines, and the frames on the bus
run send 7DF#02010C 18DB33F1#020100
expect "send" 0 out '^ +0\.000000  kestrix0  TX  7DF +\[3\]  02 01 0C  echo$'
expect "send 29 bits" 0 out '  TX  18DB33F1  \[3\]  02 01 00  echo$'
control sent 0 hs-can 2
grep -q 'hs-can 7DF \[3\] 02 01 0C' <<<"$answer" && grep -q 'hs-can 18DB33F1 \[3\] 02 01 00' <<<"$answer" ||
  fail "send: the bus did not carry both frames: $answer"
run send --periodic 20 --duration 0.5 123#AA55
expect "send --periodic" 0 out '^-- ([5-9]|[1-9][0-9]+) frames sent$'
echoes=$(grep -cE '  TX  123 +\[2\]  AA 55  echo$' <<<"$out")
control sent 0 hs-can 100
onbus=$(grep -o 'hs-can 123 \[2\] AA 55' <<<"$answer" | wc -l)
[[ $onbus -ge $echoes && $echoes -ge 5 ]] || fail "send --periodic: $echoes echoes, $onbus frames on the bus"
# The periodic message ended with the run: no more of it reach the bus.
sleep 0.3
control sent 0 hs-can 100
later=$(grep -o 'hs-can 123 \[2\] AA 55' <<<"$answer" | wc -l)
[[ $later -eq $onbus ]] || fail "send --periodic: $((later - onbus)) more frames on the bus after the run"

# ---- ISO 15765: send --iso15765, uds, obd (11-bit ids)
run send --iso15765 7E0 22F190
expect "send --iso15765" 0 out '^7E8  62 F1 90 31 4B 58 53 49 4D 30 30 30 30 30 30 30 30 30 30 31$'
run send --iso15765 7E0 22F1FF
expect "send --iso15765, negative" 0 out '^7E8  7F 22 31  negative: 0x31 requestOutOfRange \(to ReadDataByIdentifier\)$'

run uds --read-did F190
expect "uds --read-did" 0 out '^F190  1KXSIM00000000001$'
run uds --read-did F1A0 --json
expect "uds --read-did, a long DID" 0 out '^\{"did":"F1A0","data":"000102030405'
[[ $(sed -E 's/.*"data":"([0-9A-F]*)".*/\1/' <<<"$out" | tr -d '\n' | wc -c) -eq 2048 ]] ||
  fail "uds --read-did F1A0: not 1024 bytes: $out"
# Write checks by the standard's order: the minimum length first, security
# access before the DID's own length.
run uds 1003 2EF1 2EF19001 3E00
expect "uds requests: session" 0 out '^7E8  50 03 00 32 01 F4$'
expect "uds requests: too short" 0 out '^7E8  7F 2E 13  negative: 0x13 incorrectMessageLengthOrInvalidFormat \(to WriteDataByIdentifier\)$'
expect "uds requests: locked" 0 out '^7E8  7F 2E 33  negative: 0x33 securityAccessDenied \(to WriteDataByIdentifier\)$'
expect "uds requests: tester present" 0 out '^7E8  7E 00$'
run uds --tx 7E1 22F190
expect "uds to the transmission (no UDS)" 1 err '^kxtool: no answer from 7E9 within 2000 ms$'
# A download: the image lands in the engine's flash; the erase is answered
# with responsePending first.
head -c 9000 /dev/urandom >"$WORK/image.bin"
run uds --download "$WORK/image.bin" --address 0x1000 --key-mask 0x4B58534D
expect "uds --download" 0 out '^downloaded 9000 bytes to 0x00001000 in 3 blocks; ECU reset$'
expect "uds --download: progress" 0 out '100%  9000/9000  Transferring '
expect "uds --download: erase" 0 out '^erase +ok after [1-9][0-9]* x responsePending$'
flash=
for offset in 4096 8192 12288; do
  length=$((offset == 12288 ? 9000 - 8192 : 4096))
  control ecu 0 engine flash "$offset" "$length"
  flash+=${answer#ok $length }
done
[[ $flash == "$(od -An -tx1 -v "$WORK/image.bin" | tr -d ' \n' | tr a-f A-F)" ]] ||
  fail "uds --download: the flash does not hold the image: ${flash:0:80}"
run uds --download "$WORK/image.bin" --address 0x1000
expect "uds --download without the key" 1 err 'the ECU asks for a security key: give --key-mask M'

run obd
expect "obd: engine" 0 out '^ECU 7E8  ISO 15765 11-bit, 500000 bit/s$'
expect "obd: transmission" 0 out '^ECU 7E9  ISO 15765 11-bit, 500000 bit/s$'
expect "obd: VIN" 0 out '^  VIN +1KXSIM00000000001$'
expect "obd: calibration" 0 out '^  calibration +KXSIM-TCM-00001$'
expect "obd: stored DTCs" 0 out '^  stored DTCs +P0301 P0420$'
expect "obd: pending DTCs" 0 out '^  pending DTCs +P0171$'
expect "obd: engine speed" 0 out '^  0C +Engine speed +[0-9]+\.[0-9] rpm$'
expect "obd: coolant" 0 out '^  05 +Engine coolant temperature +[0-9]+ degC$'
expect "obd: monitor status" 0 out '^  01 +Monitor status since DTCs cleared +MIL on, 2 DTCs$'
run obd --json
expect "obd --json" 0 out '"response":"7E8","vin":"1KXSIM00000000001"'
python3 -c 'import json,sys; d=json.load(sys.stdin); e=d["ecus"][0]
rpm=[p for p in e["pids"] if p["pid"]=="0C"][0]
sys.exit(0 if d["extended"] is False and e["stored_dtcs"]==["P0301","P0420"] and rpm["unit"]=="rpm" and 500<=rpm["value"]<=8000 else 1)' \
  <<<"$out" || fail "obd --json: $out"
run obd --live 0C,0D --count 3 --interval 50
expect "obd --live" 0 out '^7E8 +0C +Engine speed +[0-9.]+ rpm$'
[[ $(grep -c '^t=' <<<"$out") -eq 3 ]] || fail "obd --live --count 3: $(grep -c '^t=' <<<"$out") rounds"
# --clear asks; without a yes nothing is cleared.
"$KXTOOL" --library "$LIB" obd --clear >"$WORK/out" 2>"$WORK/err" <<<"n"
rc=$? out=$(cat "$WORK/out") err=$(cat "$WORK/err")
expect "obd --clear, answered no" 1 err 'Clear the trouble codes and freeze frame data of 2 ECUs\? \[y/N\] kxtool: nothing cleared'
"$KXTOOL" --library "$LIB" obd --clear >"$WORK/out" 2>"$WORK/err" <<<"y"
rc=$? out=$(cat "$WORK/out") err=$(cat "$WORK/err")
expect "obd --clear" 0 out '^cleared by 7E8 7E9$'
expect "obd --clear: engine" 0 out '^ECU 7E8  stored DTCs now none$'
run obd
expect "obd after --clear" 0 out '^  stored DTCs +none$'

# ---- the same car with 29-bit ids (normal fixed addressing; the engine at
# address 10, the transmission at 18): the scan finds them after the 11-bit
# one found nothing.
stop_sim
python3 - "$SCENARIO" "$WORK/29bit.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
ecus = doc["devices"][0]["vehicle"]["ecus"]
for ecu in ecus:
    ecu["extended"] = True
    del ecu["request_id"], ecu["response_id"]
ecus[1]["address"] = "0x18"
json.dump(doc, open(sys.argv[2], "w"))
PY
start_sim "$WORK/29bit.json"
run obd
expect "obd 29-bit: engine" 0 out '^ECU 18DAF110  ISO 15765 29-bit, 500000 bit/s$'
expect "obd 29-bit: transmission" 0 out '^ECU 18DAF118  ISO 15765 29-bit, 500000 bit/s$'
expect "obd 29-bit: codes" 0 out '^  stored DTCs +P0700$'
run uds --29bit --read-did F190
expect "uds --29bit" 0 out '^F190  1KXSIM00000000001$'
run send --iso15765 18DA18F1 0902
expect "send --iso15765, 29 bits" 0 out '^18DAF118  49 02 01 31 4B 58 53 49 4D'

if [[ $failures -ne 0 ]]; then echo "$failures failure(s)"; exit 1; fi
echo "kxtool vehicle commands: all checks passed"
