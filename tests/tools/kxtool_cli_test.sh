#!/usr/bin/env bash
# kxtool on Linux as a user meets it: help, failures, the registration in
# ~/.passthru (register, lookup, unregister) and --log. Every run gets a
# private HOME, state and runtime folder, so the user's own files are never
# read or touched and no running simulator is seen.
# usage: kxtool_cli_test.sh KXTOOL LIBRARY
set -uo pipefail
KXTOOL=$1
LIB=$(realpath "$2")

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home XDG_STATE_HOME=$WORK/state XDG_RUNTIME_DIR=$WORK/run TMPDIR=$WORK/tmp
mkdir -p "$HOME" "$XDG_STATE_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset KEXPT432_REGISTRATION

RUN=("$KXTOOL")
source "$(dirname "${BASH_SOURCE[0]}")/run_expect.sh"

# ---- usage
run --help
expect "help" 0 err '^Usage: kxtool'
for command in list info update version register unregister; do
  grep -Eq "^  $command " <<<"$err" || fail "help does not list $command"
done
[[ -z $out ]] || fail "help wrote to stdout"
run
expect "no subcommand" 1 err 'A subcommand is required'
run info --bogus
expect "unknown option" 1 err 'bogus'
run update
expect "update without a device" 1 err 'DEVICE is required'

# ---- failures
run list
expect "nothing registered" 1 err "^kxtool: no registration of RAXO in $HOME/.passthru; run 'kxtool register'"
run --library "$WORK/none.so" version
expect "library that does not load" 1 err "^kxtool: cannot load $WORK/none.so: "
run --library /bin/true version
expect "not a library" 1 err '^kxtool: cannot load /bin/true'
# No device can be attached here (no simulator in this runtime folder); the
# library answers with its status and text.
run --library "$LIB" info
expect "no device" 1 err \
  "^kxtool: PassThruOpen: ERR_DEVICE_NOT_CONNECTED: No Kestrix's detected\. Please connect one and retry\.$"
[[ -z $out ]] || fail "a failed info printed data: $out"

# ---- register, then every command finds the library through ~/.passthru
reg=$HOME/.passthru/kestrix.json
mkdir -p "$HOME/.passthru"
# Another product's file sorts first and names our library: not ours, so
# the lookup passes it by and unregister leaves it.
printf '{ "NAME": "Other", "VENDOR": "Else Ltd.", "FUNCTION_LIB": "%s" }\n' "$LIB" >"$HOME/.passthru/aaa.json"
run --library "$LIB" register
expect "register" 0 out "^registered $LIB in $reg$"
python3 - "$reg" "$LIB" "$(realpath "$KXTOOL")" <<'PY' || fail "registration file content"
import json, sys
doc = json.load(open(sys.argv[1]))
want = {"NAME": "RAXO", "VENDOR": "Valtern Inc.", "FUNCTION_LIB": sys.argv[2], "CONFIG_APP": sys.argv[3]}
protocols = ["J1850VPW", "ISO9141", "ISO14230", "CAN", "ISO15765", "J1850VPW_PS", "ISO9141_PS",
             "ISO14230_PS", "CAN_PS", "ISO15765_PS", "J1939_PS", "J1708_PS", "GM_UART_PS", "KX_CEC1_PS"]
want.update({p: True for p in protocols})
want.update({p: False for p in ["J1850PWM", "SCI_A_ENGINE", "SCI_A_TRANS", "SCI_B_ENGINE", "SCI_B_TRANS"]})
if doc != want:
    print("got", doc); sys.exit(1)
PY

run version
expect "version through ~/.passthru" 0 out "^found     $reg$"
expect "version: library" 0 out "^library   $LIB$"
expect "version: DLL text" 0 out '^DLL       RAXO J2534 Library v1\.2\.2\.0$'
expect "version: API text" 0 out '^API       04\.04$'

# --log: the library logs this run through a private copy of the
# registration; the user's file stays as it was and the copy goes.
mkdir -p "$XDG_STATE_HOME/Valtern"
before=$(cat "$reg")
run --log version
expect "log" 0 err "^kxtool: debug log: $XDG_STATE_HOME/Valtern/Logs/RAXO_[0-9_-]+\.txt$"
logfile=$(sed -n 's/^kxtool: debug log: //p' <<<"$err")
grep -q 'PTReadVersion(0,' "$logfile" || fail "the log lacks the PTReadVersion call"
[[ $(cat "$reg") == "$before" ]] || fail "--log changed $reg"
[[ -z $(ls -A "$TMPDIR") ]] || fail "--log left files in TMPDIR: $(ls -A "$TMPDIR")"

# The library for unsigned long clients, found beside kxtool as the other
# is; kxtool itself, whose J2534 integers are 32 bits, then loads the
# libkexpt432.so beside it, reading the same registration.
ULONG_LIB=$(dirname "$LIB")/libkexpt432_ulong.so
if [[ -f $ULONG_LIB ]]; then
  run register --ulong
  expect "register --ulong" 0 out "^registered $ULONG_LIB in $reg$"
  grep -q "\"FUNCTION_LIB\": \"$ULONG_LIB\"" "$reg" || fail "register --ulong: FUNCTION_LIB is not $ULONG_LIB"
  run version
  expect "version with the ulong library registered" 0 out "^library   $LIB$"
  expect "version with the ulong library registered: API" 0 out '^API       04\.04$'
  run --library "$LIB" register --ulong
  expect "--ulong with --library" 1 err 'give one'
  run --library "$ULONG_LIB" version
  expect "version --library of the ulong library" 0 out "^library   $LIB$"
fi

# Registering again keeps the vendor values a user added.
python3 - "$reg" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1])); doc["DialogInhibit"] = 0
json.dump(doc, open(sys.argv[1], "w"))
PY
run register --library "$LIB"
expect "register again" 0 out '^registered '
grep -q '"DialogInhibit": 0' "$reg" || fail "registering again lost DialogInhibit"

# ---- unregister
run unregister
expect "unregister" 0 out "^removed $reg$"
[[ ! -e $reg ]] || fail "unregister left $reg"
[[ -e $HOME/.passthru/aaa.json ]] || fail "unregister removed another product's file"
run version
expect "lookup after unregister" 1 err '^kxtool: no registration of RAXO'
run unregister
expect "unregister twice" 0 err 'nothing to remove'

# A foreign file under our name is left alone.
printf '{ "NAME": "Other", "VENDOR": "Else Ltd." }\n' >"$reg"
run unregister
expect "foreign kestrix.json" 1 err 'is not a registration of RAXO'
[[ -e $reg ]] || fail "unregister removed a foreign file"

if [[ $failures -ne 0 ]]; then echo "$failures failure(s)"; exit 1; fi
echo "kxtool command line: all checks passed"
