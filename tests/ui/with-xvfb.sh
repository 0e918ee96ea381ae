#!/usr/bin/env bash
# Runs a command on an X server of its own, so that tests can run in
# parallel without sharing a display (a shared one loses clicks when another
# test's window maps under the pointer).
set -u
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$dir/display" >/dev/null 2>"$dir/xvfb.log" &
xvfb=$!
display=
read -r -t 20 display <"$dir/display"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi
DISPLAY=":$display" "$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$status"
