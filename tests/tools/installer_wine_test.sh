#!/usr/bin/env bash
# kexpt432-setup.exe under wine: a silent install puts the files in place and
# writes the J2534 registration; the installed kxtool.exe finds the DLL
# through the registry alone (and, when the simulator is installed too,
# lists and shows the simulated device); the silent uninstall leaves neither
# the files nor the keys behind.
# Runs in the prefix of scripts/wine-env (WINEPREFIX from the caller).
# usage: installer_wine_test.sh SETUP_EXE REGISTRATION_TEMPLATE SCENARIO
set -uo pipefail
SETUP=$1 TEMPLATE=$2 SCENARIO=$3

KEY='HKLM\SOFTWARE\PassThruSupport.04.04\Valtern Inc. - RAXO'
PARENT='HKLM\SOFTWARE\PassThruSupport.04.04'
UNINSTKEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kexpt432'
WINDIR='C:\Program Files\Valtern\RAXO'
DIR=$WINEPREFIX/drive_c/Program\ Files/Valtern/RAXO

WORK=$(mktemp -d)
SIM_PID=
cleanup() {
  [[ -n $SIM_PID ]] && kill -INT "$SIM_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
has_key() { wine reg query "$1" >/dev/null 2>&1; }
# Waits until the install folder is gone (the uninstaller finishes from a
# copy of itself after the started program has returned).
wait_gone() {
  for _ in $(seq 1 150); do [[ -e $DIR ]] || return 0; sleep 0.2; done
  return 1
}
uninstall() {
  wine "$WINDIR\\uninstall.exe" /S </dev/null >/dev/null 2>&1
  wait_gone
}

# A run that was cut short may have left an installation.
[[ -e $DIR/uninstall.exe ]] && uninstall
parent_before=absent
has_key "$PARENT" && parent_before=present

# ---- install
wine "$SETUP" /S </dev/null >"$WORK/setup.log" 2>&1 || fail "setup /S exited $?"
expected_files="kexpt432.dll kxtool.exe kxconfig.exe uninstall.exe"
[[ -e $DIR/kxsim.exe ]] && expected_files="$expected_files kxsim.exe"
for f in $expected_files; do [[ -f $DIR/$f ]] || fail "not installed: $f"; done

wine reg query "$KEY" 2>/dev/null | tr -d '\r' >"$WORK/key"
python3 - "$WORK/key" "$TEMPLATE" "$WINDIR" <<'PY' || fail "registry key content"
import json, re, sys
lines = open(sys.argv[1]).read().splitlines()
values = {}
for line in lines:
    m = re.match(r"^\s+(\S+)\s+(REG_SZ|REG_DWORD)\s+(.*)$", line)
    if m:
        values[m.group(1)] = (m.group(2), m.group(3))
template = json.loads(open(sys.argv[2]).read().replace("@KX_FUNCTION_LIB@", "").replace("@KX_CONFIG_APP@", ""))
protocols = [k for k, v in template.items() if v is True]
unsupported = [k for k, v in template.items() if v is False]
windir = sys.argv[3]
want = {
    "Name": ("REG_SZ", "RAXO"),
    "Vendor": ("REG_SZ", "Valtern Inc."),
    "FunctionLibrary": ("REG_SZ", windir + "\\kexpt432.dll"),
    "ConfigApplication": ("REG_SZ", windir + "\\kxconfig.exe"),
    "ProtocolsSupported": ("REG_SZ", ",".join(protocols)),
}
want.update({p: ("REG_DWORD", "0x1") for p in protocols})
want.update({p: ("REG_DWORD", "0x0") for p in unsupported})
if values != want:
    for k in sorted(set(values) | set(want)):
        if values.get(k) != want.get(k):
            print(k, "got", values.get(k), "want", want.get(k))
    sys.exit(1)
PY
has_key "$UNINSTKEY" || fail "no entry in the list of installed programs"

# ---- the installed kxtool.exe, started away from the build, finds the DLL
# through the registry alone.
cd "$WORK"
wine "$WINDIR\\kxtool.exe" version </dev/null 2>&1 | tr -d '\r' >"$WORK/version"
grep -qx 'found     HKLM\\SOFTWARE\\PassThruSupport.04.04\\Valtern Inc. - RAXO' "$WORK/version" ||
  { cat "$WORK/version"; fail "version: not found through the registry"; }
grep -qxF "library   $WINDIR\\kexpt432.dll" "$WORK/version" || { cat "$WORK/version"; fail "version: not the installed DLL"; }

if [[ -e $DIR/kxsim.exe ]]; then
  # End to end against the installed simulator.
  wine "$WINDIR\\kxsim.exe" run --scenario "$(winepath -w "$SCENARIO")" </dev/null >"$WORK/sim" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 1 150); do grep -qE 'RAXO #|SIMRAXO|USB\\' "$WORK/sim" && break; sleep 0.2; done
  grep -qE 'RAXO #|SIMRAXO|USB\\' "$WORK/sim" || { cat "$WORK/sim"; fail "kxsim.exe did not show a device"; }
  for command in list info; do
    wine "$WINDIR\\kxtool.exe" $command </dev/null >"$WORK/$command" 2>&1 || { cat "$WORK/$command"; fail "kxtool.exe $command"; }
  done
  grep -q '^RAXO #' "$WORK/list" || { cat "$WORK/list"; fail "list shows no device"; }
  grep -q '^TYPE ' "$WORK/info" || { cat "$WORK/info"; fail "info shows no boards"; }
  kill -INT "$SIM_PID" 2>/dev/null
  wait "$SIM_PID" 2>/dev/null
  SIM_PID=
else
  # Without the simulator: the DLL was loaded through the registry and
  # answered, either with the devices or with its status and text.
  wine "$WINDIR\\kxtool.exe" list </dev/null >"$WORK/list" 2>&1
  rc=$?
  tr -d '\r' <"$WORK/list" >"$WORK/list.txt"
  if [[ $rc -ne 0 ]] && ! grep -qE '^kxtool: PassThru[A-Za-z]+: [A-Z_0-9:?-]+: ' "$WORK/list.txt"; then
    cat "$WORK/list.txt"; fail "list did not reach the registered DLL"
  fi
fi
cd - >/dev/null

# ---- uninstall
uninstall || fail "the uninstaller left $DIR"
[[ -e $WINEPREFIX/drive_c/Program\ Files/Valtern ]] && fail "the uninstaller left the Valtern folder"
has_key "$KEY" && fail "the uninstaller left $KEY"
has_key "$UNINSTKEY" && fail "the uninstaller left $UNINSTKEY"
if [[ $parent_before == absent ]] && has_key "$PARENT"; then fail "the uninstaller left $PARENT"; fi

if [[ $failures -ne 0 ]]; then echo "$failures failure(s)"; exit 1; fi
echo "installer under wine: all checks passed"
