#!/usr/bin/env bash
# Restart Race from the menu under Xvfb: a New Race ridden a few seconds,
# then Esc, "Restart Race" (below "New Race"); the same race starts again
# from the gate, the starter's 30-second board up again.
set -u
bin=${1:?bin dir}
source "$(dirname "$0")/xvfb_home.sh"
source "$(dirname "$0")/race_xvfb.sh"
start_new_race restart
wait_log "The gates drop" 40 || fail "the gates never dropped"
xdotool keydown x
sleep 3
xdotool keyup x
keys Escape
shot "$work/menu.png"
keys Down Return
wait_log "Race restarted" 30 || fail "Restart Race did not restart"
wait_log_count "Max loading delay" 3 60 || fail "the restarted race did not load"
[ "$(grep -cF "Resetting" "$log")" -eq 3 ] || fail "not one reset more"
sleep 1
shot "$work/again.png"
white=$(pixels "$work/again.png" 120x70+340+0 'r>0.85&&g>0.85&&b>0.8')
echo "30 board after the restart: $white white pixels"
[ "$white" -gt 2000 ] || fail "the restarted race is not at the gate (no starter's board)"
stop_game || fail "the game did not end"
echo "Restart Race under Xvfb: ok"
