#!/usr/bin/env bash
# The put-back key in a New Race under Xvfb: the rider holds the throttle
# from the drop and rides straight on at the first turn, off the course;
# the screen offers the key; pressed, the marshals set him back on the
# course (the game's log says how far from its line, within what counts as
# on it) and the held bike's countdown shows.
set -u
bin=${1:?bin dir}
source "$(dirname "$0")/xvfb_home.sh"
source "$(dirname "$0")/race_xvfb.sh"
start_new_race putback
wait_log "The gates drop" 40 || fail "the gates never dropped"
xdotool keydown x
wait_log "Off the course:" 90 || fail "never off the course riding straight on"
xdotool keyup x
sleep 0.5
shot "$work/offered.png"
xdotool key r
wait_log "Put back at" 20 || fail "the put-back key did nothing"
wait_log "Put back on the track: 5 s" 5 || fail "the cost was not said"
sleep 0.5
shot "$work/held.png"
line=$(grep -F "Put back at" "$log" | tail -1)
echo "$line"
distance=$(sed -nE "s/.*, ([0-9.]+) ft from the course's line \(on it within ([0-9.]+)\).*/\1/p" <<<"$line")
within=$(sed -nE "s/.*, ([0-9.]+) ft from the course's line \(on it within ([0-9.]+)\).*/\2/p" <<<"$line")
[ -n "$distance" ] && [ -n "$within" ] || fail "unreadable put-back line: $line"
awk -v d="$distance" -v w="$within" 'BEGIN { exit !(d <= w) }' || fail "put back $distance ft from the line, not on the course"
# The notices: white text on a dark bar when offered, amber while held,
# a fifth of the way down the screen.
white=$(pixels "$work/offered.png" 800x40+0+110 'r>0.9&&g>0.9&&b>0.9')
amber=$(pixels "$work/held.png" 800x40+0+110 'r>0.9&&g>0.7&&g<0.95&&b<0.5')
echo "offer: $white white pixels; hold: $amber amber pixels"
[ "$white" -gt 300 ] || fail "no put-back offer on the screen"
[ "$amber" -gt 300 ] || fail "no countdown on the screen while held"
stop_game || fail "the game did not end"
echo "put-back under Xvfb: ok"
