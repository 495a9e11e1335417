#!/usr/bin/env bash
# Tries the README's two commands as a newcomer would: on a minimal Debian 12
# root made with debootstrap (nothing installed but the base system, as
# root, no /etc/hosts), with the project cloned into it. Reports each step
# as pass or fail with its time. Run by hand (as root, with network):
#
#   scripts/fresh_debian_check.sh [--root DIR] [--keep] [--play-only] [--mirror URL]
#   scripts/fresh_debian_check.sh --server-package [--debs DIR] [--root DIR] [--keep] [--mirror URL]
#
#   --root DIR    make the root there (default a new folder under /var/tmp);
#                 a DIR that already holds a Debian root is reused as it is
#   --keep        leave the root in place afterwards (it is deleted otherwise)
#   --play-only   run scripts/play.sh only, not the whole scripts/test.sh
#                 (which takes about half an hour on two cores)
#   --mirror URL  the Debian mirror (default http://deb.debian.org/debian)
#   --server-package  instead: install the torvane-server and torvane-data
#                 packages (built beforehand: cmake --build build --target
#                 programs, then cpack in build/) into a minimal root that
#                 never gets X, GL or SDL; check that none came with them;
#                 start the server as its service unit does, with robots;
#                 ride in its race with the race runner over loopback; stop
#                 it with SIGTERM
#   --debs DIR    where those packages are (default build/)
#
# The clone is of this repository's committed HEAD. scripts/play.sh runs
# with --help passed through to the game (it builds the game and its data,
# then the game prints its usage and exits); then the built game starts
# under Xvfb for a few seconds and must reach its main loop. Without root,
# debootstrap or network the check is skipped with a message (status 0).
set -u

root=""
keep=0
play_only=0
mirror=http://deb.debian.org/debian
server_package=0
debs=""
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=${2:?--root needs a folder}; shift 2 ;;
    --keep) keep=1; shift ;;
    --play-only) play_only=1; shift ;;
    --mirror) mirror=${2:?--mirror needs a URL}; shift 2 ;;
    --server-package) server_package=1; shift ;;
    --debs) debs=${2:?--debs needs a folder}; shift 2 ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fresh_debian_check: unknown option '$1' (--help lists them)" >&2; exit 2 ;;
  esac
done

skip() { echo "fresh Debian check SKIPPED: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "it needs root (debootstrap and chroot)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (apt-get install debootstrap)"
command -v git >/dev/null || skip "git is not installed"
host=$(sed -E 's|^[a-z]+://([^/:]+).*|\1|' <<<"$mirror")
timeout 10 bash -c "exec 3<>/dev/tcp/$host/80" 2>/dev/null || skip "no network connection to $host"

repo=$(cd "$(dirname "$0")/.." && pwd)
if [ "$server_package" -eq 1 ]; then
  debs=$(cd "${debs:-$repo/build}" 2>/dev/null && pwd) || { echo "fresh_debian_check: no folder ${debs:-$repo/build}" >&2; exit 2; }
  server_deb=$(ls "$debs"/torvane-server_*.deb 2>/dev/null | tail -n 1)
  data_deb=$(ls "$debs"/torvane-data_*.deb 2>/dev/null | tail -n 1)
  if [ -z "$server_deb" ] || [ -z "$data_deb" ]; then
    echo "fresh_debian_check: no torvane-server and torvane-data packages in $debs" >&2
    echo "  build them first: cmake --build build --target programs && (cd build && cpack)" >&2
    exit 2
  fi
fi
if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/torvane-fresh-XXXXXX)
fi
mkdir -p "$root"
root=$(cd "$root" && pwd)
[ "$root" != / ] || { echo "fresh_debian_check: refusing to use / as the root" >&2; exit 2; }
log_dir=$(mktemp -d /tmp/torvane-fresh-logs-XXXXXX)

# Mounts the chroot needs; every one is undone before anything is deleted.
mounted=0
mount_all() {
  mount -t proc proc "$root/proc" && mount -t sysfs sys "$root/sys" &&
    mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounted=1
}
unmount_all() {
  [ "$mounted" -eq 1 ] || return 0
  umount -R "$root/dev" 2>/dev/null || umount -lR "$root/dev"
  umount "$root/sys" 2>/dev/null || umount -l "$root/sys"
  umount "$root/proc" 2>/dev/null || umount -l "$root/proc"
  mounted=0
}
still_mounted() { awk -v r="$root/" 'index($2 "/", r) == 1 { found = 1 } END { exit !found }' /proc/mounts; }
cleanup() {
  unmount_all
  if [ "$keep" -eq 0 ]; then
    if still_mounted; then
      echo "Something is still mounted under $root: it is left in place" >&2
    else
      rm -rf --one-file-system "$root"
    fi
  else
    echo "The root stays in $root"
  fi
}
trap cleanup EXIT

# The results: one line per step.
results=()
failed=0
step() {
  local name=$1
  shift
  local started=$SECONDS status=0
  echo "== $name"
  "$@" > "$log_dir/$name.log" 2>&1 || status=$?
  local seconds=$((SECONDS - started))
  if [ "$status" -eq 0 ]; then
    results+=("$(printf 'PASS  %-12s %6d s' "$name" "$seconds")")
  else
    results+=("$(printf 'FAIL  %-12s %6d s  (status %d; the end of its output follows)' "$name" "$seconds" "$status")")
    tail -n 25 "$log_dir/$name.log"
    failed=1
  fi
  return "$status"
}
# A command as root inside the fresh system, with nothing of the caller's
# environment.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "$1"
}

