#!/usr/bin/env bash
# A demo of random bytes given on the command line: the game says on the
# screen why it cannot be played and starts as without it, a robot riding
# behind the main menu (its pitboard shows once the menu is closed), not a
# frozen, empty view.
set -u
bin=${1:?bin dir}
command -v xdotool >/dev/null || { echo "xdotool missing: skipped"; exit 77; }
work=$(mktemp -d /tmp/torvane-demobad-XXXXXX)
trap 'kill $game 2>/dev/null; kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
game=""

source "$(dirname "$0")/xvfb_home.sh"
require_imagemagick
start_xvfb_home 1280x720x24
mkdir -p "$work/data/torvane"
printf 'video_mode=Windowed\nxres=1280\nyres=720\n' > "$work/data/torvane/config"
fail() { echo "FAIL: $*"; echo "--- log"; tail -40 "$log" 2>/dev/null; exit 1; }

head -c 5000 /dev/urandom > "$work/noise.qxdemo"
start_game "$bin/torvane" --nosound "$work/noise.qxdemo" || fail "the game did not start"
grep -q "Can't play demo noise.qxdemo: not a demo file" "$log" || fail "no reason in the log"

# The reason, bright at the top left over the menu.
await_message_shown "$work/shown.png" || fail "the reason is not on the screen"

# Esc closes the menu: the robot's pitboard, a white board at the bottom
# left, shows that a rider is there to watch.
xdotool key Escape
board=0
for _ in $(seq 20); do
  sleep 0.5
  share=$(screen_bright_share "$work/race.png" "110x50+90+600")
  if share_above "$share" 0.5; then board=1; break; fi
done
[ "$board" -eq 1 ] || fail "no rider's pitboard after closing the menu (bright share $share)"
stop_game || fail "the game did not end"
[ "$status" -eq 0 ] || fail "exit status $status"
echo "a demo of random bytes is refused on screen and a robot rides: ok"
