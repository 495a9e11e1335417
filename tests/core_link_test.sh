#!/bin/bash
# The server, the race runner, the relay and the data builder link only the
# core: ldd shows no GL, SDL, X11 or Wayland library for any of them. The
# game itself must show SDL and GL, so that a check that sees nothing fails.
set -u
bin="$1"
command -v ldd >/dev/null 2>&1 || { echo "ldd not found"; exit 77; }
graphics='lib(GL|OpenGL|GLX|EGL|GLdispatch|SDL2|X11|xcb|wayland)[^ ]*\.so'
failed=0
for program in torvane-server torvane-race torvane-relay torvane-databuild; do
  [ -x "$bin/$program" ] || { echo "$program was not built"; failed=1; continue; }
  libs=$(ldd "$bin/$program" 2>&1) || { echo "ldd failed on $program: $libs"; failed=1; continue; }
  libs=$(awk '{print $1}' <<<"$libs")
  if bad=$(grep -oE "$graphics" <<<"$libs"); then
    echo "$program links graphics libraries:" $bad
    failed=1
  fi
done
game=$(ldd "$bin/torvane" 2>&1 | awk '{print $1}')
for needed in libSDL2 'lib(GL|OpenGL)'; do
  grep -qE "$needed" <<<"$game" || { echo "the game does not show $needed: the check cannot see links"; failed=1; }
done
exit $failed
