# Sourced by the script tests that ride a race in the running game (after
# xvfb_home.sh): starting a New Race as a newcomer does, waiting for log
# lines, keys as a person presses them, screenshots and counting pixels of
# a colour.

fail() {
  echo "FAIL: $*"
  echo "--- log"
  tail -40 "$log" 2>/dev/null
  echo "--- stderr"
  tail -20 "$work/stderr" 2>/dev/null
  exit 1
}

# Waits up to $2 seconds (default 30) for a log line containing $1.
wait_log() {
  local seconds=${2:-30}
  for _ in $(seq $((seconds * 10))); do
    grep -qF "$1" "$log" 2>/dev/null && return 0
    kill -0 $game 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits up to $3 seconds for at least $2 log lines containing $1.
wait_log_count() {
  for _ in $(seq $(($3 * 10))); do
    [ "$(grep -cF "$1" "$log" 2>/dev/null)" -ge "$2" ] && return 0
    kill -0 $game 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

keys() { for k in "$@"; do xdotool key "$k"; sleep 0.3; done; }

# The main menu is open at start-up: New Race, then its Start button.
new_race() {
  sleep 1
  keys Return
  sleep 0.5
  keys Down Return
}

shot() { import -window root "$1"; }

# The number of pixels in a region (WxH+X+Y) of a picture for which an fx
# expression on r, g, b (0..1) holds.
pixels() {
  convert "$1" -crop "$2" +repage -fx "($3) ? 1 : 0" -format "%[fx:round(mean*w*h)]" info:
}

# The game under a private Xvfb (800 x 600) on a fresh home, a New Race
# started from the main menu and loaded. Sets work (a scratch folder named
# with $1) and the EXIT trap that lets go of the throttle and stops the game
# and Xvfb. Exits 77 without xdotool or import.
start_new_race() {
  command -v xdotool >/dev/null && command -v import >/dev/null || { echo "xdotool or import missing: skipped"; exit 77; }
  work=$(mktemp -d "/tmp/torvane-$1-XXXXXX")
  trap 'xdotool keyup x 2>/dev/null; kill $game 2>/dev/null; kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
  start_xvfb_home 800x600x24
  start_game "$bin/torvane" --nosound --width 800 --height 600 || fail "the game did not start"
  new_race
  wait_log_count "Max loading delay" 2 60 || fail "the race did not load"
}
