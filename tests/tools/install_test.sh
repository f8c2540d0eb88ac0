#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the library, kxtool and the
# registration template land there; the template names the installed files
# and has the same keys as the file `kxtool register` writes; the installed
# kxtool registers the installed library without being told where it is and
# then finds it through ~/.passthru alone.
# usage: install_test.sh CMAKE BUILD_DIR LIBDIR
set -uo pipefail
CMAKE=$1 BUILD=$2 LIBDIR=$3

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
export HOME=$WORK/home XDG_STATE_HOME=$WORK/state XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME"
unset KEXPT432_REGISTRATION

fail() { echo "FAIL: $*"; exit 1; }

"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "cmake --install"; }
LIB=$PREFIX/$LIBDIR/libkexpt432.so
TOOL=$PREFIX/bin/kxtool
TEMPLATE=$PREFIX/share/kexpt432/kestrix.json
for f in "$LIB" "$TOOL" "$TEMPLATE"; do [[ -f $f ]] || fail "not installed: $f"; done
[[ -x $TOOL ]] || fail "$TOOL is not executable"
if [[ -f $BUILD/bin/libkexpt432_ulong.so ]]; then
  [[ -f $PREFIX/$LIBDIR/libkexpt432_ulong.so ]] || fail "libkexpt432_ulong.so was built but not installed"
fi
if [[ -x $BUILD/bin/kxsim ]]; then [[ -x $PREFIX/bin/kxsim ]] || fail "kxsim was built but not installed"; fi

"$TOOL" register >"$WORK/out" 2>&1 || { cat "$WORK/out"; fail "installed kxtool register"; }
python3 - "$TEMPLATE" "$HOME/.passthru/kestrix.json" "$LIB" "$TOOL" <<'PY' || fail "template and registration differ"
import json, sys
template, registered = (json.load(open(p)) for p in sys.argv[1:3])
lib, tool = sys.argv[3:5]
ok = True
if template.get("FUNCTION_LIB") != lib or template.get("CONFIG_APP") != tool:
    print("template names", template.get("FUNCTION_LIB"), template.get("CONFIG_APP")); ok = False
if list(template) != list(registered) or template != registered:
    print("template:  ", template); print("registered:", registered); ok = False
sys.exit(0 if ok else 1)
PY

"$TOOL" version >"$WORK/out" 2>&1 || { cat "$WORK/out"; fail "installed kxtool version"; }
grep -q "^library   $LIB$" "$WORK/out" || { cat "$WORK/out"; fail "version does not name the installed library"; }
echo "install tree: all checks passed"
