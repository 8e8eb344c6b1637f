#!/bin/sh
# Takes docs/images/window_board.png under Xvfb: the calculator window
# running the board image (Tallix_c --board) after a guess, typed through
# the test-bench pipe as a test system would.
#
#   tools/board-screenshot.sh       uses build/host and build/board
#
# Needs the Debian packages xvfb, xauth, openbox and scrot.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${TALLIX_C:-$root/build/host/simulator/window/Tallix_c}
bench=$root/build/host/tools/bench/tallix-bench
image=${TALLIX_BOARD_IMAGE:-$root/build/board/firmware/AT91SAM7L/firmware.elf}

if [ "${1:-}" != "--inside" ]; then
  for tool in xvfb-run scrot openbox; do
    command -v "$tool" >/dev/null 2>&1 || { echo "error: $tool is missing" >&2; exit 1; }
  done
  for file in "$program" "$bench"; do
    [ -x "$file" ] || { echo "error: $file is not built (make build-host)" >&2; exit 1; }
  done
  [ -f "$image" ] || { echo "error: $image is not built (make build-board)" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 560x980x24" "$0" --inside
fi

out=$root/docs/images
work=$(mktemp -d)
trap 'kill $app $wm 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$out" "$work/config/Orvane" "$work/pipes"
chmod 700 "$work/pipes"

# Only minimize and close on the title bar, as the calculator offers.
sed 's|<titleLayout>[^<]*</titleLayout>|<titleLayout>NLIC</titleLayout>|' /etc/xdg/openbox/rc.xml > "$work/rc.xml"
openbox --config-file "$work/rc.xml" >/dev/null 2>&1 &
wm=$!
sleep 1

(cd "$work" && XDG_CONFIG_HOME="$work/config" exec "$program" --board "$image" --test-bench 1 --pipe-dir "$work/pipes" \
  >/dev/null 2>&1) &
app=$!
"$bench" --pipe-dir "$work/pipes" --timeout 20 expect "Number?" 0
"$bench" --pipe-dir "$work/pipes" press 5000N
"$bench" --pipe-dir "$work/pipes" expect "Too Small" 5000
sleep 1
scrot -o -a 0,0,470,900 "$out/window_board.png"
echo "wrote $out/window_board.png"
