# shellcheck shell=bash disable=SC2034
# Helpers shared by the Rowvane scripts. Sourced, never run.
#
# Nothing here prints the database password: it travels to the client programs
# only through option files of mode 600 that are removed on exit.

# The folder of this file. In the source tree it is scripts/, installed it is
# <prefix>/share/rowvane; schema.sql sits beside it in both.
RV_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RV_ROOT="$(cd "$RV_LIB_DIR/.." && pwd)"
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

# The database password: $ROWVANE_DB_PASSWORD when set and not empty, else
# Password= in [Database] of rowvane.ini, else the default the programs are built
# with. The file is read by the programs' own rules (shared/Settings.h), kept here
# exactly and checked against them by tests/data/SettingsReaderTests.cpp.
rv_password() {
    if [[ -n "${ROWVANE_DB_PASSWORD:-}" ]]; then
        printf '%s' "$ROWVANE_DB_PASSWORD"
        return
    fi
    local value
    if value="$(rv_settings_password "$RV_CONFIG_FILE")"; then
        printf '%s' "$value"
        return
    fi
    printf '%s' "$RV_DEFAULT_PASSWORD"
}

# Password= of [Database] in the settings file $1 on stdout; exit code 1 when the
# file has none or is faulty. As in the programs: only a regular file of at most
# 4 MiB without a NUL byte; a UTF-8 byte order mark is skipped; lines are split at
# LF and blanks (space, tab, CR) at their ends dropped; empty lines and lines that
# start with ';' or '#' are comments; every other line is a [section] (named once,
# letter case ignored) or key=value inside one, else the whole file is faulty; the
# first Password= wins, and one pair of matching quotes around it is removed.
rv_settings_password() {
    local file="$1" size
    [[ -f "$file" && -r "$file" ]] || return 1
    size="$(stat -L -c %s -- "$file")" || return 1
    (( size <= 4194304 )) || return 1
    [[ "$(LC_ALL=C tr -d '\000' <"$file" | wc -c)" -eq "$size" ]] || return 1
    LC_ALL=C awk '
        function trim(s) { gsub(/^[ \t\r]+/, "", s); gsub(/[ \t\r]+$/, "", s); return s }
        BEGIN { bom = sprintf("%c%c%c", 239, 187, 191) }
        NR == 1 && substr($0, 1, 3) == bom { $0 = substr($0, 4) }
        {
            line = trim($0)
            first = substr(line, 1, 1)
            if (line == "" || first == ";" || first == "#") next
            if (first == "[") {
                if (substr(line, length(line), 1) != "]") { bad = 1; exit }
                name = tolower(trim(substr(line, 2, length(line) - 2)))
                if (name == "" || (name in seen)) { bad = 1; exit }
                seen[name] = 1
                in_section = 1
                in_db = (name == "database")
                next
            }
            eq = index(line, "=")
            if (eq == 0 || !in_section) { bad = 1; exit }
            key = trim(substr(line, 1, eq - 1))
            if (key == "") { bad = 1; exit }
            if (in_db && !have && tolower(key) == "password") {
                found = trim(substr(line, eq + 1))
                have = 1
            }
        }
        END {
            if (bad || !have) exit 1
            q = substr(found, 1, 1)
            if (length(found) >= 2 && (q == "\"" || q == "\047") && substr(found, length(found)) == q)
                found = substr(found, 2, length(found) - 2)
            printf "%s", found
        }
    ' "$file"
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

# Whether the Qt platform the program will use has a display to show its window on, by the
# programs' own rules: QT_QPA_PLATFORM is "name[:options]" or several separated by ';';
# unset it means xcb or wayland. Platforms that need no display (offscreen, vnc) pass.
rv_display_available() {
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

# Seconds each test may run before ctest ends it and names it (tests/CMakeLists.txt reads it
# when ctest runs; the scripts also pass it as ctest --timeout).
export RV_CTEST_TIMEOUT="${RV_CTEST_TIMEOUT:-600}"

# Configures build/ the one way run.sh, test.sh, lint.sh and soak.sh all use, so that
# switching between them rebuilds nothing.
rv_configure_build() {
    cmake -S "$RV_ROOT" -B "$RV_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DRV_WERROR=ON >/dev/null
}
