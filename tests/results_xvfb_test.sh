#!/usr/bin/env bash
# The results screen and its buttons, driven with xdotool under Xvfb. The
# finished race comes from the race runner (a one-lap race of two robots,
# recorded in a second): a keyboard rider cannot be made to finish here.
# The game plays it from Playback Race and skips to its end with the skip
# key (each press simulates a second of the race); the results screen must
# open by itself with the final results. "Race Again" plays the race again
# to the results; "Main Menu" returns to the main menu, whose second item
# then opens Playback Race.
set -u
bin=${1:?bin dir}
source "$(dirname "$0")/xvfb_home.sh"
begin_driven_test results

"$bin/torvane-race" --track rabbithill --robots 2 --laps 1 --home "$work/data" \
  --record "$home/demos/sprint.qxdemo" --no-progress >"$work/runner.out" 2>&1 ||
  fail "the race runner failed: $(tail -5 "$work/runner.out")"
grep -q "riders finished: 2 of 2" "$work/runner.out" || fail "the recorded race did not finish"
rm -f "$home/demos/default.qxdemo"  # the runner's copy: one recording is enough

# Skips through the played race until the results screen opens (the n-th time).
skip_to_results() {
  for _ in $(seq 150); do
    [ "$(log_count "Showing the results (final)")" -ge "$1" ] && return 0
    xdotool key slash
    sleep 0.3
  done
  wait_log "Showing the results (final)" "$1" 10
}

start_game "$bin/torvane" --nosound --width 1024 --height 576 || fail "the game did not start"
sleep 1
keys Down Return
wait_log "Playback Race lists $((1 + $(shipped_demos "$bin"))) demos" 1 20 || fail "the recorded race is not listed: $(grep 'Playback Race lists' "$log")"
keys Down Down Down Return  # the newest recording: the runner's race
wait_log "Resetting" 2 60 || fail "choosing the demo started nothing"
skip_to_results 1 || fail "no results screen at the end of the race"
sleep 1
shot results
[ -f "$home/results.txt" ] || fail "no results file"
grep -q "Showing the results (provisional)" "$log" && fail "the screen opened before the results were final"

# "Race Again" is selected: the same race starts over, to the same results.
keys Return
wait_log "Resetting" 3 60 || fail "Race Again started nothing"
[ "$(log_count "Showing the results")" -eq 1 ] || fail "the results screen stayed after Race Again"
skip_to_results 2 || fail "no results screen after racing again"
sleep 1

# "Main Menu" (right of "Race Again"): the main menu, where Down and Enter
# open Playback Race.
keys Right
shot results-main-menu
keys Return
sleep 0.5
keys Down Return
wait_log "Playback Race lists" 2 20 || fail "Main Menu did not return to the main menu"

stop_game || fail "the game did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "exit status $status"
echo "results screen under Xvfb: ok"
