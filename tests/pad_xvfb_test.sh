#!/usr/bin/env bash
# A pad in the running game under Xvfb: tests/virtual_pad_preload.c plugs an
# SDL virtual game controller into the game, moved through a FIFO. With the
# default pad bindings and no keyboard at all: Start closes and opens the
# main menu, the d-pad moves through it, A opens New Race, the d-pad sets
# Laps to 6 and A starts the race. Once the gate has dropped the right
# trigger rides off, the stick steers left and the left trigger with A
# brakes (judged from the rider camera's path, --print-orientation); then
# Start opens the menus, the stick held down runs on to Quit and A quits;
# the configuration holds laps=6 and the pad bindings.
set -u
bin=${1:?bin dir}
shim="$bin/../tests/libvirtual_pad_preload.so"
[ -f "$shim" ] || { echo "no $shim: skipped"; exit 77; }
command -v stdbuf >/dev/null || { echo "stdbuf missing: skipped"; exit 77; }
work=$(mktemp -d /tmp/torvane-pad-XXXXXX)
trap 'exec 3>&-; [ -n "${game:-}" ] && kill -KILL $game 2>/dev/null; kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT

source "$(dirname "$0")/xvfb_home.sh"
start_xvfb_home 1024x768x24
config="$work/data/torvane/config"
out="$work/stdout"

fail() {
  echo "FAIL: $*"
  echo "--- log"; tail -30 "$log" 2>/dev/null
  echo "--- stderr"; tail -5 "$work/stderr" 2>/dev/null
  echo "--- config"; grep -E '^(laps|throttle_pad)=' "$config" 2>/dev/null
  exit 1
}

mkdir -p "$work/data/torvane"
# The player alone at the gate: no robot to bump into, less for the CPU.
printf 'video_mode=Windowed\nslot17=Empty\nslot18=Empty\nslot20=Empty\nslot21=Empty\nslot22=Empty\n' >"$config"
mkfifo "$work/pad"
# The shim goes into the game alone (not into grep or tail, nor stdbuf
# itself), and after the sanitizer's runtime in a sanitizer build, which
# must come first among the loaded libraries.
asan_rt=$(ldd "$bin/torvane" 2>/dev/null | awk '/libasan/ { print $3; exit }')
preload="${asan_rt:+$asan_rt:}$shim"
# Line-buffered, so the camera's latest place can be read as the race runs.
export TORVANE_TEST_PAD="$work/pad"
start_game stdbuf -oL sh -c 'LD_PRELOAD="$0${LD_PRELOAD:+:$LD_PRELOAD}" exec "$@"' "$preload" \
  "$bin/torvane" --nosound --width 640 --height 480 --print-orientation ||
  fail "the game did not start"
grep -q "TestPad is a game controller" "$log" || { echo "no virtual game controller in this SDL: skipped"; exit 77; }
exec 3>"$work/pad"

