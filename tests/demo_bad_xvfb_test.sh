#!/usr/bin/env bash
# A demo of random bytes given on the command line: the game says on the
# screen why it cannot be played and starts as without it, a robot riding
# behind the main menu (its pitboard shows once the menu is closed), not a
# frozen, empty view.
set -u
bin=${1:?bin dir}
source "$(dirname "$0")/xvfb_home.sh"
require_imagemagick
begin_driven_test demobad 1280x720x24
printf 'xres=1280\nyres=720\n' >> "$home/config"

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
