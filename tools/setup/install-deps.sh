#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
# Runs apt-get directly as root, through sudo otherwise.
#   tools/setup/install-deps.sh                what make needs (make deps)
#   tools/setup/install-deps.sh --screenshots  also what tools/screenshots.sh
#                                              needs (xwd, convert, a window
#                                              manager, xdotool)
set -eu

packages="cmake ninja-build make g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev fonts-dejavu-core
  python3 python3-pytest python3-pytest-xdist python3-setuptools python3-venv python3-pip
  libunicorn-dev gdb-multiarch lcov valgrind xvfb
  g++-mingw-w64-x86-64-posix wine wine64 googletest"
case "${1:-}" in
  "") ;;
  --screenshots) packages="$packages xauth x11-apps imagemagick openbox xdotool" ;;
  *) echo "usage: $0 [--screenshots]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing missing packages:$missing"
if [ "$(id -u)" = 0 ]; then
  run=""
elif command -v sudo >/dev/null 2>&1; then
  run="sudo"
else
  echo "error: these Debian packages are missing:$missing" >&2
  echo "error: not root and no sudo; install them with: apt-get install$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if ! $run apt-get update -q || ! $run apt-get install -y -q $missing; then
  echo "error: could not install:$missing" >&2
  echo "error: install them by hand with: sudo apt-get install$missing" >&2
  exit 1
fi
