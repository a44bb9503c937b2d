#!/usr/bin/env bash
# Sets up the machine, builds Kestrum and starts it under Wine.  With a
# display ($DISPLAY set) the window shows there; without one it runs on a
# virtual display and a screenshot is saved to build/kestrum-screenshot.png.
# Arguments are passed to Kestrum (for example: C archive.rar).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$(nproc)"
cmake --build --preset win32 -j "$(nproc)" >/dev/null 2>&1 || true
wrapper=build/win64/wine-run.sh
if [ -n "${DISPLAY:-}" ]; then
  KQ_USER_DISPLAY=1 exec "$wrapper" build/win64/bin/Kestrum.exe "$@"
fi
"$wrapper" build/win64/bin/Kestrum.exe "$@" &
pid=$!
# A fresh Wine prefix takes a while to set up: wait for the main window.
sleep 2
display=$(cat build/win64/wine/display)
for _ in $(seq 120); do
  DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '"JR Kestrum"' && break
  sleep 0.5
done
sleep 1
DISPLAY=$display import -window root build/kestrum-screenshot.png
echo "Kestrum runs on a virtual display; screenshot: build/kestrum-screenshot.png (stop it with Ctrl+C)"
wait $pid
