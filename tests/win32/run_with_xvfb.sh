#!/usr/bin/env bash
# Runs one command on a private Xvfb display and turns the pictures it saves
# into PNG files.
#
#   run_with_xvfb.sh <picture folder> <command> [args...]
#
# The command runs in a working folder of its own with the display in
# DISPLAY; every <name>.bmp that it leaves there becomes <name>.png in the
# picture folder, replacing a picture of that name (several tests share the
# folder). The display is the first free one, and Xvfb is stopped when the
# command ends. Exit status: the command's.
set -uo pipefail
folder=$1
shift
mkdir -p "$folder"

work=$(mktemp -d)
mkdir "$work/pictures"
xvfb_pid=
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes its display number to the pipe once it accepts clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! read -r -t 30 number <"$work/display"; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$number

(cd "$work/pictures" && "$@")
status=$?

for picture in "$work/pictures"/*.bmp; do
  [[ -e "$picture" ]] || continue
  name=$(basename "$picture" .bmp)
  rm -f "$folder/$name.png"
  convert "$picture" "$folder/$name.png" || status=1
done
exit $status
