#!/usr/bin/env bash
# A configuration file of random bytes: the game starts on its defaults,
# says so on the screen (over the main menu, at the top left) until the
# warning expires, keeps the file byte for byte as config.bad, and at the
# end writes a configuration it can read again without a word.
set -u
bin=${1:?bin dir}
source "$(dirname "$0")/xvfb_home.sh"
require_imagemagick
begin_driven_test configbad 1280x720x24

# Random bytes with a line feed now and then: no line is a setting.
head -c 4000 /dev/urandom | tr '\n=' 'xy' | fold -w 60 > "$home/config"
cp "$home/config" "$work/original"

start_game "$bin/torvane" --nosound || fail "the game did not start"
grep -q "Settings file config holds no settings" "$log" || fail "no report in the log"
grep -q "The file as it was is kept as config.bad in the home folder" "$log" || fail "no word of config.bad"
cmp -s "$home/config.bad" "$work/original" || fail "config.bad is not the file as it was"

# The warning's text is the only bright thing at the top left over the
# menu's backdrop; it stays at least ten seconds, then goes.
await_message_shown "$work/shown.png" || fail "no message on the screen"
gone=0
for _ in $(seq 40); do
  sleep 1
  share=$(screen_bright_share "$work/gone.png" "$message_band")
  if ! share_above "$share" 0.0005; then gone=1; break; fi
done
[ "$gone" -eq 1 ] || fail "the message never went (bright share $share)"

stop_game || fail "the game did not end"
[ "$status" -eq 0 ] || fail "exit status $status"
cmp -s "$home/config.bad" "$work/original" || fail "config.bad changed at the end"
grep -q "^laps=" "$home/config" || fail "no configuration written: $(head -c 200 "$home/config")"

# The configuration written is read again without a word, and the kept
# file stays as it was.
rm -f "$log"
start_game "$bin/torvane" --nosound || fail "the game did not start again"
grep -q "Settings file" "$log" && fail "the written configuration was reported"
stop_game || fail "the game did not end the second time"
cmp -s "$home/config.bad" "$work/original" || fail "config.bad changed on the second run"
echo "random configuration kept as config.bad and reported on screen: ok"
