#!/usr/bin/env bash
# Installs a built Kelvane package on this machine and checks it as installed: lintian finds no
# error, the desktop entry and the metainfo validate, and the programs run from /usr/bin (the
# command-line tool talks to the simulator over a pseudo-terminal).
#   scripts/check-package.sh build/kelvane_VERSION_ARCH.deb
# Needs root (or sudo): the package is installed with apt-get.
set -euo pipefail
deb=$(realpath "${1:?path of the .deb}")
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

echo "== lintian"
# Errors fail; warnings are shown for the record.
lintian --fail-on error --no-tag-display-limit "$deb"

echo "== install"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$deb"

echo "== installed files"
desktop-file-validate /usr/share/applications/org.kelvane.Kelvane.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.kelvane.Kelvane.metainfo.xml
for f in /usr/share/doc/kelvane/manual.md /usr/share/kelvane/IDDatabase.xlsx \
         /usr/share/icons/hicolor/scalable/apps/kelvane.svg /usr/share/icons/hicolor/48x48/apps/kelvane.png \
         /usr/share/man/man1/kelvane.1.gz /usr/share/man/man1/kelvane-cli.1.gz /usr/share/man/man1/brevix-sim.1.gz; do
  [ -s "$f" ] || { echo "check-package: $f is missing" >&2; exit 1; }
done

echo "== installed programs"
/usr/bin/kelvane --version
/usr/bin/kelvane-cli --version
/usr/bin/brevix-sim --version

work=$(mktemp -d)
sim=""
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
/usr/bin/brevix-sim --scenario stored --link "$work/port" > "$work/sim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do [ -e "$work/port" ] && break; sleep 0.1; done
[ -e "$work/port" ] || { echo "check-package: brevix-sim did not start" >&2; cat "$work/sim.out" >&2; exit 1; }
/usr/bin/kelvane-cli --port "$work/port" info | tee "$work/info.txt"
grep -q '^device-id: ' "$work/info.txt"
echo "check-package: $(basename "$deb") installs and runs"
