#!/bin/bash
# A private MariaDB server for Rowvane, in a folder of its own and reachable
# over TCP on the loopback address only. Installed as the command rowvane-server.
#
#   dbserver.sh start|stop|status [--port N|auto] [--dir D] [--for PID]
#   dbserver.sh release PID [--dir D]
#
# start   initialises the folder on first use, starts the server, waits until it
#         answers, then makes sure the account and the table exist. Starting a
#         server that already runs is fine. The port is 3306 unless --port says
#         otherwise; --port auto takes the port of the folder's last start, else
#         3306, else the first free one from 3307 up, whichever nothing else
#         listens on (what the menu entries' launcher asks for).
#         With --for PID the server runs for process PID (the launcher): release
#         PID stops it once no process it runs for is left. Without --for it is
#         kept until stop, also when it was first started for a process.
# stop    shuts the server down cleanly.
# status  exit code 0 when the server runs, 3 when it does not.
#
# The folder (default: ${XDG_DATA_HOME:-~/.local/share}/rowvane/mariadb) holds
# the data files, the socket, the pid file and the error log. When the server is
# not where the programs' built-in connection definition looks (port 3306,
# password "quartzfen"), start also writes FDConnectionDefs.ini (mode 600)
# into the folder; point FDCONNECTIONDEFS at it to use it.
#
# Only a new or empty folder, or one this script marked as its own (the file
# .rowvane-server in it), is used; a data folder is initialised only when it is
# empty or a first initialisation of its own did not finish. Anything else is
# refused with a message naming the folder, and nothing in it is removed.
set -euo pipefail

# In the source tree lib.sh (and schema.sql) sit beside this script; installed as
# the command rowvane-server (in <prefix>/bin), they are in <prefix>/share/rowvane.
here="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")"
if [[ -r "$here/lib.sh" ]]; then
    # shellcheck source=scripts/lib.sh
    source "$here/lib.sh"
    server_hint="run scripts/deps.sh"
else
    # shellcheck source=scripts/lib.sh
    source "$here/../share/rowvane/lib.sh"
    server_hint="install the Debian packages mariadb-server-core and mariadb-client"
fi
schema="$RV_LIB_DIR/schema.sql"

usage() {
    printf 'usage: %s start|stop|status [--port N|auto] [--dir D] [--for PID]\n' "$(basename "$0")" >&2
    printf '       %s release PID [--dir D]\n' "$(basename "$0")" >&2
    exit 2
}

