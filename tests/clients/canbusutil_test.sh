#!/usr/bin/env bash
# Qt's canbusutil dumps the CAN traffic of a kxsim scenario through the
# passthrucan plugin and the library: `canbusutil -l passthrucan LIBRARY`
# opens the first Kestrix, connects CAN at 500 kbit/s and prints each frame.
# usage: canbusutil_test.sh CANBUSUTIL LIBRARY KXSIM SCENARIO
set -uo pipefail
CANBUSUTIL=$1 LIB=$(realpath "$2") KXSIM=$3 SCENARIO=$4

WORK=$(mktemp -d)
SIM_PID= TOOL_PID=
cleanup() {
  [[ -n $TOOL_PID ]] && kill "$TOOL_PID" 2>/dev/null && wait "$TOOL_PID" 2>/dev/null
  [[ -n $SIM_PID ]] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_STATE_HOME=$WORK/state XDG_RUNTIME_DIR=$WORK/run QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$WORK/sysfs"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export KX_SYSFS_USB_DEVICES=$WORK/sysfs
printf '{ "NAME": "RAXO", "VENDOR": "Valtern Inc.", "SimulatorFolder": "%s" }\n' "$WORK/sim" >"$WORK/registration.json"
export KEXPT432_REGISTRATION=$WORK/registration.json

"$KXSIM" run --folder "$WORK/sim" --scenario "$SCENARIO" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
# canbusutil opens the first device it finds once: start it only after the
# simulator has announced its device.
for _ in $(seq 1 200); do
  grep -q 'running' "$WORK/sim.out" && break
  kill -0 "$SIM_PID" 2>/dev/null || { cat "$WORK/sim.out"; exit 1; }
  sleep 0.1
done
"$CANBUSUTIL" -l passthrucan "$LIB" >"$WORK/out" 2>"$WORK/err" &
TOOL_PID=$!

# canbusutil listens until it is stopped: wait (bounded) for the frames.
frames() { grep -cE '^ +(123|456) +\[' "$WORK/out"; }
for _ in $(seq 1 200); do
  (( $(frames) >= 12 )) && break
  kill -0 "$TOOL_PID" 2>/dev/null || break
  sleep 0.1
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
(( $(frames) >= 12 )) || fail "fewer than 12 frames within 20 s"
first=$(head -n 12 "$WORK/out")
grep -qE '^ +123 +\[4\] +11 22 33 44$' <<<"$first" || fail "no frame 123 [4] 11 22 33 44"
grep -qE '^ +456 +\[8\] +DE AD BE EF 01 02 03 04$' <<<"$first" || fail "no frame 456 [8] DE AD BE EF 01 02 03 04"
# Nothing else is on the bus: each of the first lines is one of the two frames.
if grep -vqE '^ +123 +\[4\] +11 22 33 44$|^ +456 +\[8\] +DE AD BE EF 01 02 03 04$' <<<"$first"; then
  fail "lines that are not the scenario's frames"
fi
if (( failures > 0 )); then
  echo "--- canbusutil stdout"; head -20 "$WORK/out"; echo "--- stderr"; cat "$WORK/err"; echo "--- kxsim"; cat "$WORK/sim.out"
  exit 1
fi
echo "canbusutil: $(frames) frames of the scenario received"
