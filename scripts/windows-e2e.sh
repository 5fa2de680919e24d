#!/usr/bin/env bash
# The Windows programs under Wine against the Linux simulator, end to end: the simulator's
# pseudo-terminal mapped to COM5 in Wine's prefix, then kelvane-cli.exe's download (text and
# CSV, to a file and to standard output) and raw dump must be byte for byte the Linux
# kelvane-cli's; and the port list read from the registry values written by `reg add` must
# come in the window's order (text order, COM10 before COM3).
#   scripts/windows-e2e.sh LINUX_BUILD WINDOWS_BUILD   (WINEPREFIX, WINEPATH set by the caller)
set -euo pipefail
linux=$(cd "${1:?Linux build folder}" && pwd)
windows=$(cd "${2:?Windows build folder}" && pwd)
work=$(mktemp -d)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -f "$WINEPREFIX/dosdevices/com5"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "windows-e2e: $*" >&2; exit 1; }

"$linux/sim/brevix-sim" --scenario stored --seed 7 --link "$work/port" > "$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$work/port" ] && break; sleep 0.1; done
[ -e "$work/port" ] || fail "the simulator did not start: $(cat "$work/sim.out")"
ln -sfn "$(readlink -f "$work/port")" "$WINEPREFIX/dosdevices/com5"

cli_linux() { "$linux/cli/kelvane-cli" --port "$work/port" "$@"; }
cli_windows() { wine "$windows/cli/kelvane-cli.exe" --port COM5 "$@"; }

same() { # name, then the two files
  cmp -s "$2" "$3" || fail "$1 differs between Windows and Linux ($(cmp "$2" "$3" 2>&1 | head -1))"
  echo "same: $1 ($(stat -c %s "$2") bytes)"
}

cli_windows download --output "$work/win.txt" 2>/dev/null
cli_linux download --output "$work/linux.txt" 2>/dev/null
same "download to a file" "$work/win.txt" "$work/linux.txt"

cli_windows download --format csv > "$work/win.csv" 2>/dev/null
cli_linux download --format csv > "$work/linux.csv" 2>/dev/null
same "CSV download to standard output" "$work/win.csv" "$work/linux.csv"

cli_windows dump --output "$work/win-dump.txt" 2>/dev/null
cli_linux dump --output "$work/linux-dump.txt" 2>/dev/null
same "raw dump" "$work/win-dump.txt" "$work/linux-dump.txt"

# The registry's port list, in the order the values were written, comes out in text order.
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
wine reg delete "$key" /f > /dev/null 2>&1 || true
for entry in 'Serial3=COM3' 'Serial10=COM10' 'Serial2=com2' 'Serial5=COM5'; do
  wine reg add "$key" /v "\\Device\\${entry%%=*}" /t REG_SZ /d "${entry#*=}" /f > /dev/null
done
listed=$(wine "$windows/cli/kelvane-cli.exe" ports | tr -d '\r' | paste -sd' ')
[ "$listed" = "COM10 com2 COM3 COM5" ] || fail "port list from the registry: \"$listed\", wanted \"COM10 com2 COM3 COM5\""
echo "same: port list from the registry ($listed)"
