#!/usr/bin/env bash
# A New Race under Xvfb, as a newcomer starts it: the starter's 30-second
# board is on the screen after the reset, then the 5-second board, and
# "Go" when the gates drop. Each is found in a screenshot by its colours:
# the white card with dark figures at the top centre, then green letters.
set -u
bin=${1:?bin dir}
source "$(dirname "$0")/xvfb_home.sh"
source "$(dirname "$0")/race_xvfb.sh"
start_new_race boards
sleep 1
shot "$work/board30.png"
wait_log "The starter shows the 5 second board" 40 || fail "no 5-second board"
shot "$work/board5.png"
wait_log "The gates drop" 30 || fail "the gates never dropped"
shot "$work/go.png"

# The board: the top centre of the screen is mostly the white card, with the
# dark figures on it; the 30 has more ink than the 5.
white30=$(pixels "$work/board30.png" 120x70+340+0 'r>0.85&&g>0.85&&b>0.8')
ink30=$(pixels "$work/board30.png" 120x70+340+0 'r<0.2&&g<0.2&&b<0.2')
white5=$(pixels "$work/board5.png" 120x70+340+0 'r>0.85&&g>0.85&&b>0.8')
ink5=$(pixels "$work/board5.png" 120x70+340+0 'r<0.2&&g<0.2&&b<0.2')
echo "30 board: $white30 white, $ink30 dark pixels; 5 board: $white5 white, $ink5 dark"
[ "$white30" -gt 2000 ] || fail "no white board on the screen after the reset"
[ "$white5" -gt 2000 ] || fail "no white board before the drop"
[ "$ink30" -gt 200 ] && [ "$ink5" -gt 100 ] || fail "no figures on the boards"
[ "$ink30" -gt "$ink5" ] || fail "the 30 board has no more ink than the 5 board"
# "Go": green letters where the board was, and no board.
green=$(pixels "$work/go.png" 300x120+250+0 'g>0.7&&r<0.5&&b<0.5')
whitego=$(pixels "$work/go.png" 120x70+340+0 'r>0.85&&g>0.85&&b>0.8')
echo "Go: $green green pixels, $whitego white"
[ "$green" -gt 500 ] || fail "no green \"Go\" when the gates dropped"
[ "$whitego" -lt "$white5" ] || fail "the board is still up after the drop"
stop_game || fail "the game did not end"
echo "start boards and Go under Xvfb: ok"
