#!/usr/bin/env bash
# kxtool.exe under wine: help, failures through the DLL, the versions, and
# --log, which sets HKCU DebugEnable for the run and puts it back as it was.
# Runs in the prefix of scripts/wine-env (WINEPREFIX from the caller).
# usage: kxtool_wine_test.sh KXTOOL_EXE DLL
set -uo pipefail
KXTOOL=$1
DLL=$(winepath -w "$(realpath "$2")" 2>/dev/null)
KEY='HKCU\Software\PassThruSupport.04.04\Valtern Inc. - RAXO'

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RUN=(wine "$KXTOOL")
source "$(dirname "${BASH_SOURCE[0]}")/run_expect.sh"
# The DebugEnable value as `reg query` shows it, or "absent".
debug_enable() {
  wine reg query "$KEY" /v DebugEnable 2>/dev/null | tr -d '\r' | awk '/DebugEnable/ {print $3; found=1} END {if (!found) print "absent"}'
}

run --help
expect "help" 0 err '^Usage: kxtool'
for command in list info update version register unregister; do
  grep -Eq "^  $command " <<<"$err" || fail "help does not list $command"
done

run --library "$DLL" version
expect "version: DLL text" 0 out '^DLL       RAXO J2534 Library v1\.2\.2\.0$'
expect "version: API text" 0 out '^API       04\.04$'

run --library "$DLL" info
expect "no device" 1 err \
  "^kxtool: PassThruOpen: ERR_DEVICE_NOT_CONNECTED: No Kestrix's detected\. Please connect one and retry\.$"

run register
expect "register on Windows" 1 err 'the installer registers the library'

# --log with DebugEnable absent and with DebugEnable 0 beforehand: on for
# the run, as before afterwards. The value this test found is put back at
# the end, as the library's own log tests share it.
original=$(debug_enable)
for start in absent 0x0; do
  if [[ $start == absent ]]; then
    wine reg delete "$KEY" /v DebugEnable /f >/dev/null 2>&1
  else
    wine reg add "$KEY" /v DebugEnable /t REG_DWORD /d 0 /f >/dev/null 2>&1
  fi
  [[ $(debug_enable) == "$start" ]] || fail "could not prepare DebugEnable $start"
  run --log --library "$DLL" version
  expect "log ($start)" 0 err '^kxtool: debug log: C:\\Valtern\\Logs\\RAXO_[0-9_-]+\.txt$'
  logfile=$(winepath -u "$(sed -n 's/^kxtool: debug log: //p' <<<"$err")" 2>/dev/null)
  grep -q 'PTReadVersion(0,' "$logfile" 2>/dev/null || fail "log ($start): no PTReadVersion call in $logfile"
  [[ $(debug_enable) == "$start" ]] || fail "log ($start): DebugEnable is $(debug_enable) afterwards"
done
if [[ $original == absent ]]; then
  wine reg delete "$KEY" /v DebugEnable /f >/dev/null 2>&1
else
  wine reg add "$KEY" /v DebugEnable /t REG_DWORD /d $((original)) /f >/dev/null 2>&1
fi
[[ $(debug_enable) == "$original" ]] || fail "DebugEnable not put back to $original"

if [[ $failures -ne 0 ]]; then echo "$failures failure(s)"; exit 1; fi
echo "kxtool.exe under wine: all checks passed"
