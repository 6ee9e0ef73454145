#!/usr/bin/env bash
# Builds Rowvane and starts one of its programs on the private database server.
#
#   run.sh [full|single] [--port N]
#
# full (the default) is ProjectRowvane2, single is ProjectRowvane. The server
# (scripts/dbserver.sh) keeps running after the program ends; stop it with
# scripts/dbserver.sh stop.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    printf 'usage: %s [full|single] [--port N]\n' "$(basename "$0")" >&2
    exit 2
}

program=ProjectRowvane2
port_args=()
while (( $# )); do
    case "$1" in
        full) program=ProjectRowvane2; shift ;;
        single) program=ProjectRowvane; shift ;;
        --port) (( $# >= 2 )) || usage; port_args=(--port "$2"); shift 2 ;;
        --port=*) port_args=(--port "${1#--port=}"); shift ;;
        *) usage ;;
    esac
done

# Whether the Qt platform the program will use has a display to show its window on, by the
# programs' own rules: QT_QPA_PLATFORM is "name[:options]" or several separated by ';';
# unset it means xcb or wayland. Platforms that need no display (offscreen, vnc) pass.
display_available() {
    local platforms="${QT_QPA_PLATFORM:-}" entry name entries
    if [[ -z "${platforms//[[:space:]]/}" ]]; then
        [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]
        return
    fi
    IFS=';' read -ra entries <<< "$platforms"
    for entry in "${entries[@]}"; do
        name="${entry%%:*}"
        name="${name//[[:space:]]/}"
        case "$name" in
            '') ;;
            xcb) [[ -n "${DISPLAY:-}" ]] && return 0 ;;
            wayland*) [[ -n "${WAYLAND_DISPLAY:-}" ]] && return 0 ;;
            *) return 0 ;;
        esac
    done
    return 1
}

# Checked first: without a display there is nothing to build and start a server for.
display_available || rv_die "cannot open a display: set DISPLAY or run under Xvfb"

cd "$RV_ROOT"
"$RV_ROOT/scripts/deps.sh"
# The same build type as the tests, so that switching between run.sh and test.sh rebuilds nothing.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ProjectRowvane ProjectRowvane2
"$RV_ROOT/scripts/dbserver.sh" start "${port_args[@]}"

# dbserver.sh leaves a definition file beside the data only when the server is
# not where the built-in definition points (port 3306, the default password).
conndefs="$RV_DEFAULT_DB_DIR/FDConnectionDefs.ini"
if [[ -f "$conndefs" ]]; then
    export FDCONNECTIONDEFS="$conndefs"
fi

exec "$RV_ROOT/build/bin/$program"
