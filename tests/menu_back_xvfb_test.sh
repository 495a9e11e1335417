#!/usr/bin/env bash
# Esc goes back one screen at a time, keyboard only: Main Menu -> Bike Setup
# -> Suspension and Gearing, then Esc lands on Bike Setup (on the item it
# was left from), where the rider's name is typed; Esc again lands on the
# Main Menu on "Bike Setup", from where "Quit" is four items down; Esc on
# the Quit screen goes back to the Main Menu, and any key on Quit ends the
# game. Had Esc closed every menu, the keys would have gone to the race.
set -u
bin=${1:?bin dir}
source "$(dirname "$0")/xvfb_home.sh"
begin_driven_test menuback
config="$home/config"
printf 'xres=800\nyres=600\n' >> "$config"

start_game "$bin/torvane" --nosound || fail "the game did not start"
sleep 1

# Main Menu: "Bike Setup" is the sixth item; in it, "Suspension and Gearing" the second.
keys Down Down Down Down Down Return
keys Down Return
# Back on Bike Setup, on "Suspension and Gearing": three down is "Name".
keys Escape
keys Down Down Down End
for _ in $(seq 20); do xdotool key BackSpace; done
xdotool type --delay 120 "Back Stepper"
sleep 0.3
# Back on the Main Menu, on "Bike Setup": four down is "Quit".
keys Escape
keys Down Down Down Down Return
# Esc on the Quit screen goes back, on "Quit"; Enter asks again; a key ends it.
keys Escape Return
keys a
await_game || fail "the Quit screen was not reached by going back"
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qx "name=Back Stepper" "$config" || fail "the name was not typed on Bike Setup: $(grep '^name=' "$config")"
echo "esc goes back one screen: ok"