make_root() {
  if [ -f "$root/etc/debian_version" ]; then
    echo "Reusing the Debian root in $root"
    return 0
  fi
  debootstrap --variant=minbase bookworm "$root" "$mirror"
}
clone() {
  rm -rf "$root/root/torvane"
  git clone --quiet --no-hardlinks "$repo" "$root/root/torvane"
}
play() {
  in_root 'cd /root/torvane && scripts/play.sh --help' > "$log_dir/play.out" || return 1
  cat "$log_dir/play.out"
  grep -q '^Usage: torvane' "$log_dir/play.out"
}
# The game built by play.sh, under Xvfb (which the set-up installed) for a
# few seconds: it must reach its main loop.
start_game() {
  in_root 'cd /root/torvane && export XDG_DATA_HOME=/tmp/fresh-home SDL_AUDIODRIVER=dummy &&
    rm -rf /tmp/fresh-home && timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" \
      timeout -s TERM 15 build/bin/torvane --nosound --width 640 --height 480
    cat /tmp/fresh-home/torvane/lastlog.txt
    grep -q "Entering main loop" /tmp/fresh-home/torvane/lastlog.txt'
}
tests() { in_root 'cd /root/torvane && scripts/test.sh'; }

# --- The server package ---------------------------------------------------------
# apt installs the two packages and what they depend on from the mirror.
install_server() {
  mkdir -p "$root/root/debs"
  cp "$server_deb" "$data_deb" "$root/root/debs/"
  in_root 'export DEBIAN_FRONTEND=noninteractive && apt-get update -qq &&
    apt-get install -y -qq --no-install-recommends /root/debs/*.deb &&
    dpkg -l torvane-server torvane-data | tail -n 2'
}
# Nothing of a display came along: no GL, SDL, X11, Wayland or Mesa
# package, and the programs' libraries all resolve.
no_graphics() {
  in_root 'found=$(dpkg-query -W -f "\${Package}\n" | grep -E "^(libgl|libegl|libgles|libopengl|libglx|libglvnd|libsdl|libx11|libxcb|libwayland|libdrm|mesa|xserver|xvfb)" ); 
    if [ -n "$found" ]; then echo "graphics packages installed:"; echo "$found"; exit 1; fi
    for p in /usr/bin/torvane-server /usr/bin/torvane-race; do
      ldd $p; if ldd $p | grep -q "not found"; then echo "$p: a library is missing"; exit 1; fi
    done
    echo "no graphics packages; $(dpkg-query -W | wc -l) packages in all"'
}
# The server as its unit starts it (its ExecStart, working folder and state
# folder; systemd itself does not run in a chroot), with two robots; the race
# runner joins over loopback ("localhost" may not resolve in a minimal root),
# rides, and the server stops on SIGTERM with "Server stopped".
run_server() {
  in_root 'set -u
    unit=/usr/lib/systemd/system/torvane-server.service
    cat $unit | grep -E "^(ExecStart|WorkingDirectory)="
    exec_start=$(sed -n "s/^ExecStart=//p" $unit)
    mkdir -p /etc/torvane-server /var/lib/torvane-server
    torvane-server --print-config > /etc/torvane-server/torvane-server.cfg
    cd /etc/torvane-server
    $exec_start --bind 127.0.0.1 --port 0 --robots 2 --laps 1 --gate-delay 2 < /dev/null > /tmp/server.log 2>&1 &
    server=$!
    port=""
    for _ in $(seq 100); do
      port=$(sed -n "s/.*Listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p" /tmp/server.log)
      [ -n "$port" ] && break
      sleep 0.1
    done
    [ -n "$port" ] || { echo "the server did not start"; cat /tmp/server.log; kill $server; exit 1; }
    timeout 120 torvane-race --home /tmp/rider --connect 127.0.0.1:$port --name Fresh --limit-minutes 0.3 \
      --no-progress < /dev/null > /tmp/rider.log 2>&1
    rider=$?
    kill -TERM $server
    wait $server
    status=$?
    echo "--- server"; cat /tmp/server.log
    echo "--- rider"; tail -n 15 /tmp/rider.log
    [ $rider -eq 0 ] || { echo "the race runner failed ($rider)"; exit 1; }
    [ $status -eq 0 ] || { echo "the server exited with $status"; exit 1; }
    tail -n 1 /tmp/server.log | grep -q "Server stopped$" || { echo "no clean stop"; exit 1; }
    grep -q "Fresh" /tmp/server.log || { echo "the rider never joined"; exit 1; }'
}

echo "Making a minimal Debian 12 root in $root (logs in $log_dir)"
if [ "$server_package" -eq 1 ]; then
  if step debootstrap make_root && mount_all; then
    step install install_server && step no-graphics no_graphics && step server run_server
  fi
elif step debootstrap make_root && mount_all && step clone clone; then
  step play.sh play && step start-game start_game
  [ "$play_only" -eq 1 ] || step test.sh tests
fi
unmount_all

echo
echo "Fresh Debian 12 check ($root):"
for line in "${results[@]}"; do echo "  $line"; done
[ "$failed" -eq 0 ] && echo "All steps passed." || echo "Some steps failed; the logs are in $log_dir."
exit "$failed"
