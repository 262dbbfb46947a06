#!/usr/bin/env bash
# Builds the wlroots portal backend of the Wayland test session with the shared recipe's patch
# into build/xdpw (once; later runs find it built). Prints the program's path.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
recipe=${VELMORA_WAYLAND_RECIPE:-$repo/../shared/wayland}
if [ ! -f "$recipe/build-xdpw.sh" ]; then
  echo "no Wayland session recipe in $recipe: set VELMORA_WAYLAND_RECIPE" >&2
  exit 1
fi
WORK="$repo/build/xdpw" OUT="$repo/build/xdpw/out" exec bash "$recipe/build-xdpw.sh"
