# Sourced by the script tests that run the game: start_xvfb_home starts a
# private Xvfb of the given screen size and points the game at a fresh home
# under $work (needs $work set; sets DISPLAY, xvfb_pid and log; the
# caller's EXIT trap kills $xvfb_pid); start_game and stop_game run the game.
start_xvfb_home() {
  local screen=${1:-1024x768x24}
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.err"; exit 1; }
  export DISPLAY=":$(cat "$work/display")"
  export XDG_DATA_HOME="$work/data" HOME="$work" SDL_AUDIODRIVER=dummy
  unset QX_HOME HOVL_LOGFILE HOVL_LOGFILE_FLAGS HOVL_OPTIONS
  log="$work/data/torvane/lastlog.txt"
}

# Starts the game (program and arguments) in the background with its output
# in $work/stdout and $work/stderr and waits up to 30 s for its main loop.
# Sets game; returns 1 when the loop did not start.
start_game() {
  "$@" >"$work/stdout" 2>"$work/stderr" &
  game=$!
  for _ in $(seq 300); do
    grep -q "Entering main loop" "$log" 2>/dev/null && return 0
    kill -0 $game 2>/dev/null || break
    sleep 0.1
  done
  grep -q "Entering main loop" "$log" 2>/dev/null
}

# Sends the game SIGTERM and waits up to 20 s for it to end. Sets status to
# its exit status; returns 1 (after killing it) when it did not end.
stop_game() {
  kill -TERM $game 2>/dev/null
  for _ in $(seq 200); do kill -0 $game 2>/dev/null || break; sleep 0.1; done
  if kill -0 $game 2>/dev/null; then
    kill -KILL $game
    return 1
  fi
  status=0
  wait $game || status=$?
}

# The number of log lines holding the text.
log_count() { grep -c -F -- "$1" "$log" 2>/dev/null || true; }

# Waits up to $3 seconds (default 60) until the log holds at least $2
# (default 1) lines with the text $1; returns 1 when it does not.
wait_log() {
  local want=${2:-1} limit=${3:-60}
  for _ in $(seq $((limit * 10))); do
    [ "$(log_count "$1")" -ge "$want" ] && return 0
    kill -0 $game 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Demos that come with the game beside the program ("start40"): the
# Playback Race list shows them after the player's own.
shipped_demos() { ls "$1"/demos/*.qxdemo 2>/dev/null | wc -l; }

# Presses keys one at a time as a person would, a quarter second apart.
keys() { for k in "$@"; do xdotool key "$k"; sleep 0.25; done; }

# Takes a picture of the screen into $work/NAME.png (ImageMagick's import;
# nothing without it) and keeps a copy in $TORVANE_TEST_SHOTS when that is
# set. Returns 1 when no picture could be taken.
shot() {
  command -v import >/dev/null || return 1
  import -window root "$work/$1.png" 2>/dev/null || return 1
  if [ -n "${TORVANE_TEST_SHOTS:-}" ]; then
    mkdir -p "$TORVANE_TEST_SHOTS"
    cp "$work/$1.png" "$TORVANE_TEST_SHOTS/"
  fi
}

# The number of pixels that differ between two pictures inside the region
# WxH+X+Y (ImageMagick's compare); empty without ImageMagick.
pixels_changed() {
  command -v compare >/dev/null || return 0
  compare -metric AE -extract "$3" "$work/$1.png" "$work/$2.png" null: 2>&1 | sed 's/[^0-9].*//'
}

# The start of a script that drives the game with xdotool: exits 77 (skip)
# without xdotool; makes $work (named after $1), starts a private Xvfb with
# a fresh home $home holding a config for a window, and cleans up at exit.
# Sets game=0 until start_game runs it.
begin_driven_test() {
  command -v xdotool >/dev/null || { echo "xdotool missing: skipped"; exit 77; }
  work=$(mktemp -d "/tmp/torvane-$1-XXXXXX")
  game=0
  trap '[ "$game" -gt 0 ] && kill $game 2>/dev/null; kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
  start_xvfb_home 1024x768x24
  home="$work/data/torvane"
  mkdir -p "$home/demos"
  echo "video_mode=Windowed" >"$home/config"
  xdotool mousemove 1 1
}

# Says what failed with the end of the log, and ends the script.
fail() {
  echo "FAIL: $*"
  echo "--- log"
  tail -40 "$log" 2>/dev/null
  exit 1
}