# The last release may come after the game has gone: no SIGPIPE for that.
trap '' PIPE
pad() { echo "$*" >&3 2>/dev/null || true; }
# The rider camera prints a line a frame: a frame clock. A press is seen
# within two frames of being written, and the menus take one key a frame.
frames() {
  local want=$(($(wc -l <"$out") + $1))
  for _ in $(seq 300); do
    [ "$(wc -l <"$out")" -ge "$want" ] && return 0
    kill -0 $game 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
tap() { pad button "$1" 1; frames 3 || fail "the game stopped drawing"; pad button "$1" 0; frames 3; }
a=0 start=6 up=11 down=12 right=14 stick_x=0 stick_y=1 left_trigger=4 right_trigger=5
# The race time of the camera's latest line.
race_time() { tail -n 1 "$out" | sed -n 's/^t=\([0-9.]*\) .*/\1/p'; }
wait_race_time() {
  for _ in $(seq 600); do
    t=$(race_time)
    [ -n "$t" ] && awk -v t="$t" -v w="$1" 'BEGIN { exit !(t >= w) }' && return 0
    kill -0 $game 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
resets() { grep -c "Resetting" "$log"; }

frames 5 || fail "no camera lines"
# The game starts in the main menu: Start closes it and opens it again.
tap $start
tap $start
# Down and back up with the d-pad: "New Race".
tap $down
tap $up
before=$(resets)
tap $a
# New Race: down to "Laps", one more, up to "Start", go.
for _ in 1 2 3 4 5 6; do tap $down; done
tap $right
for _ in 1 2 3 4 5; do tap $up; done
tap $a
for _ in $(seq 100); do [ "$(resets)" -gt "$before" ] && break; sleep 0.1; done
[ "$(resets)" -gt "$before" ] || fail "A on Start began no race"

# The gate drops 13 to 15 s into the race.
wait_race_time 16 || fail "the race did not reach its start"
# Each stretch lasts so long in race time, however slowly frames come.
after() { wait_race_time "$(awk -v t="$1" -v d="$2" 'BEGIN { print t + d }')" || fail "the race stopped"; race_time; }
t0=$(race_time)
pad axis $right_trigger 32767
t1=$(after "$t0" 2.5)
pad axis $stick_x -32768
t2=$(after "$t1" 3)
pad axis $stick_x 0
pad axis $right_trigger -32768
pad axis $left_trigger 32767
pad button $a 1
t3=$(after "$t2" 2.5)
pad axis $left_trigger -32768
pad button $a 0
sleep 0.5

# Start opens the menus; the stick held down runs on to "Quit", the last
# item; A opens it and any button but B (which backs out) leaves.
tap $start
# The first step at once, then one every 0.12 s from 0.4 s on, at most one
# a frame: nine steps need a second and a half and a dozen frames.
pad axis $stick_y 30000
sleep 1.5
frames 12
pad axis $stick_y 0
frames 3
tap $a
pad button $a 1  # the game leaves on this press
for _ in $(seq 200); do kill -0 $game 2>/dev/null || break; sleep 0.1; done
kill -0 $game 2>/dev/null && fail "the stick held down did not reach Quit"
status=0
wait $game || status=$?
game=
[ "$status" -eq 0 ] || fail "exit status $status"

# The camera's path: distance, heading (toward the rider's right grows) and
# speed over the last half second before each moment.
judge=$(awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" '
  function heading(z0, z2) { return atan2(-z0, z2) }
  /^t=/ {
    for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    n++; T[n] = v["t"]; X[n] = v["p0"]; Z[n] = v["p2"]; H[n] = heading(v["z0"], v["z2"])
  }
  function at(t,   i) { for (i = 1; i <= n; i++) if (T[i] >= t) return i; return n }
  function speed(t,   i, j) {
    i = at(t); j = at(t - 0.5)
    if (T[i] <= T[j]) return 0
    return sqrt((X[i] - X[j]) ^ 2 + (Z[i] - Z[j]) ^ 2) / (T[i] - T[j])
  }
  END {
    a = at(t0); b = at(t1); c = at(t2)
    ridden = sqrt((X[b] - X[a]) ^ 2 + (Z[b] - Z[a]) ^ 2)
    turned = 0
    for (i = b + 1; i <= c; i++) {
      d = H[i] - H[i - 1]
      while (d > 3.14159265) d -= 6.2831853
      while (d < -3.14159265) d += 6.2831853
      turned += d
    }
    printf "%.1f %.3f %.1f %.1f\n", ridden, turned, speed(t2), speed(t3)
  }' "$out")
read -r ridden turned braking_from braked <<<"$judge"
echo "throttle: ${ridden} ft in $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }') s;" \
  "left: ${turned} rad; brakes: ${braking_from} -> ${braked} ft/s"
# From the gate: launches differ with the frames (a wheelie the aids check,
# wheelspin), but a bike standing still covers nothing.
awk -v r="$ridden" 'BEGIN { exit !(r > 15) }' || fail "the right trigger did not ride off (${ridden} ft)"
awk -v h="$turned" 'BEGIN { exit !(h < -0.2) }' || fail "the stick did not steer left (${turned} rad)"
# Coasting loses a few ft/s in that time; braking on dirt several times more.
awk -v s="$braking_from" -v e="$braked" 'BEGIN { exit !(s > 15 && e < s - 20) }' ||
  fail "the left trigger and A did not brake (${braking_from} -> ${braked} ft/s)"
grep -qx "laps=6.000000" "$config" || fail "the d-pad did not set Laps to 6"
grep -qx "throttle_pad=(0.062500,0.937500)Pad RT" "$config" || fail "pad bindings not written"
echo "the pad in the game under Xvfb: ok"
