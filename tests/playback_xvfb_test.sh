#!/usr/bin/env bash
# A player's races, recorded and watched in one run of the game, driven with
# xdotool under Xvfb: two robot races started from New Race with Record Demo
# on (robots only: a keyboard rider cannot be made to finish here, and the
# recordings need no finish), pause pressed in the first one and the second
# started from the menu while paused, then Playback Race, which must list
# both races at once and play the newest.
#
# Whether the race runs is read from the recording in progress: it grows
# about 1.4 KB per rider each second while the race runs and not at all
# while it is paused. Whether the played race moves is read from two
# pictures of the screen (ImageMagick; that one check is skipped without it).
set -u
bin=${1:?bin dir}
source "$(dirname "$0")/xvfb_home.sh"
begin_driven_test playback
# One lap, Record Demo on, two robots at the first gates and nobody else.
{
  echo "video_mode=Windowed"
  echo "laps=1.000000"
  echo "record=Yes"
  for g in $(seq 0 39); do
    printf 'slot%02d=%s\n' "$g" "$([ "$g" -lt 2 ] && echo Robot || echo Empty)"
  done
} >"$home/config"

size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Whether the recording in progress grows within a few seconds.
recording_grows() {
  local file="$home/demos/default.qxdemo.tmp" before
  before=$(size_of "$file")
  for _ in $(seq 30); do
    sleep 0.2
    [ "$(size_of "$file")" -gt "$before" ] && return 0
  done
  return 1
}

start_game "$bin/torvane" --nosound --width 800 --height 600 || fail "the game did not start"
sleep 1

# Main menu: New Race, then Start. The recording is written as the race runs.
keys Return
keys Down Return
wait_log "Resetting" 2 60 || fail "New Race did not start a race"
recording_grows || fail "the first race is not being recorded"

# Pause: the recording stops growing. The main menu opened over the paused
# race has its own title, and New Race starts the next race running.
keys Pause
sleep 0.5
recording_grows && fail "pause did not stop the race"
keys Escape
sleep 0.5
shot paused-menu
keys Return
keys Down Return
wait_log "Resetting" 3 60 || fail "the second race did not start"
recording_grows || fail "the race started while paused did not run: pause carried over"
# Past the gate drop (13 to 15 s after the start), so the robots ride.
sleep 20

# Playback Race lists both recordings (and the shipped demos) at once.
keys Escape
keys Down Return
wait_log "Playback Race lists $((2 + $(shipped_demos "$bin"))) demos" 1 20 ||
  fail "Playback Race did not list the two races just recorded: $(grep 'Playback Race lists' "$log")"
[ -f "$home/demos/default.qxdemo" ] && [ -f "$home/demos/default00.qxdemo" ] || fail "a recording was not kept"
shot playback-list

# The newest first: it plays, and the riders move once its gates drop.
keys Down Down Down Return
wait_log "Resetting" 4 60 || fail "choosing a demo started nothing"
grep -q "Can't open demo\|Can't play demo" "$log" && fail "the chosen demo did not play"
for _ in $(seq 15); do xdotool key slash; sleep 0.2; done
sleep 1
if shot playing-1; then
  sleep 1
  shot playing-2
  changed=$(pixels_changed playing-1 playing-2 500x300+150+150)
  [ -n "$changed" ] && [ "$changed" -gt 1000 ] || fail "the played race does not move ($changed pixels changed)"
else
  echo "ImageMagick missing: the moving picture is not checked"
fi

stop_game || fail "the game did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "exit status $status"
echo "recording, pause and playback under Xvfb: ok"
