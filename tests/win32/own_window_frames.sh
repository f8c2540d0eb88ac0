#!/usr/bin/env bash
# Makes wine draw the window frames of one Windows program itself and map
# its windows without a window manager: the private Xvfb display of the
# dialog tests has none, so captions would be missing from the pictures and
# every closed window would wait for a manager that never answers.
#
#   own_window_frames.sh <program file name>
set -euo pipefail
key="HKCU\\Software\\Wine\\AppDefaults\\$1\\X11 Driver"
wine reg add "$key" /v Managed /t REG_SZ /d N /f >/dev/null
wine reg add "$key" /v Decorated /t REG_SZ /d N /f >/dev/null
