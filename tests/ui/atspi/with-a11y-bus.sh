#!/usr/bin/env bash
# Runs a command with a session bus of its own, so that the toolkit's
# accessibility bridge and a screen reader's library (AT-SPI) meet there and
# nowhere else. The accessibility bus that the bus starts on demand ends with
# it; whatever still holds the address afterwards is ended by its id.
set -u
dir=$(mktemp -d)
dbus-daemon --session --fork --print-address=3 --print-pid=4 \
  3>"$dir/address" 4>"$dir/pid" || { rm -rf "$dir"; exit 1; }
address=$(head -1 "$dir/address")
bus=$(head -1 "$dir/pid")
DBUS_SESSION_BUS_ADDRESS=$address "$@"
status=$?
kill "$bus" 2>/dev/null
for _ in $(seq 50); do
  left=()
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null |
      grep -qxF "DBUS_SESSION_BUS_ADDRESS=$address"; then
      left+=("$pid")
    fi
  done
  [ ${#left[@]} -eq 0 ] && break
  sleep 0.1
done
[ ${#left[@]} -gt 0 ] && kill "${left[@]}" 2>/dev/null
rm -rf "$dir"
exit "$status"
