#!/bin/sh
# Takes the simulator window screenshots in docs/images under Xvfb: the
# window with its title bar while a PC key holds a calculator key, and the
# window cut to the calculator body with the title bar hidden.
#
#   tools/screenshots.sh            uses build/host/simulator/window/Tallix_c
#   TALLIX_C=path tools/screenshots.sh
#
# Needs the Debian packages xvfb, xauth, x11-apps (xwd), imagemagick,
# openbox and xdotool: tools/setup/install-deps.sh --screenshots installs them.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
  for tool in xvfb-run xwd convert openbox xdotool; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "error: $tool is missing; tools/setup/install-deps.sh --screenshots installs what this needs" >&2
      exit 1
    }
  done
  program=${TALLIX_C:-$root/build/host/simulator/window/Tallix_c}
  [ -x "$program" ] || { echo "error: $program is not built" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 560x980x24" "$0" --inside "$program"
fi

program=$2
out=$root/docs/images
work=$(mktemp -d)
trap 'kill $wm 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$out" "$work/config/Orvane"

# Openbox draws a maximize button on every window, even one of fixed size
# that it will not maximize. The calculator offers only minimize and close,
# so the title bar here shows just those.
sed 's|<titleLayout>[^<]*</titleLayout>|<titleLayout>NLIC</titleLayout>|' /etc/xdg/openbox/rc.xml > "$work/rc.xml"
openbox --config-file "$work/rc.xml" >/dev/null 2>&1 &
wm=$!
sleep 1

# A game in progress: target 4711, entry 2500, three tries, compared.
printf '\257\124\071\376\331\147\274\022\147\022\000\000\304\011\000\000\003\000\000\000\001\000\000\000' \
  > "$work/TallixState.bin"
printf '\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >> "$work/TallixState.bin"

shot() {  # settings-titlebar key-to-hold output.png
  printf '[General]\nleft=20\ntop=20\nTitlebar=%s\n' "$1" > "$work/config/Orvane/tallix.ini"
  (cd "$work" && XDG_CONFIG_HOME="$work/config" "$program" --pipe-dir "$work/pipes" >/dev/null 2>&1) &
  app=$!
  sleep 4
  if [ -n "$2" ]; then
    xdotool search --sync --name "Tallix Fincraft" windowactivate --sync 2>/dev/null || true
    xdotool keydown "$2"
    sleep 1
  fi
  xwd -root -silent | convert xwd:- -crop 470x900+0+0 +repage "$3"
  [ -n "$2" ] && xdotool keyup "$2"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}

mkdir -p "$work/pipes"
chmod 700 "$work/pipes"
shot 0 8 "$out/window.png"
shot 1 "" "$out/window_hidden_titlebar.png"
echo "wrote $out/window.png and $out/window_hidden_titlebar.png"
