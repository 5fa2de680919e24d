#!/usr/bin/env bash
# Remakes the pictures in docs/screenshots/ (README and manual): Kelvane against a simulated
# logger under Xvfb, connected and downloaded with xdotool, each window taken with ImageMagick.
# Run it after any change to the windows:
#   scripts/screenshots.sh [BUILD_DIR]        (default: build)
# Needs xvfb, xdotool and imagemagick (apt-get install xvfb xdotool imagemagick) and a built tree.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
out=$here/docs/screenshots

for tool in xvfb-run xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (apt-get install xvfb xdotool imagemagick)" >&2; exit 1; }
done

# Everything below runs inside its own X server.
if [ -z "${KELVANE_SHOTS_IN_XVFB:-}" ]; then
  exec env KELVANE_SHOTS_IN_XVFB=1 xvfb-run -a -s '-screen 0 1600x1000x24' "$0" "$build"
fi

work=$(mktemp -d)
sim_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

port=$work/brevix-port
"$build/sim/brevix-sim" --scenario stored --baud 0 --link "$port" > sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done
[ -e "$port" ] || { echo "screenshots: the simulator did not start" >&2; cat sim.out >&2; exit 1; }

# The simulator's port, and every window where it will be taken from; one chart is enough.
cat > Brevix.ini <<INI
[General]
COM-port=$port
ExtraPorts=$port

[LoggerForm]
PosX=20
PosY=20
SizeX=330
SizeY=640

[StatusMsgForm]
PosX=380
PosY=20
SizeX=560
SizeY=220
View=1

[AccChartForm]
PosX=380
PosY=300
SizeX=820
SizeY=460
View=1

[VBatChartForm]
View=0

[TempChartForm]
View=0

[AnglesChartForm]
View=0
INI
sed -i 's/$/\r/' Brevix.ini

QT_QPA_PLATFORM=xcb "$build/mainwindow/kelvane" > kelvane.out 2>&1 &
app_pid=$!

window_of() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshots: no window \"$1\"" >&2; cat kelvane.out >&2; exit 1; }
  echo "$id"
}

# "Connect" has the focus when the window opens: a space presses it.
main=$(window_of "Brevix control")
sleep 1
xdotool windowfocus --sync "$main"
xdotool key --window "$main" space
for _ in $(seq 100); do grep -q "Logger deviceID" LogFile.txt 2>/dev/null && break; sleep 0.1; done
grep -q "Logger deviceID" LogFile.txt || { echo "screenshots: Connect did not connect" >&2; cat LogFile.txt >&2; exit 1; }
sleep 1.5                                   # a status poll or two fills the fields

# "Download": Qt's controls are no X windows of their own, so it is clicked where the layout puts
# it inside the main window (KELVANE_SHOTS_DOWNLOAD_AT="X Y" overrides that after a layout change).
read -r dx dy <<< "${KELVANE_SHOTS_DOWNLOAD_AT:-80 537}"
xdotool mousemove --window "$main" "$dx" "$dy" click 1
[ -n "${KELVANE_SHOTS_DEBUG:-}" ] && { sleep 0.5; import -window root /tmp/kelvane-shots-debug.png; }
for _ in $(seq 300); do grep -q "Stop downloading data" LogFile.txt 2>/dev/null && break; sleep 0.1; done
grep -q "Stop downloading data" LogFile.txt || {
  echo "screenshots: the download did not run; has \"Download\" moved? (set KELVANE_SHOTS_DOWNLOAD_AT)" >&2
  cat LogFile.txt >&2; exit 1; }
sleep 1

mkdir -p "$out"
shoot() {
  local id
  id=$(window_of "$1")
  import -window "$id" "$work/shot.png"
  # Small files: a palette of 128 colours is plenty for window pictures.
  convert "$work/shot.png" -strip -colors 128 PNG8:"$out/$2"
  echo "$out/$2"
}
shoot "Brevix control" main-window.png
shoot "Gravitation sensors" chart.png
# The readout: the mouse over the middle of the chart's plot.
chart=$(window_of "Gravitation sensors")
xdotool mousemove --window "$chart" 470 200
sleep 0.5
shoot "Gravitation sensors" chart-readout.png
xdotool mousemove --window "$main" 5 5
shoot "Status messages" status-window.png
