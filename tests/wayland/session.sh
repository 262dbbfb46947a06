#!/usr/bin/env bash
# Runs COMMAND in a private headless Wayland session: a session bus, PipeWire with its session
# manager, sway on a headless output, the desktop portal and its wlroots backend (the one
# scripts/test builds with the shared recipe's patch), and with FAKE_SHORTCUTS=1 a stand-in
# GlobalShortcuts backend. COMMAND gets the session's environment; everything stops after it.
# Run it inside `unshare -n -m` (loopback only, a private mount for the document portal).
#
# The recipe is the folder VELMORA_WAYLAND_RECIPE names, by default shared/wayland beside the
# repository (where CI keeps it); the backend is VELMORA_XDPW, by default the one in build/xdpw.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
recipe=${VELMORA_WAYLAND_RECIPE:-$repo/../shared/wayland}
backend=${VELMORA_XDPW:-$repo/build/xdpw/out/xdg-desktop-portal-wlr}
if [ ! -f "$recipe/stack.sh" ]; then
  echo "no Wayland session recipe in $recipe: set VELMORA_WAYLAND_RECIPE" >&2
  exit 1
fi
if [ ! -x "$backend" ]; then
  echo "no portal backend at $backend: scripts/test builds it (or set VELMORA_XDPW)" >&2
  exit 1
fi
export XDPW_BIN=$backend
exec bash "$recipe/stack.sh" "$@"