(( $# >= 1 )) || usage
command="$1"
shift
port=""
dir="$RV_DEFAULT_DB_DIR"
holder=""
if [[ "$command" == release ]]; then
    (( $# >= 1 )) || usage
    holder="$1"
    shift
fi
while (( $# )); do
    case "$1" in
        --port) (( $# >= 2 )) || usage; port="$2"; shift 2 ;;
        --port=*) port="${1#--port=}"; shift ;;
        --dir) (( $# >= 2 )) || usage; dir="$2"; shift 2 ;;
        --dir=*) dir="${1#--dir=}"; shift ;;
        --for)
            if [[ "$command" != start ]] || (( $# < 2 )); then usage; fi
            holder="$2"
            shift 2
            ;;
        *) usage ;;
    esac
done
case "$command" in start|stop|status|release) ;; *) usage ;; esac
if [[ -n "$port" && "$port" != auto ]] && ! rv_valid_port "$port"; then
    rv_die "not a port number: $port"
fi
if [[ -n "$holder" ]] && ! [[ "$holder" =~ ^[1-9][0-9]*$ ]]; then
    rv_die "not a process id: $holder"
fi

# The mark of a folder this script uses as its own.
marker_name=.rowvane-server

# Whether the folder $1 is this script's: marked, or holding the data of a server it made
# before folders were marked.
is_own_folder() {
    [[ -f "$1/$marker_name" || -d "$1/data/mysql" ]]
}

if [[ "$command" != start ]]; then
    # Nothing to stop or look at in a folder that is not a server's; nothing is created.
    if [[ ! -d "$dir" ]] || ! is_own_folder "$dir"; then
        printf 'not running (folder %s)\n' "$dir"
        [[ "$command" == status ]] && exit 3
        exit 0
    fi
elif [[ ! -e "$dir" && ! -L "$dir" ]]; then
    mkdir -p "$dir"
    : >"$dir/$marker_name"
else
    [[ -d "$dir" ]] || rv_die "$dir is not a folder; name a new or empty one with --dir"
    # Root passes these tests whatever the mode; it then reads what is in the folder.
    [[ -r "$dir" && -x "$dir" ]] ||
        rv_die "cannot read the folder $dir; nothing done (give it back its mode 700, or name another folder with --dir)"
    if ! is_own_folder "$dir"; then
        [[ -z "$(ls -A -- "$dir")" ]] ||
            rv_die "the folder $dir is not empty and not marked as this server's (no $marker_name in it); nothing done, nothing removed: name a new or empty folder with --dir"
    fi
    : >"$dir/$marker_name"
fi
chmod 700 "$dir"
dir="$(cd "$dir" && pwd)"
data="$dir/data"
# In the data folder while mariadb-install-db fills it; it goes once that has finished.
init_marker="$data/.rowvane-initialising"
sock="$dir/mysqld.sock"
pidfile="$dir/mariadbd.pid"
errlog="$dir/mariadbd.err"
portfile="$dir/port"
# The port of the last successful start; kept across stops for --port auto.
lastportfile="$dir/last-port"
conndefs="$dir/FDConnectionDefs.ini"
# The processes a server started with --for runs for: one file each, named by the process id
# and holding its start time. "kept" marks a server started without --for.
holders="$dir/holders"
keptfile="$dir/kept"

# Its own temporary folder: a starting server clears #sql* files from its tmpdir, which in a
# shared /tmp may be another server's live temporary tables.
tmp="$dir/tmp"

# A Unix socket path holds at most 107 bytes.
(( ${#sock} <= 107 )) || rv_die "folder path too long for the server's socket: $dir (use --dir)"

# Pid of the server that runs on this folder, if any.
server_pid() {
    local pid
    [[ -r "$pidfile" ]] || return 1
    pid="$(<"$pidfile")"
    [[ "$pid" =~ ^[0-9]+$ ]] || return 1
    kill -0 "$pid" 2>/dev/null || return 1
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "--datadir=$data" || return 1
    printf '%s\n' "$pid"
}

# True when something accepts TCP connections on 127.0.0.1:$1.
port_answers() {
    # shellcheck disable=SC2016  # $1 belongs to the inner shell
    timeout 3 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" 2>/dev/null
}

# For --port auto: the folder's last port, else the default one, else the first from 3307 up
# on which nothing listens.
auto_port() {
    local last="" candidate
    [[ -r "$lastportfile" ]] && last="$(<"$lastportfile")"
    rv_valid_port "$last" || last=""
    for candidate in $last "$RV_DEFAULT_PORT" $(seq 3307 3406); do
        if ! port_answers "$candidate"; then
            printf '%s\n' "$candidate"
            return 0
        fi
    done
    return 1
}

tmpfiles=()
cleanup() { if (( ${#tmpfiles[@]} )); then rm -f "${tmpfiles[@]}"; fi; }
trap cleanup EXIT

# client_options VAR [PASSWORD]: stores in VAR the path of a new client option
# file for root over the socket; without PASSWORD it holds none (a freshly
# initialised folder has none). Removed on exit.
client_options() {
    local -n file_var="$1"
    shift
    file_var="$(mktemp "$dir/.client.XXXXXX")"
    chmod 600 "$file_var"
    tmpfiles+=("$file_var")
    {
        printf '[client]\nuser=root\nsocket="%s"\n' "$sock"
        if (( $# >= 1 )); then
            local p="${1//\\/\\\\}"
            p="${p//\"/\\\"}"
            printf 'password="%s"\n' "$p"
        fi
    } >"$file_var"
}

sql_string() {
    local s="${1//\\/\\\\}"
    s="${s//\'/\\\'}"
    printf "'%s'" "$s"
}

report_failure() {
    rv_note "$1"
    if [[ -s "$errlog" ]]; then
        printf -- '--- last lines of %s ---\n' "$errlog" >&2
        tail -n 20 "$errlog" >&2
    fi
    exit 1
}

do_status() {
    local pid
    if pid="$(server_pid)"; then
        printf 'running: pid %s, 127.0.0.1:%s, folder %s\n' "$pid" "$(cat "$portfile" 2>/dev/null || echo '?')" "$dir"
        exit 0
    fi
    printf 'not running (folder %s)\n' "$dir"
    exit 3
}

# Stops the server of the folder, if it runs, and forgets what it ran for.
stop_server() {
    local pid i
    if pid="$(server_pid)"; then
        kill -TERM "$pid"
        for (( i = 0; i < 1200; i++ )); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$pid" 2>/dev/null && report_failure "the server (pid $pid) did not stop within 2 minutes"
        printf 'stopped (folder %s)\n' "$dir"
    else
        printf 'not running (folder %s)\n' "$dir"
    fi
    rm -f "$portfile" "$keptfile"
    rm -rf "$holders"
}

do_stop() {
    lock_folder
    stop_server
}

# Makes $data an empty folder for mariadb-install-db, marked as being initialised. A folder
# that is not empty is cleared only when that mark says an initialisation of this script did
# not finish there; any other content (a database without the server's own mysql/ folder, a
# folder it cannot read) is refused, and nothing is removed.
prepare_data_folder() {
    if [[ -e "$data" || -L "$data" ]]; then
        [[ -d "$data" && ! -L "$data" ]] ||
            rv_die "$data is not a folder; nothing done: move it away to start afresh"
        [[ -r "$data" && -x "$data" ]] ||
            rv_die "cannot read the data folder $data; nothing done (give it back its mode 700, or move it away to start afresh)"
        if [[ -f "$init_marker" ]]; then
            rm -rf "$data"
        elif [[ -n "$(ls -A -- "$data")" ]]; then
            rv_die "the data folder $data holds files but no server data (no mysql/ folder in it); not initialising over it, nothing removed: move it away to start afresh"
        fi
    fi
    mkdir -p "$data"
    : >"$init_marker"
}

# The start time of process $1 (clock ticks after boot, /proc/PID/stat field 22): a process id
# together with it names one process, even after the id has been reused.
process_start() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    stat="${stat##*) }"
    # shellcheck disable=SC2086  # split into the fields after the command name
    set -- $stat
    printf '%s\n' "${20}"
}

# Removes the files of processes that have ended; true when one of a live process remains.
live_holders() {
    local f pid alive=1
    for f in "$holders"/*; do
        [[ -f "$f" ]] || continue
        pid="${f##*/}"
        if [[ "$pid" =~ ^[0-9]+$ && "$(process_start "$pid" || true)" == "$(<"$f")" ]]; then
            alive=0
        else
            rm -f "$f"
        fi
    done
    return "$alive"
}

lock_folder() {
    exec 9>"$dir/.lock"
    flock -w 180 9 || rv_die "another $(basename "$0") keeps $dir locked"
}

do_release() {
    lock_folder
    rm -f "$holders/$holder"
    if [[ -f "$keptfile" ]] || live_holders || ! server_pid >/dev/null; then
        return 0
    fi
    stop_server
}

do_start() {
    local mariadbd install_db client admin
    mariadbd="$(rv_find_bin mariadbd mysqld)" || rv_die "mariadbd not found; $server_hint"
    install_db="$(rv_find_bin mariadb-install-db mysql_install_db)" || rv_die "mariadb-install-db not found; $server_hint"
    client="$(rv_find_bin mariadb mysql)" || rv_die "the mariadb client not found; $server_hint"
    admin="$(rv_find_bin mariadb-admin mysqladmin)" || rv_die "mariadb-admin not found; $server_hint"

    local password
    password="$(rv_password)"
    local since=""
    if [[ -n "$holder" ]]; then
        since="$(process_start "$holder")" || rv_die "no process $holder to run the server for"
    fi

    # Two starts at once would fight over one folder, and a release must not stop the server
    # of a start under way.
    lock_folder

    local running=0 running_port=""
    if server_pid >/dev/null; then
        running=1
        running_port="$(cat "$portfile" 2>/dev/null || true)"
        if [[ -z "$running_port" ]]; then
            running_port="$(tr '\0' '\n' <"/proc/$(server_pid)/cmdline" | sed -n 's/^--port=//p')"
        fi
        if [[ -n "$port" && "$port" != auto && "$port" != "$running_port" ]]; then
            rv_die "the server of $dir already runs on port $running_port; stop it first to use port $port"
        fi
        port="$running_port"
    elif [[ "$port" == auto ]]; then
        port="$(auto_port)" || rv_die "no free port for the server: something already listens on 127.0.0.1 at 3306 and at every port from 3307 to 3406"
    else
        port="${port:-$RV_DEFAULT_PORT}"
        if port_answers "$port"; then
            rv_die "port $port on 127.0.0.1 is already in use by another program (a database server of the system?); stop it or choose another port with --port N"
        fi
    fi

    local fresh=0
    if (( ! running )) && [[ ! -d "$data/mysql" ]]; then
        prepare_data_folder
        local install_args=(--no-defaults)
        (( EUID == 0 )) && install_args+=(--user=root)
        mkdir -p "$tmp"
        install_args+=(--datadir="$data" --tmpdir="$tmp" --auth-root-authentication-method=normal
                       --skip-test-db --skip-name-resolve
                       --innodb-log-file-size=512M --innodb-buffer-pool-size=512M)
        if ! "$install_db" "${install_args[@]}" >"$dir/install.log" 2>&1; then
            tail -n 20 "$dir/install.log" >&2
            rm -rf "$data"
            rv_die "initialising $data failed (full output in $dir/install.log)"
        fi
        rm -f "$init_marker"
        fresh=1
    fi

    if (( ! running )); then
        local args=(--no-defaults)
        (( EUID == 0 )) && args+=(--user=root)
        mkdir -p "$tmp"
        args+=(--datadir="$data" --tmpdir="$tmp" --port="$port" --bind-address=127.0.0.1
               --socket="$sock" --pid-file="$pidfile" --log-error="$errlog"
               --skip-name-resolve
               --innodb-buffer-pool-size=512M --innodb-log-file-size=512M
               --max-allowed-packet=16M
               --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci)
        rm -f "$pidfile"
        : >"$errlog"
        # Its own session, so the server outlives the terminal; fd 9 (the lock)
        # must not be inherited, or the folder would stay locked while it runs.
        setsid "$mariadbd" "${args[@]}" </dev/null >>"$errlog" 2>&1 9>&- &
        local launched=$!

        local probe i
        client_options probe
        for (( i = 0; ; i++ )); do
            # ping answers as soon as the server accepts connections, whatever the password.
            if [[ -S "$sock" ]] && "$admin" --defaults-file="$probe" --connect-timeout=2 ping >/dev/null 2>&1; then
                break
            fi
            if ! kill -0 "$launched" 2>/dev/null && ! server_pid >/dev/null; then
                report_failure "the server exited during start-up"
            fi
            if (( i >= 600 )); then
                kill -TERM "$launched" 2>/dev/null || true
                report_failure "the server did not answer within 60 seconds"
            fi
            sleep 0.1
        done
        printf '%s\n' "$port" >"$portfile"
        printf '%s\n' "$port" >"$lastportfile"
        rm -rf "$holders" "$keptfile"
    elif [[ ! -d "$holders" ]]; then
        # Running, and started for no process: whoever started it keeps it.
        : >"$keptfile"
    fi
    if [[ -n "$holder" ]]; then
        mkdir -p "$holders"
        printf '%s\n' "$since" >"$holders/$holder"
    else
        : >"$keptfile"
    fi

    # Log in with the configured password, or with none on a fresh folder.
    local login
    client_options login "$password"
    if ! "$client" --defaults-file="$login" --batch -e 'SELECT 1' >/dev/null 2>&1; then
        client_options login
        if (( ! fresh )) || ! "$client" --defaults-file="$login" --batch -e 'SELECT 1' >/dev/null 2>&1; then
            rv_die "the server runs, but root does not accept the configured password; set ROWVANE_DB_PASSWORD to the password of $dir, or stop the server and remove $data to start afresh"
        fi
    fi

    local pw_sql host
    pw_sql="$(sql_string "$password")"
    {
        for host in 127.0.0.1 ::1 localhost; do
            printf "CREATE USER IF NOT EXISTS 'root'@'%s' IDENTIFIED BY %s;\n" "$host" "$pw_sql"
            printf "ALTER USER 'root'@'%s' IDENTIFIED BY %s;\n" "$host" "$pw_sql"
            printf "GRANT ALL PRIVILEGES ON *.* TO 'root'@'%s' WITH GRANT OPTION;\n" "$host"
        done
        # mariadb-install-db also creates root@<host name>, which --skip-name-resolve ignores.
        host="$(hostname 2>/dev/null || true)"
        if (( fresh )) && [[ -n "$host" && "$host" != localhost && "$host" =~ ^[A-Za-z0-9.-]+$ ]]; then
            printf "DROP USER IF EXISTS 'root'@'%s';\n" "$host"
        fi
        cat "$schema"
    } | "$client" --defaults-file="$login" --batch \
        || rv_die "setting up the account and the table failed"

    if [[ "$port" != "$RV_DEFAULT_PORT" || "$password" != "$RV_DEFAULT_PASSWORD" ]]; then
        local tmp
        tmp="$(mktemp "$dir/.conndefs.XXXXXX")"
        chmod 600 "$tmp"
        printf '[MyConnDefName]\nDriverID=MySQL23\nServer=127.0.0.1\nPort=%s\nDatabase=tolvin_db\nUser_Name=root\nPassword=%s\n' \
            "$port" "$password" >"$tmp"
        mv -f "$tmp" "$conndefs"
        printf 'database server running on 127.0.0.1:%s (folder %s)\nconnection definition file: %s\n' "$port" "$dir" "$conndefs"
    else
        rm -f "$conndefs"
        printf 'database server running on 127.0.0.1:%s (folder %s)\n' "$port" "$dir"
    fi
}

case "$command" in
    start) do_start ;;
    stop) do_stop ;;
    status) do_status ;;
    release) do_release ;;
esac
