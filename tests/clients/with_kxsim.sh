#!/usr/bin/env bash
# Runs a client program against a kxsim process of its own, in a private
# environment (HOME, state, runtime folder, registration, no USB devices of
# the machine), and stops the simulator afterwards.
# usage: with_kxsim.sh KXSIM SCENARIO|- PROGRAM ARGS...
set -uo pipefail
KXSIM=$1 SCENARIO=$2
shift 2
WORK=$(mktemp -d)
SIM_PID=
cleanup() {
  [[ -n $SIM_PID ]] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export HOME=$WORK/home XDG_STATE_HOME=$WORK/state XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" "$WORK/sysfs"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export KX_SYSFS_USB_DEVICES=$WORK/sysfs
printf '{ "NAME": "RAXO", "VENDOR": "Valtern Inc.", "SimulatorFolder": "%s" }\n' "$WORK/sim" >"$WORK/registration.json"
export KEXPT432_REGISTRATION=$WORK/registration.json
args=(run --folder "$WORK/sim")
[[ $SCENARIO != - ]] && args+=(--scenario "$SCENARIO")
"$KXSIM" "${args[@]}" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
# The simulator says when its device is announced.
for _ in $(seq 1 200); do
  grep -q 'running' "$WORK/sim.out" && break
  kill -0 "$SIM_PID" 2>/dev/null || { cat "$WORK/sim.out"; exit 1; }
  sleep 0.1
done
"$@"
