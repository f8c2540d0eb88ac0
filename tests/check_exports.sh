#!/usr/bin/env bash
# Checks a built library's boundary: it exports exactly the 18 PassThru
# functions, undecorated, and (for the DLL) imports only system DLLs.
# usage: check_exports.sh so|dll LIBRARY
set -euo pipefail
kind=$1 lib=$2
expected="PassThruClose PassThruConnect PassThruDisconnect PassThruFirmwareUpdate PassThruGetLastError
PassThruGetNextTorvane PassThruIoctl PassThruOpen PassThruReadDetails PassThruReadMsgs PassThruReadVersion
PassThruSetIncomingMsgCallback PassThruSetProgrammingVoltage PassThruStartMsgFilter PassThruStartPeriodicMsg
PassThruStopMsgFilter PassThruStopPeriodicMsg PassThruWriteMsgs"
expected=$(echo $expected | tr ' ' '\n' | sort)

case $kind in
  so)
    actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
    ;;
  dll)
    dump=$(i686-w64-mingw32-objdump -p "$lib")
    actual=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -oE '^\s*\[ *[0-9]+\] [A-Za-z_@0-9]+' | sed 's/.*\] //' | sort)
    imports=$(echo "$dump" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
    for dll in $imports; do
      case $dll in
        kernel32.dll|advapi32.dll|user32.dll|gdi32.dll|comctl32.dll|setupapi.dll|cfgmgr32.dll|shlwapi.dll|ole32.dll|msvcrt.dll|shell32.dll) ;;
        *) echo "imports a non-system DLL: $dll"; exit 1 ;;
      esac
    done
    echo "imports: $(echo $imports)"
    ;;
  *) echo "usage: $0 so|dll LIBRARY"; exit 2 ;;
esac

if [ "$actual" != "$expected" ]; then
  echo "exports differ from the 18 PassThru functions:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports: the 18 PassThru functions"
