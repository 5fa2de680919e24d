#!/usr/bin/env bash
# Starts a simulated logger holding a recording and Kelvane against it, in a demo working
# directory of its own; the simulator stops when the window closes.
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
demo=${KELVANE_DEMO_DIR:-$here/demo}
mkdir -p "$demo"
cd "$demo"

port="$demo/brevix-port"
"$build/sim/brevix-sim" --scenario stored --link "$port" > "$demo/brevix-sim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done
[ -e "$port" ] || { echo "the simulator did not start; see $demo/brevix-sim.out" >&2; exit 1; }

# Keep the user's own settings; only make sure the simulator's port is listed and chosen.
if [ ! -f Brevix.ini ]; then
  printf '[General]\r\nCOM-port=%s\r\nExtraPorts=%s\r\n' "$port" "$port" > Brevix.ini
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting under Xvfb is up to you (xvfb-run $0 $build)." >&2
fi
"$build/mainwindow/kelvane"
