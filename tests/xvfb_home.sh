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

# Waits up to 20 s for the game to end by itself. Sets status to its exit
# status; returns 1 (after killing it) when it did not end.
await_game() {
  for _ in $(seq 200); do kill -0 $game 2>/dev/null || break; sleep 0.1; done
  if kill -0 $game 2>/dev/null; then
    kill -KILL $game
    return 1
  fi
  status=0
  wait $game || status=$?
}

# Sends the game SIGTERM and waits as await_game does.
stop_game() {
  kill -TERM $game 2>/dev/null
  await_game
}

# Saves the screen as FILE and prints the share (0..1) of the pixels in
# GEOMETRY (WxH+X+Y, window pixels from the top left) whose every channel is
# at least PERCENT (default 84) of full: bright text or a white board stand
# out that way from a scene under a menu's backdrop. Needs ImageMagick.
screen_bright_share() {
  local file=$1 geometry=$2 percent=${3:-84}
  import -window root "$file" 2>/dev/null || { echo 0; return 1; }
  convert "$file" -crop "$geometry" +repage -fx 'min(r,min(g,b))' -threshold "$percent%" -format '%[fx:mean]' info:
}

# Exits 77 (skipped) when ImageMagick, which reads the screen, is missing.
require_imagemagick() {
  command -v import >/dev/null && command -v convert >/dev/null || { echo "ImageMagick missing: skipped"; exit 77; }
}

# Whether a decimal share is above a limit ("0.0123" > "0.004").
share_above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# The first message line at the top left of a 720-pixel-high screen.
message_band="480x14+0+0"

# Waits up to 10 s for a player's message there: its bright text over a
# menu's dark backdrop. Saves the screen as FILE; returns 1 when none shows.
await_message_shown() {
  for _ in $(seq 20); do
    share_above "$(screen_bright_share "$1" "$message_band")" 0.004 && return 0
    sleep 0.5
  done
  return 1
}
