#!/usr/bin/env bash
# Builds Rowvane and starts one of its programs on the private database server.
#
#   run.sh [full|single] [--port N|auto]
#
# full (the default) is ProjectRowvane2, single is ProjectRowvane. The server
# (scripts/dbserver.sh) listens on --port auto unless told otherwise, as the menu
# entries' launcher does: the port of its last start, else 3306, else the next
# free one. It keeps running after the program ends; stop it with
# scripts/dbserver.sh stop.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    printf 'usage: %s [full|single] [--port N|auto]\n' "$(basename "$0")" >&2
    exit 2
}

program=ProjectRowvane2
port_args=(--port auto)
while (( $# )); do
    case "$1" in
        full) program=ProjectRowvane2; shift ;;
        single) program=ProjectRowvane; shift ;;
        --port) (( $# >= 2 )) || usage; port_args=(--port "$2"); shift 2 ;;
        --port=*) port_args=(--port "${1#--port=}"); shift ;;
        *) usage ;;
    esac
done

# Checked first: without a display there is nothing to build and start a server for.
rv_display_available || rv_die "cannot open a display: set DISPLAY or run under Xvfb"

cd "$RV_ROOT"
"$RV_ROOT/scripts/deps.sh"
# The same configuration as the tests, so that switching between run.sh and test.sh rebuilds
# nothing.
rv_configure_build
cmake --build build --target ProjectRowvane ProjectRowvane2
"$RV_ROOT/scripts/dbserver.sh" start "${port_args[@]}"

# dbserver.sh leaves a definition file beside the data only when the server is
# not where the built-in definition points (port 3306, the default password).
conndefs="$RV_DEFAULT_DB_DIR/FDConnectionDefs.ini"
if [[ -f "$conndefs" ]]; then
    export FDCONNECTIONDEFS="$conndefs"
fi

exec "$RV_ROOT/build/bin/$program"
