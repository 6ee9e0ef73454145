# shellcheck shell=bash disable=SC2034
# Helpers shared by the Rowvane scripts. Sourced, never run.
#
# Nothing here prints the database password: it travels to the client programs
# only through option files of mode 600 that are removed on exit.

RV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RV_DEFAULT_PORT=3306
RV_DEFAULT_PASSWORD=quartzfen
RV_CONFIG_FILE="${XDG_CONFIG_HOME:-$HOME/.config}/rowvane/rowvane.ini"
RV_DEFAULT_DB_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/rowvane/mariadb"

rv_die() {
    printf '%s: %s\n' "$(basename "$0")" "$*" >&2
    exit 1
}

rv_note() {
    printf '%s: %s\n' "$(basename "$0")" "$*" >&2
}

# The database password: $ROWVANE_DB_PASSWORD, else Password= in [Database] of
# rowvane.ini, else the default the programs are built with.
rv_password() {
    if [[ -n "${ROWVANE_DB_PASSWORD:-}" ]]; then
        printf '%s' "$ROWVANE_DB_PASSWORD"
        return
    fi
    if [[ -r "$RV_CONFIG_FILE" ]]; then
        local value
        value="$(awk '
            { sub(/\r$/, "") }
            /^[ \t]*[;#]/ { next }
            /^[ \t]*\[/ {
                s = $0; gsub(/^[ \t]*\[[ \t]*|[ \t]*\][ \t]*$/, "", s)
                in_db = (tolower(s) == "database"); next
            }
            in_db && /^[ \t]*[Pp][Aa][Ss][Ss][Ww][Oo][Rr][Dd][ \t]*=/ {
                v = $0; sub(/^[^=]*=[ \t]*/, "", v); sub(/[ \t]+$/, "", v)
                if (v ~ /^".*"$/ || v ~ /^\047.*\047$/) v = substr(v, 2, length(v) - 2)
                found = v; have = 1
            }
            END { if (have) printf "%s", found; else exit 1 }
        ' "$RV_CONFIG_FILE")" && { printf '%s' "$value"; return; }
    fi
    printf '%s' "$RV_DEFAULT_PASSWORD"
}

# Path of a server program, looked for on PATH and in the sbin folders that
# are often missing from an ordinary user's PATH.
rv_find_bin() {
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
        local dir
        for dir in /usr/sbin /usr/local/sbin /sbin /usr/bin /usr/local/bin; do
            if [[ -x "$dir/$name" ]]; then
                printf '%s\n' "$dir/$name"
                return 0
            fi
        done
    done
    return 1
}

rv_valid_port() {
    [[ "$1" =~ ^[0-9]+$ ]] && (( $1 >= 1 && $1 <= 65535 ))
}

# Sets RV_AS_ROOT to what runs a command as root: nothing when root, else sudo. Dies without
# either, naming what was to be installed ($*).
rv_as_root() {
    if (( EUID == 0 )); then
        RV_AS_ROOT=()
    elif command -v sudo >/dev/null 2>&1; then
        RV_AS_ROOT=(sudo)
    else
        rv_die "not root and no sudo; install these packages first: $*"
    fi
}

# Prints those of the given Debian packages that are not installed, one a line.
rv_missing_packages() {
    local p status
    for p in "$@"; do
        status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
        [[ "$status" == "install ok installed" ]] || printf '%s\n' "$p"
    done
}

# Installs the given packages with apt-get; when that fails, refreshes the package lists once
# and tries again (a fresh machine may have none).
rv_apt_install() {
    rv_as_root "$@"
    local install=("${RV_AS_ROOT[@]}" env DEBIAN_FRONTEND=noninteractive
                   apt-get install -y --no-install-recommends "$@")
    if ! "${install[@]}"; then
        rv_note "install failed; refreshing the package lists and trying again"
        "${RV_AS_ROOT[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
        "${install[@]}"
    fi
}
