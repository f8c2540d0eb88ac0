#!/usr/bin/env bash
# Runs after the Windows tests that present simulated devices in the USB
# device registry: the prefix keeps none of them. Registrations of
# simulators that ended without withdrawing their devices (a terminated
# child, a run that was cut short) are removed as stale; a registration
# that is still live (a simulator left running) fails the test.
# Runs in the prefix of scripts/wine-env (WINEPREFIX from the caller).
# usage: registry_clean.sh KXSIM_EXE
set -uo pipefail
KXSIM=$1
wine "$KXSIM" registered --remove-stale </dev/null 2>&1 | tr -d '\r'
left=$(wine "$KXSIM" registered </dev/null 2>/dev/null | tr -d '\r')
if [[ -n $left ]]; then
  echo "still registered:"
  echo "$left"
  exit 1
fi
echo "no simulated device is registered"
