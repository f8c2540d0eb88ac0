#!/usr/bin/env bash
# kxtool.exe finds kxsim.exe's devices the way it finds a real Kestrix:
# through the USB device registry, the interface path and its exclusive
# open, with the simulator's announcement files hidden from the library.
# Also: with that path off the same devices are not found; the announcement
# path on its own still finds them; a simulator that was killed leaves a
# registration that lists nothing and is removed as stale.
# Runs in the prefix of scripts/wine-env (WINEPREFIX from the caller).
# usage: hardware_path_test.sh KXSIM_EXE KXTOOL_EXE DLL HOLD_EXE SCENARIO
set -uo pipefail
KXSIM=$1 KXTOOL=$2 HOLD=$4 SCENARIO=$5
DLL=$(winepath -w "$(realpath "$3")" 2>/dev/null)

WORK=$(mktemp -d)
SIM_PID= HOLD_PID=
stop_sim() {
  if [[ -n $SIM_PID ]]; then
    exec 7>&-
    wait "$SIM_PID" 2>/dev/null
    SIM_PID=
  fi
}
cleanup() {
  [[ -n $HOLD_PID ]] && { exec 8>&-; wait "$HOLD_PID" 2>/dev/null; }
  stop_sim
  wine "$KXSIM" registered --remove-stale </dev/null >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Two devices, the second in instance-ID order first in the scenario.
python3 - "$SCENARIO" "$WORK/two.json" <<'PY'
import copy, json, sys
doc = json.load(open(sys.argv[1]))
first = doc["devices"][0]
second = copy.deepcopy(first)
first["serial"], second["serial"] = "SIMRAXO010002220", "SIMRAXO010001110"
doc["devices"] = [first, second]
json.dump(doc, open(sys.argv[2], "w"), indent=2)
PY
SCENARIO_W=$(winepath -w "$WORK/two.json")

# Starts kxsim.exe with its control commands from fd 7; returns once it
# has listed its devices (each once hosts can find it).
start_sim() {
  rm -f "$WORK/ctl" "$WORK/sim.out"
  mkfifo "$WORK/ctl"
  wine "$KXSIM" run --control --scenario "$SCENARIO_W" "$@" <"$WORK/ctl" >"$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  exec 7>"$WORK/ctl"
  for _ in $(seq 1 300); do
    [[ $(grep -c '^RAXO #' "$WORK/sim.out") -ge 2 ]] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$WORK/sim.err"
  fail "kxsim.exe $* did not list its devices"
}
# Sends one control command and waits for its answer line.
control() {
  local lines
  lines=$(wc -l <"$WORK/sim.out")
  echo "$*" >&7
  for _ in $(seq 1 100); do
    [[ $(wc -l <"$WORK/sim.out") -gt $lines ]] && return 0
    sleep 0.1
  done
  fail "no answer to '$*'"
}
# kxtool list with the columns' padding squeezed to two blanks.
list() {
  wine "$KXTOOL" --library "$DLL" list </dev/null 2>/dev/null | tr -d '\r' | sed -E 's/  +/  /g' >"$WORK/list"
}
expect_list() {
  local name=$1 want=$2
  list
  [[ $(cat "$WORK/list") == "$want" ]] || { fail "$name: kxtool list shows"; cat "$WORK/list"; echo "wanted"; echo "$want"; }
}
ID1='USB\VID_3A7C&PID_0432\SIMRAXO010001110'
ID2='USB\VID_3A7C&PID_0432\SIMRAXO010002220'
BOTH="RAXO #000111  $ID1
RAXO #000222  $ID2"

# Registrations left by a run that was cut short.
wine "$KXSIM" registered --remove-stale </dev/null >/dev/null 2>&1

# ---- the hardware path alone
start_sim --present-on usb
ls "$(winepath -u 'C:\users')"/*/AppData/Local/Valtern/kxsim/*.json >/dev/null 2>&1 &&
  fail "kxsim.exe --present-on usb wrote announcement files"
expect_list "two devices, in instance-ID order" "$BOTH"

wine "$KXTOOL" --library "$DLL" info 'RAXO #000222' </dev/null 2>"$WORK/info.err" | tr -d '\r' >"$WORK/info"
grep -qxF "device    RAXO #000222" "$WORK/info" || { cat "$WORK/info" "$WORK/info.err"; fail "info: not opened"; }
grep -q '^RAXO  firmware  SIMRAXO010002220 ' "$WORK/info" || { cat "$WORK/info"; fail "info: no board line"; }

# Held by another process: in use.
path2=$(wine "$KXSIM" registered </dev/null 2>/dev/null | tr -d '\r' | awk -v id="$ID2" '$1 == id {print $2}')
[[ $path2 == '\\?\usb#vid_3a7c&pid_0432#simraxo010002220#{'*'}' ]] || fail "interface path of $ID2: '$path2'"
rm -f "$WORK/hold"
mkfifo "$WORK/hold"
wine "$HOLD" "$path2" <"$WORK/hold" >"$WORK/hold.out" 2>&1 &
HOLD_PID=$!
exec 8>"$WORK/hold"
for _ in $(seq 1 100); do grep -q held "$WORK/hold.out" && break; sleep 0.1; done
grep -q held "$WORK/hold.out" || { cat "$WORK/hold.out"; fail "could not hold $path2"; }
expect_list "a device held by another process" "RAXO #000111  $ID1
RAXO #000222 (in use)  $ID2"
exec 8>&-
wait "$HOLD_PID"
HOLD_PID=

# Unplugged: gone, not in use.
control unplug SIMRAXO010002220
expect_list "after an unplug" "RAXO #000111  $ID1"
control replug SIMRAXO010002220
expect_list "after the replug" "$BOTH"
stop_sim
[[ -z $(wine "$KXSIM" registered </dev/null 2>/dev/null | tr -d '\r') ]] || fail "a stopped simulator left registrations"
expect_list "after the simulator stopped" ""

# ---- a simulator that was killed: its registrations stay, the paths lead
# nowhere; no device is listed, not even in use, and both are stale.
start_sim --present-on usb
wine taskkill /F /IM kxsim.exe </dev/null >/dev/null 2>&1
wait "$SIM_PID" 2>/dev/null
exec 7>&-
SIM_PID=
wine "$KXSIM" registered </dev/null 2>/dev/null | tr -d '\r' | awk '{print $1, $3}' >"$WORK/registered"
[[ $(cat "$WORK/registered") == "$ID1 stale
$ID2 stale" ]] || { fail "after a kill, registered shows"; cat "$WORK/registered"; }
expect_list "registrations of a killed simulator" ""
wine "$KXSIM" registered --remove-stale </dev/null >/dev/null 2>&1
[[ -z $(wine "$KXSIM" registered </dev/null 2>/dev/null | tr -d '\r') ]] || fail "stale registrations not removed"

# ---- the hardware path off, the announcements where the library does not
# look: nothing is found.
start_sim --present-on announcements --folder "$(winepath -w "$WORK")"
[[ -e $WORK/SIMRAXO010001110.json ]] || fail "kxsim.exe did not announce in its folder"
expect_list "announcements hidden, hardware path off" ""
stop_sim

# ---- the announcement path alone still finds the devices.
start_sim --present-on announcements
expect_list "announcements only" "$BOTH"
stop_sim

# ---- both (the default under wine): each device once.
start_sim
expect_list "both paths" "$BOTH"
stop_sim
[[ -z $(wine "$KXSIM" registered </dev/null 2>/dev/null | tr -d '\r') ]] || fail "registrations left after both paths"

if [[ $failures -ne 0 ]]; then echo "$failures failure(s)"; exit 1; fi
echo "hardware path under wine: all checks passed"
