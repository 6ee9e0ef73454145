#!/usr/bin/env bash
# Installs a built Rowvane package into a clean Debian 12 root, as a person would on a fresh
# machine (apt with its defaults, nothing else), and runs the command of the ProjectRowvane
# menu entry there as an ordinary user, under Xvfb, in a network namespace of its own (so a
# server of this machine on port 3306 is neither seen nor disturbed). Passes when the window
# shows, a job of 1000 rows answered in its prompt fills the table, and once the program has
# ended the private server it was started with is gone.
#
#   CleanInstall.sh PACKAGE.deb WORK_DIR
#
# Root only (debootstrap, chroot, namespaces); Debian's packages must be reachable through the
# machine's apt sources, whose first Debian mirror for bookworm is used. WORK_DIR is emptied
# first and removed at the end. Takes some minutes, most of it fetching packages.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/lib.sh"

(( $# == 2 )) || { printf 'usage: %s PACKAGE.deb WORK_DIR\n' "$(basename "$0")" >&2; exit 2; }
deb="$(readlink -f "$1")"
work="$2"
[[ -f "$deb" ]] || rv_die "no package $deb"
(( EUID == 0 )) || rv_die "needs root (debootstrap, chroot, namespaces)"

mapfile -t missing < <(rv_missing_packages debootstrap xvfb xdotool util-linux iproute2)
if (( ${#missing[@]} )); then
    rv_note "installing: ${missing[*]}"
    rv_apt_install "${missing[@]}" >/dev/null
fi

# The mirror of this machine's apt sources that serves bookworm (deb822 or one-line form).
mirror() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" ]] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             { uri = ""; ok = 0
               for (i = 1; i <= NF; i++) {
                   if ($i ~ /^URIs:/) { split($i, w, /[ \t]+/); uri = w[2] }
                   if ($i ~ /^Suites:/ && $i ~ /[ \t]bookworm([ \t]|$)/) ok = 1
               }
               if (ok && uri != "") { print uri; exit } }' "$f"
    done
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" && $3 == "bookworm" { print $2 }'
}
url="$(mirror | head -n 1 || true)"
[[ -n "$url" ]] || rv_die "no Debian mirror for bookworm in this machine's apt sources"

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
root="$work/root"
user=ann
xvfb="" outer="" netns=""
# Ends what this test started: the processes of its network namespace (the launcher, the
# program, the private server), then the X server.
cleanup() {
    local p
    if [[ -n "$netns" ]]; then
        for p in /proc/[0-9]*; do
            [[ "$(readlink "$p/ns/net" 2>/dev/null)" == "$netns" ]] && kill -KILL "${p#/proc/}" 2>/dev/null
        done
    fi
    for p in $outer $xvfb; do
        kill -TERM "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

began=$SECONDS
phase() { printf 'install test: %-48s %4d s\n' "$1" $(( SECONDS - began )); }

debootstrap --variant=minbase bookworm "$root" "$url" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; rv_die "debootstrap failed"; }
phase "clean Debian 12 root made"

# As on a fresh machine: apt installs the package with its dependencies and recommendations.
# Services are kept from starting (no init runs in the root).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp "$deb" "$root/tmp/"
# A mount namespace of its own: /proc and /dev in the root go with it.
# shellcheck disable=SC2016  # expanded by the inner shell
if ! unshare --mount --fork sh -c '
        mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
        exec chroot "$1" env DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin \
            sh -c "apt-get update -q && apt-get install -y -q /tmp/$2"' _ "$root" "$(basename "$deb")" \
        >"$work/apt.log" 2>&1; then
    tail -n 20 "$work/apt.log" >&2
    rv_die "installing $(basename "$deb") into the clean root failed"
fi
phase "package installed ($(grep -o '[0-9]* newly installed' "$work/apt.log"))"
chroot "$root" useradd -m "$user"
command="$(sed -n 's/^Exec=//p' "$root/usr/share/applications/rowvane.desktop" | head -n 1)"
[[ "$command" == "rowvane-launch ProjectRowvane" ]] || rv_die "unexpected menu command: $command"

exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
rv_wait() {   # rv_wait SECONDS COMMAND...: true once COMMAND succeeds
    local until=$(( SECONDS + $1 ))
    shift
    until "$@"; do
        (( SECONDS < until )) || return 1
        sleep 0.2
    done
}
ended() { ! kill -0 "$1" 2>/dev/null; }
rv_wait 30 test -s "$work/display" || rv_die "Xvfb did not start"
DISPLAY=":$(<"$work/display")"
export DISPLAY

# The menu entry's command as the user would have it run, in a network namespace with only a
# loopback device; the X server is reached through its socket in the file system.
started=$SECONDS
# shellcheck disable=SC2016  # expanded by the inner shell
unshare --net --mount --fork sh -c '
    ip link set lo up &&
    mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
    mkdir -p "$1/tmp/.X11-unix" && mount --bind /tmp/.X11-unix "$1/tmp/.X11-unix" &&
    exec chroot --userspec="$2:$2" "$1" env -i HOME="/home/$2" USER="$2" DISPLAY="$3" \
        PATH=/usr/local/bin:/usr/bin:/bin sh -c "cd && exec $4"' \
    _ "$root" "$user" "$DISPLAY" "$command" >"$work/program.log" 2>&1 &
outer=$!

window=""
find_window() { window="$(xdotool search --onlyvisible --class ProjectRowvane 2>/dev/null | head -n 1)"; [[ -n "$window" ]]; }
rv_wait 180 find_window || { cat "$work/program.log" >&2; rv_die "no window within 180 s"; }
phase "window shown ($(( SECONDS - started )) s after the menu command)"

# Connect and Add Records (its place in the window), then 1000 into the prompt that opens.
xdotool mousemove --window "$window" 336 188 click 1
two_windows() { (( $(xdotool search --onlyvisible --name . 2>/dev/null | wc -l) >= 2 )); }
rv_wait 30 two_windows || rv_die "the count prompt did not open"
xdotool type --delay 20 1000
xdotool key Return

launcher="$(pgrep -P "$outer" | head -n 1 || true)"
program="$(pgrep -P "${launcher:-0}" | head -n 1 || true)"
[[ -n "$program" ]] || rv_die "the program does not run under the launcher"
netns="$(readlink "/proc/$program/ns/net")"
folder="$root/home/$user/.local/share/rowvane/mariadb"
rows() {
    local n
    n="$(nsenter --net="/proc/$program/ns/net" chroot --userspec="$user:$user" "$root" \
         env -i HOME="/home/$user" PATH=/usr/bin:/bin MYSQL_PWD=quartzfen \
         mariadb --no-defaults -h 127.0.0.1 -P "$(<"$folder/port")" -u root -N \
         -e 'select count(*) from tolvin_db.users' 2>/dev/null)" || return 1
    [[ "$n" == 1000 ]]
}
rv_wait 120 rows || rv_die "the table does not hold the job's 1000 rows"
phase "job of 1000 rows finished"

# The program ends (as when its window is closed); the server started for it goes with it.
server="$(<"$folder/mariadbd.pid")"
kill -TERM "$program"
rv_wait 60 ended "$outer" || rv_die "the launcher did not end with its program"
wait "$outer" || true
outer=""
rv_wait 60 ended "$server" ||
    rv_die "the private server (pid $server) still runs after the program ended"
phase "program ended, private server stopped"
printf 'install test: passed in %d s\n' $(( SECONDS - began ))
