#!/bin/bash
# The core draws nothing: no source or header in a core folder (the list
# CMakeLists.txt builds torvane_core from), nor in the programs that link only
# the core, includes a GL, SDL, X11, Wayland or EGL header or one of the
# game's folders (app, render, ui, platform). The scan is first tried on a
# planted offender, so a scan that finds nothing cannot pass unnoticed.
set -u
src="$(cd "$(dirname "$0")/.." && pwd)"
core_dirs=$(sed -n 's/^set(TORVANE_CORE_DIRS \(.*\))$/\1/p' "$src/CMakeLists.txt")
[ -n "$core_dirs" ] || { echo "no TORVANE_CORE_DIRS line in CMakeLists.txt"; exit 1; }
core_tools="server race relay databuild"

forbidden='^[[:space:]]*#[[:space:]]*include[[:space:]]*(<(GL|GLES[0-9]*|EGL|X11|wayland)[/.-]|<SDL|"SDL|"(app|render|ui|platform)/)'

# Prints every offending line under the given folders; status 1 when any.
scan() {
  local found=0 line
  while IFS= read -r line; do
    echo "$line"
    found=1
  done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' "$forbidden" "$@" 2>/dev/null)
  return $found
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/planted"
printf '#include "track/terrain.h"\n  #include <GL/gl.h>\n#include "ui/hud.h"\n' > "$work/planted/bad.cpp"
if scan "$work/planted" > "$work/planted.txt"; then
  echo "the scan missed a planted GL include"
  exit 1
fi
[ "$(wc -l < "$work/planted.txt")" -eq 2 ] || { echo "the scan found the wrong lines:"; cat "$work/planted.txt"; exit 1; }

dirs=()
for d in $core_dirs; do
  [ -d "$src/src/$d" ] || { echo "core folder src/$d is missing"; exit 1; }
  dirs+=("$src/src/$d")
done
for t in $core_tools; do dirs+=("$src/tools/$t"); done
if ! scan "${dirs[@]}"; then
  echo "core sources include drawing, window or SDL headers (above)"
  exit 1
fi
echo "core folders clean: $core_dirs; tools: $core_tools"
