#!/usr/bin/env bash
# The points series standings after an event, driven with xdotool under
# Xvfb. A short series of two one-lap events (each its own round) is put in
# the home; its first event is raced by the race runner, the player's bike
# on the auto pilot (a keyboard rider cannot be made to finish here). The
# game then shows the standings of that series; "right" moves along its
# buttons to "Enter Next Event", which starts the second event; the
# standings then show that event being raced, and quitting the game records
# it as it stands.
set -u
bin=${1:?bin dir}
source "$(dirname "$0")/xvfb_home.sh"
begin_driven_test series

points() {
  local out="" k
  for k in $(seq 0 39); do out+="$((k < 10 ? 25 - 2 * k : 0)) "; done
  echo "$out"
}
{
  echo '"Sprint Cup"'
  echo "2 Novice"
  echo "20 30"
  echo "2"
  for e in 1 2; do
    echo "\"Sprint $e\" rabbithill 0 1"
    points
    points
  done
} >"$home/sprint.series"

"$bin/torvane-race" --series sprint --home "$work/data" --no-progress >"$work/runner.out" 2>&1 ||
  fail "the race runner failed: $(tail -5 "$work/runner.out")"
grep -q "events done: 1 of 2" "$work/runner.out" || fail "the first event was not recorded: $(cat "$work/runner.out")"
[ "$(wc -l <"$home/sprint.series_standings")" -eq 1 ] || fail "no standings line"

start_game "$bin/torvane" --nosound --width 800 --height 600 || fail "the game did not start"
sleep 1
# Main menu -> Points Series -> the first series ("Sprint Cup" sorts before
# the shipped one) -> its standings.
keys Down Down Return
sleep 0.3
keys Down Return
sleep 1
shot standings
# "right" moves along the buttons: "Enter Next Event" starts the second event.
keys Right Return
wait_log "Resetting" 2 60 || fail "right and enter on the standings did not enter the next event"
sleep 3
keys Escape
keys Down Down Return
sleep 0.3
keys Down Return
sleep 1
shot standings-racing
[ "$(wc -l <"$home/sprint.series_standings")" -eq 1 ] || fail "the event being raced was recorded early"

# Leaving the game records the event as it stands.
stop_game || fail "the game did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "exit status $status"
[ "$(wc -l <"$home/sprint.series_standings")" -eq 2 ] || fail "the second event was not recorded at shutdown"
echo "series standings under Xvfb: ok"
