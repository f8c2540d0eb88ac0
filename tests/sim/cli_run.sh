#!/usr/bin/env bash
# End to end through the command line: `kxsim run` announces its device,
# `kxsim list` and `kxsim probe` find and open it as a host does, the control
# input answers, --trace shows the frames (the vehicle's too), and the simulator stops cleanly
# (SIGTERM on Linux; the end of its control input under wine).
#   cli_run.sh KXSIM [wine]
set -u
KXSIM=$1
RUNNER=${2:-}
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; exec 3>&-; rm -rf "$work"' EXIT
folder="$work/announce"
if [[ -n "$RUNNER" ]]; then arg_folder=$(winepath -w "$folder" 2>/dev/null); else arg_folder=$folder; fi
fail() { echo "FAIL: $*"; echo "--- kxsim output"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }

mkfifo "$work/in"
$RUNNER "$KXSIM" run --control --trace --folder "$arg_folder" <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/in"

for _ in $(seq 1 300); do grep -q 'SIMRAXO010001230' "$work/out" 2>/dev/null && break; sleep 0.1; done
grep -qE '^RAXO #000123  USB.VID_3A7C&PID_0432.SIMRAXO010001230  ' "$work/out" || fail "no device line"
[[ -f "$folder/SIMRAXO010001230.json" ]] || fail "not announced"

$RUNNER "$KXSIM" list --folder "$arg_folder" >"$work/list" 2>&1 || fail "list failed"
grep -q 'SIMRAXO010001230' "$work/list" || fail "list does not show the device: $(cat "$work/list")"

$RUNNER "$KXSIM" probe SIMRAXO010001230 --folder "$arg_folder" >"$work/probe" 2>&1 || fail "probe failed: $(cat "$work/probe")"
grep -q 'cGetBoardInfoResp .*7:RAXO 1:BOARDSTATUS_FIRMWARE' "$work/probe" || fail "probe: $(cat "$work/probe")"
grep -q 'text="SIMRAXO010001230"' "$work/probe" || fail "probe serial: $(cat "$work/probe")"

echo "status 0" >&3
for _ in $(seq 1 100); do grep -q '^ok SIMRAXO010001230 usb=present' "$work/out" && break; sleep 0.1; done
grep -q '^ok SIMRAXO010001230 usb=present' "$work/out" || fail "no control answer"
grep -qE 'SIMRAXO010001230 +[0-9]+\.[0-9]{6} rx 256:cEchoPacket b=00:board-PC r=\$00 -> b=01:board-1 r=\$00 t=0001:0000' "$work/out" ||
  fail "no trace of the echo"
grep -qE ' tx 33033:cGetBoardInfoResp .* retval=0:eSuccess \[01:board-1 7:RAXO' "$work/out" || fail "no trace of board info"

# A frame from the vehicle shows in the trace as a bus line.
echo "bus 0 hs-can 000007E8 0441 0C0D48000000" >&3
for _ in $(seq 1 100); do grep -q ' bus hs-can 7E8 \[8\] 04 41 0C 0D 48 00 00 00  (vehicle)' "$work/out" && break; sleep 0.1; done
grep -q ' bus hs-can 7E8 \[8\] 04 41 0C 0D 48 00 00 00  (vehicle)' "$work/out" || fail "no trace of the bus frame"

if [[ -z "$RUNNER" ]]; then
  kill -TERM $pid
  wait $pid
  status=$?
  [[ $status -eq 143 ]] || fail "exit status $status after SIGTERM"
else
  exec 3>&-
  wait $pid
  status=$?
  [[ $status -eq 0 ]] || fail "exit status $status at the end of input"
fi
[[ ! -f "$folder/SIMRAXO010001230.json" ]] || fail "announcement left behind"
grep -q 'kxsim: stopped' "$work/err" || fail "no clean stop"
echo "kxsim command line: ok"
