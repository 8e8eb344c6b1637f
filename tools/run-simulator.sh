#!/bin/sh
# Starts the simulator window from the repository root, where it keeps its
# state file TallixState.bin. `make run` builds the host preset first.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/host/simulator/window/Tallix_c"

if [ ! -x "$program" ]; then
  echo "error: $program is not built; run 'make run' (or cmake --build --preset host)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "error: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot open." >&2
  echo "       Without a display run the simulator headless instead:" >&2
  echo "         $root/build/host/simulator/headless/tallix-headless --help" >&2
  echo "       or give the window a virtual display: xvfb-run -a $0" >&2
  exit 1
fi
cd "$root"
exec "$program" "$@"
