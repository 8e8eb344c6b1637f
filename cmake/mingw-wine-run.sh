#!/bin/sh
# Runs a Windows program under Wine for ctest and the benchmarks.
#
# The Wine prefix is private to the build (build/windows/wine-prefix), made
# once under a lock, and needs no display. The first call starts a Wine
# server that stays up until 30 s after the last program ended, so each
# test pays only the program's own start (about 0.25 s), not Wine's (3 s).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
: "${TALLIX_WINE_PREFIX:=$here/build/windows/wine-prefix}"
export WINEPREFIX="$TALLIX_WINE_PREFIX"
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM.exe [ARGUMENTS...]   run a program under Wine" >&2
  echo "       $0 --prepare                    only make the prefix and start the server" >&2
  exit 2
fi
if ! command -v wine >/dev/null 2>&1; then
  echo "error: wine is not installed (Debian package wine64); run tools/setup/install-deps.sh" >&2
  exit 127
fi

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.tallix-ready" ]; then
    echo "mingw-wine-run: creating the Wine prefix $WINEPREFIX" >&2
    rm -rf "$WINEPREFIX"
    wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1 9>&- || { cat "$WINEPREFIX.log" >&2; exit 1; }
    wineserver --wait  # the set-up's own server, so the persistent one below can start
    touch "$WINEPREFIX/.tallix-ready"
  fi
  # The build only makes the prefix: a server it started would time out
  # while the build goes on, and a test that came just then would meet a
  # server on its way out.
  [ "$1" = --prepare ] && exit 0
  # Fails, harmlessly, when the server of this prefix already runs. A new
  # server gets Wine's own services started at once, away from the caller's
  # output: they live as long as the server, and ctest would otherwise wait
  # for them to let go of the test's output pipe.
  if wineserver --persistent=30 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"

[ "$1" = --prepare ] && exit 0
exec wine "$@"
