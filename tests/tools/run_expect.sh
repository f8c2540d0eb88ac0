# What the kxtool test scripts share: fail, run and expect. A script sets
# WORK (its scratch folder) and RUN (the command that run() starts, ahead of
# its arguments) and sources this file; it ends with its count of failures.

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run ARGS...: runs "${RUN[@]}" ARGS without input, leaving rc, out and err
# (carriage returns taken out: programs under wine end their lines with them).
run() {
  "${RUN[@]}" "$@" >"$WORK/out" 2>"$WORK/err" </dev/null
  rc=$?
  out=$(tr -d '\r' <"$WORK/out")
  err=$(tr -d '\r' <"$WORK/err")
}

# expect NAME RC STREAM REGEX: the last run exited RC and STREAM (out|err)
# matches the extended REGEX.
expect() {
  local name=$1 want=$2 stream=$3 regex=$4 text
  [[ $stream == out ]] && text=$out || text=$err
  if [[ $rc -ne $want ]]; then fail "$name: exit $rc, wanted $want; stderr: $err"; return; fi
  if ! grep -Eq -- "$regex" <<<"$text"; then fail "$name: $stream does not match /$regex/:"; echo "$text"; fi
}
