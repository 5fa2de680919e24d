#!/usr/bin/env bash
# The Windows programs as unzipped from the zip, under Wine, against the Linux simulator: the
# window starts; with the simulator's pseudo-terminal mapped to COM5 in Wine's prefix,
# kelvane-cli.exe's download (text and CSV, to a file and to standard output) and raw dump are
# byte for byte the Linux kelvane-cli's; and the port list read from registry values written
# by `reg add` comes in the window's order (text order, COM10 before COM3).
#   scripts/windows-e2e.sh LINUX_BUILD WINDOWS_BUILD   (WINEPREFIX set by the caller)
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

# The Windows programs as a user gets them: unzipped, with nothing but Wine's own DLLs around.
unzip -q "$windows"/kelvane-*-windows-x64.zip -d "$work/pc"
program=$(echo "$work"/pc/kelvane-*-windows-x64)
unset WINEPATH QT_PLUGIN_PATH

cli_linux() { "$linux/cli/kelvane-cli" --port "$work/port" "$@"; }
cli_windows() { wine "$program/kelvane-cli.exe" --port COM5 "$@"; }

# The window starts from the zip: its session log says so.
mkdir -p "$work/window" && cd "$work/window"
QT_QPA_PLATFORM=offscreen wine "$program/kelvane.exe" > /dev/null 2>&1 &
window=$!
for _ in $(seq 300); do grep -qs "Kelvane session started at" LogFile.txt && break; sleep 0.1; done
kill "$window" 2>/dev/null; wait "$window" 2>/dev/null || true
grep -qs "Kelvane session started at" LogFile.txt || fail "kelvane.exe from the zip did not start"
echo "started: kelvane.exe from the zip"
cd "$work"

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

# The registry's port list, written in this order, comes out in text order (COM10 before COM3)
# together with the ports Wine found itself. Wine keeps the list in a volatile key that it
# makes at start-up when it finds a serial device; one server for the writes and the reading.
wineserver -p 60 2> /dev/null || true
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
ours=('Serial3=COM3' 'Serial10=COM10' 'Serial2=com2' 'Serial5=COM5')
if ! wine reg add "$key" /v '\Device\KelvaneProbe' /t REG_SZ /d COM99 /f > /dev/null 2>&1; then
  echo "skipped: port list from the registry: Wine made no serial-port list here (no serial device at its start)"
  exit 0
fi
wine reg delete "$key" /v '\Device\KelvaneProbe' /f > /dev/null
before=$(wine "$program/kelvane-cli.exe" ports | tr -d '\r')
for entry in "${ours[@]}"; do
  wine reg add "$key" /v "\\Device\\Kelvane${entry%%=*}" /t REG_SZ /d "${entry#*=}" /f > /dev/null
done
listed=$(wine "$program/kelvane-cli.exe" ports | tr -d '\r' | paste -sd' ')
for entry in "${ours[@]}"; do
  wine reg delete "$key" /v "\\Device\\Kelvane${entry%%=*}" /f > /dev/null
done
wanted=$(printf '%s\n' $before COM3 COM10 com2 COM5 | LC_ALL=C sort -f | paste -sd' ')
[ "$listed" = "$wanted" ] || fail "port list from the registry: \"$listed\", wanted \"$wanted\""
echo "same: port list from the registry ($listed)"
