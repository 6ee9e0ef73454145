# Installs the build tree into a fresh prefix and checks the installed layout as a desktop
# would use it: every file in place, the menu entries naming installed commands and icons,
# each installed program reading the driver definition file installed with it, the installed
# rowvane-server running a private server from the installed tree alone, and the menu
# entries' launcher starting that server only when no definition file names another one.
#
#   cmake -DBUILD_DIR=<build dir> -DPREFIX=<scratch prefix> -DPROBE=<libopenprobe.so>
#         -DFREE_PORT=<rv_freeport> -P InstalledLayout.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR PREFIX PROBE FREE_PORT VERSION)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

set(failures 0)
macro(fail)
    string(JOIN "" _text ${ARGV})
    string(REPLACE "<semicolon>" "\;" _text "${_text}")
    message(SEND_ERROR "${_text}")
    math(EXPR failures "${failures} + 1")
endmacro()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

set(man_pages ProjectRowvane ProjectRowvane2 rowvane-server rowvane-launch)
set(expected
    bin/ProjectRowvane
    bin/ProjectRowvane2
    bin/rowvane-server
    bin/rowvane-launch
    libexec/rowvane/rowvane-notice
    share/rowvane/FDDrivers.ini
    share/rowvane/schema.sql
    share/rowvane/lib.sh
    share/doc/rowvane/copyright
    share/doc/rowvane/user-guide.md
    share/doc/rowvane/changelog.Debian.gz
    share/lintian/overrides/rowvane
    share/applications/rowvane.desktop
    share/applications/rowvane2.desktop
    share/icons/hicolor/scalable/apps/rowvane.svg
    share/icons/hicolor/scalable/apps/rowvane2.svg
    share/icons/hicolor/48x48/apps/rowvane.png
    share/icons/hicolor/48x48/apps/rowvane2.png
    share/icons/hicolor/256x256/apps/rowvane.png
    share/icons/hicolor/256x256/apps/rowvane2.png)
foreach(page IN LISTS man_pages)
    list(APPEND expected share/man/man1/${page}.1.gz)
endforeach()
foreach(f IN LISTS expected)
    if(NOT EXISTS "${PREFIX}/${f}")
        fail("not installed: ${f}")
    endif()
endforeach()
# The developers' README names the tree's scripts and pictures, which are not installed.
if(EXISTS "${PREFIX}/share/doc/rowvane/README.md")
    fail("the developers' README is installed as the documentation")
endif()
foreach(command rowvane-server rowvane-launch)
    if(EXISTS "${PREFIX}/bin/${command}" AND NOT IS_SYMLINK "${PREFIX}/bin/${command}")
        file(READ "${PREFIX}/bin/${command}" head LIMIT 12)
        if(NOT head STREQUAL "#!/bin/bash\n")
            fail("bin/${command} does not start with #!/bin/bash")
        endif()
    endif()
endforeach()

# gunzip -c FILE into VAR; empty when FILE is no gzip file.
function(gunzip file var)
    execute_process(COMMAND gzip -dc "${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE text
                    ERROR_QUIET)
    if(NOT rc EQUAL 0)
        set(text "")
    endif()
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# A manual page: compressed, section 1, titled with its command's name, and with a NAME
# line naming the command as man's index (whatis) reads it.
foreach(page IN LISTS man_pages)
    set(file "${PREFIX}/share/man/man1/${page}.1.gz")
    if(NOT EXISTS "${file}")
        continue()
    endif()
    gunzip("${file}" text)
    string(TOUPPER "${page}" title)
    string(REPLACE "-" "\\\\-" title_roff "${title}")
    string(REPLACE "-" "\\\\-" page_roff "${page}")
    if(text STREQUAL "")
        fail("share/man/man1/${page}.1.gz is not a gzip file")
    elseif(NOT text MATCHES "^\\.TH (${title}|${title_roff}) 1 ")
        fail("share/man/man1/${page}.1.gz does not open with .TH ${title} 1")
    elseif(NOT text MATCHES "\n\\.SH NAME\n(${page}|${page_roff}) \\\\- [^\n]+\n")
        fail("share/man/man1/${page}.1.gz has no NAME line for ${page}")
    elseif(text MATCHES "@[A-Z_]+@")
        fail("share/man/man1/${page}.1.gz holds an unreplaced @VARIABLE@")
    elseif(NOT text MATCHES "^\\.TH [^\n]* \"Rowvane ${VERSION}\" ")
        fail("share/man/man1/${page}.1.gz does not name the version ${VERSION} in its .TH line")
    endif()
endforeach()

# The copyright file in the machine-readable format, with its header and a Files: * stanza
# that names a copyright and a licence.
set(file "${PREFIX}/share/doc/rowvane/copyright")
if(EXISTS "${file}")
    file(READ "${file}" text)
    if(NOT text MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
        fail("share/doc/rowvane/copyright is not in the machine-readable format")
    endif()
    if(NOT text MATCHES "\nFiles: \\*\nCopyright: [^\n]+\nLicense: [^\n]+\n")
        fail("share/doc/rowvane/copyright has no Files: * stanza with Copyright and License")
    endif()
endif()

# The changelog's newest entry is for the version being installed.
set(file "${PREFIX}/share/doc/rowvane/changelog.Debian.gz")
if(EXISTS "${file}")
    gunzip("${file}" text)
    if(NOT text MATCHES "^rowvane \\(${VERSION}-[0-9]+\\) [a-z-]+; urgency=[a-z]+\n")
        fail("share/doc/rowvane/changelog.Debian.gz does not start with an entry for ${VERSION}")
    endif()
    if(NOT text MATCHES "\n -- [^<\n]+ <[^>\n]+>  [A-Z][a-z][a-z], [ 0-9][0-9] [A-Z][a-z][a-z] [0-9]+ ")
        fail("share/doc/rowvane/changelog.Debian.gz has no trailer line ( -- name <address>  date)")
    endif()
endif()

# A menu entry: Exec and Icon must name what was installed, and the keys a menu needs are set.
foreach(pair "rowvane;ProjectRowvane" "rowvane2;ProjectRowvane2")
    list(GET pair 0 entry)
    list(GET pair 1 program)
    set(file "${PREFIX}/share/applications/${entry}.desktop")
    if(NOT EXISTS "${file}")
        continue()
    endif()
    # One list element a line; the semicolons inside a line are kept as <semicolon>.
    file(READ "${file}" content)
    string(REPLACE ";" "<semicolon>" content "${content}")
    string(REPLACE "\r" "" content "${content}")
    string(REPLACE "\n" ";" all_lines "${content}")
    list(GET all_lines 0 first)
    if(NOT first STREQUAL "[Desktop Entry]")
        fail("${entry}.desktop does not start with [Desktop Entry]")
    endif()
    # The lines of each group: [Desktop Entry] in lines, [Desktop Action stop-server] in
    # action_lines.
    set(lines "")
    set(action_lines "")
    set(group "")
    foreach(line IN LISTS all_lines)
        if(line MATCHES "^\\[(.*)\\]$")
            set(group "${CMAKE_MATCH_1}")
        elseif(group STREQUAL "Desktop Entry")
            list(APPEND lines "${line}")
        elseif(group STREQUAL "Desktop Action stop-server")
            list(APPEND action_lines "${line}")
        endif()
    endforeach()
    # The menu's way to stop the private server.
    if(NOT "Actions=stop-server<semicolon>" IN_LIST lines)
        fail("${entry}.desktop has no Actions=stop-server;")
    endif()
    if(NOT "Name=Stop the Rowvane server" IN_LIST action_lines OR
       NOT "Exec=rowvane-server stop" IN_LIST action_lines)
        fail("${entry}.desktop: the action stop-server is not \"Stop the Rowvane server\" "
             "running rowvane-server stop: ${action_lines}")
    endif()
    set(want_Type Application)
    set(want_Exec "rowvane-launch ${program}")
    set(want_Icon ${entry})
    set(want_Terminal false)
    set(want_Categories "Development<semicolon>Database<semicolon>")
    foreach(key Type Name Comment Exec Icon Terminal Categories)
        set(value "")
        set(seen 0)
        foreach(line IN LISTS lines)
            if(line MATCHES "^${key}=(.*)$")
                set(value "${CMAKE_MATCH_1}")
                math(EXPR seen "${seen} + 1")
            endif()
        endforeach()
        if(NOT seen EQUAL 1)
            fail("${entry}.desktop: ${key}= appears ${seen} times")
        elseif(DEFINED want_${key} AND NOT value STREQUAL "${want_${key}}")
            fail("${entry}.desktop: ${key}=${value}, expected ${want_${key}}")
        endif()
        if(key STREQUAL "Exec")
            separate_arguments(words UNIX_COMMAND "${value}")
            foreach(word IN LISTS words)
                if(NOT EXISTS "${PREFIX}/bin/${word}")
                    fail("${entry}.desktop: Exec names ${word}, which is not in bin/")
                endif()
            endforeach()
        endif()
        if(key STREQUAL "Icon" AND
           NOT EXISTS "${PREFIX}/share/icons/hicolor/scalable/apps/${value}.svg")
            fail("${entry}.desktop: Icon names ${value}, which has no scalable icon")
        endif()
    endforeach()
endforeach()

# Runs a command with the probe preloaded, ending the program at its first open of a file
# named END. Sets <name>_rc, <name>_out (stdout and stderr), <name>_defs (the connection
# definition files the program opened, in order, real paths) and <name>_drivers (the driver
# definition file it opened, real path; empty when none).
function(run_probed name end)
    set(log "${PREFIX}/${name}.probe.log")
    file(REMOVE "${log}")
    set(ENV{RV_OPEN_PROBE_LOG} "${log}")
    set(ENV{RV_OPEN_PROBE_END} "${end}")
    set(ENV{LD_PRELOAD} "${PROBE}")
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
                    TIMEOUT 120)
    unset(ENV{LD_PRELOAD})
    set(defs "")
    set(drivers "")
    if(EXISTS "${log}")
        file(STRINGS "${log}" lines)
        foreach(line IN LISTS lines)
            file(REAL_PATH "${line}" real)
            if(line MATCHES "/FDDrivers\\.ini$")
                set(drivers "${real}")
            else()
                list(APPEND defs "${real}")
            endif()
        endforeach()
    endif()
    set(${name}_rc "${rc}" PARENT_SCOPE)
    set(${name}_out "${out}" PARENT_SCOPE)
    set(${name}_defs "${defs}" PARENT_SCOPE)
    set(${name}_drivers "${drivers}" PARENT_SCOPE)
endfunction()

# Each installed program, started with nothing else to go by (no FDDRIVERS, an empty user
# configuration folder), must read <prefix>/share/rowvane/FDDrivers.ini. The probe ends the
# program the moment it opens a driver definition file and says which.
file(REAL_PATH "${PREFIX}/share/rowvane/FDDrivers.ini" installed_drivers)
file(MAKE_DIRECTORY "${PREFIX}/empty-config")
unset(ENV{FDDRIVERS})
unset(ENV{FDCONNECTIONDEFS})
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{XDG_CONFIG_HOME} "${PREFIX}/empty-config")
foreach(program ProjectRowvane ProjectRowvane2)
    # Run directly, not through a wrapper, so that the time limit ends the program itself.
    run_probed(direct FDDrivers.ini "${PREFIX}/bin/${program}")
    if(direct_drivers STREQUAL "")
        fail("installed ${program} read no driver definition file (exit: ${direct_rc})")
    elseif(NOT direct_drivers STREQUAL installed_drivers)
        fail("installed ${program} read ${direct_drivers} instead of the driver definition file "
             "installed with it, ${installed_drivers}")
    endif()
endforeach()

# --- rowvane-server, run from the installed tree alone ----------------------------------------
# Its own data folder (XDG_DATA_HOME), a free port, a password of its own; the helpers and
# the schema come from <prefix>/share/rowvane, as on a machine without the source tree.
execute_process(COMMAND "${FREE_PORT}" RESULT_VARIABLE rc OUTPUT_VARIABLE port
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT port MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no free port (${rc}): ${port}")
endif()
set(secret "Vq4-installed-secret")
set(data_home "${PREFIX}/data-home")
set(server_dir "${data_home}/rowvane/mariadb")
file(REMOVE_RECURSE "${data_home}")
set(ENV{XDG_DATA_HOME} "${data_home}")
set(ENV{ROWVANE_DB_PASSWORD} "${secret}")

# rowvane-server ARGS...: sets server_rc and server_out (stdout and stderr).
function(server)
    execute_process(COMMAND "${PREFIX}/bin/rowvane-server" ${ARGN}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 300)
    set(server_rc "${rc}" PARENT_SCOPE)
    set(server_out "${out}" PARENT_SCOPE)
endfunction()

server(start --port ${port})
if(NOT server_rc EQUAL 0)
    fail("installed rowvane-server start --port ${port} failed (${server_rc}): ${server_out}")
else()
    if(server_out MATCHES "${secret}")
        fail("rowvane-server start printed the password")
    endif()
    server(status)
    if(NOT server_rc EQUAL 0 OR NOT server_out MATCHES "127\\.0\\.0\\.1:${port}[^0-9]")
        fail("rowvane-server status after start: ${server_rc}, ${server_out}")
    endif()
    # The account and the table of schema.sql, over TCP as the programs connect.
    find_program(client NAMES mariadb mysql REQUIRED)
    set(ENV{MYSQL_PWD} "${secret}")
    execute_process(COMMAND "${client}" --no-defaults --protocol=TCP -h 127.0.0.1 -P ${port}
                            -u root --batch --skip-column-names
                            -e "SELECT COUNT(*) FROM tolvin_db.users WHERE idUsers > 0 AND Name IS NULL"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    unset(ENV{MYSQL_PWD})
    if(NOT rc EQUAL 0)
        fail("root cannot read tolvin_db.users on the installed rowvane-server's server: ${out}")
    endif()
    if(NOT EXISTS "${server_dir}/FDConnectionDefs.ini")
        fail("rowvane-server on port ${port} wrote no FDConnectionDefs.ini into ${server_dir}")
    else()
        file(READ "${server_dir}/FDConnectionDefs.ini" text)
        if(NOT text MATCHES "\nPort=${port}\n")
            fail("${server_dir}/FDConnectionDefs.ini names another port: ${text}")
        endif()
    endif()
endif()
server(stop)
if(NOT server_rc EQUAL 0)
    fail("rowvane-server stop failed (${server_rc}): ${server_out}")
endif()
server(status)
if(NOT server_rc EQUAL 3)
    fail("rowvane-server status after stop: exit ${server_rc} (expected 3): ${server_out}")
endif()

# --- the menu entries' launcher -----------------------------------------------------------
# Each case: the user configuration folder, the value of FDCONNECTIONDEFS ("-": not set),
# whether the user started the private server before ("kept") or not ("-"), whether it must
# run after the program has ended, and the connection definition file the program must read
# first. A server the launcher started for the program is stopped when the program ends; one
# the user started stays. With the server stopped before each, "--port auto" brings it back on
# the port of its last start.
file(MAKE_DIRECTORY "${PREFIX}/named-config/rowvane" "${PREFIX}/other-config/rowvane")
set(user_defs "${PREFIX}/named-config/rowvane/FDConnectionDefs.ini")
file(WRITE "${user_defs}"
     "; another server\n[ myconndefname ]\nDriverID=MySQL23\nServer=192.0.2.1\nPort=3306\n")
file(WRITE "${PREFIX}/other-config/rowvane/FDConnectionDefs.ini"
     "[SomeOtherDef]\nDriverID=MySQL23\nServer=192.0.2.1\n")
file(REAL_PATH "${user_defs}" user_defs)
set(cases
    "no definition file|empty-config|-|-|stopped|${server_dir}/FDConnectionDefs.ini"
    "a user file defining the connection|named-config|-|-|stopped|${user_defs}"
    "a user file defining other connections only|other-config|-|-|stopped|${server_dir}/FDConnectionDefs.ini"
    "FDCONNECTIONDEFS set|empty-config|${user_defs}|-|stopped|${user_defs}"
    "the server started by the user before|empty-config|-|kept|running|${server_dir}/FDConnectionDefs.ini")
if(EXISTS /etc/rowvane/FDConnectionDefs.ini)
    message(STATUS "launcher cases not tried: this machine has /etc/rowvane/FDConnectionDefs.ini")
    set(cases "")
endif()
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 title)
    list(GET fields 1 config)
    list(GET fields 2 env_defs)
    list(GET fields 3 before)
    list(GET fields 4 want_server)
    list(GET fields 5 want_defs)
    set(ENV{XDG_CONFIG_HOME} "${PREFIX}/${config}")
    if(before STREQUAL "kept")
        server(start --port auto)
    endif()
    if(env_defs STREQUAL "-")
        unset(ENV{FDCONNECTIONDEFS})
    else()
        set(ENV{FDCONNECTIONDEFS} "${env_defs}")
    endif()
    run_probed(launch FDConnectionDefs.ini "${PREFIX}/bin/rowvane-launch" ProjectRowvane2)
    unset(ENV{FDCONNECTIONDEFS})
    server(status)
    if(want_server STREQUAL "running")
        if(NOT server_rc EQUAL 0 OR NOT server_out MATCHES "127\\.0\\.0\\.1:${port}[^0-9]")
            fail("launcher, ${title}: the private server does not run on its last port ${port} "
                 "(${server_rc}: ${server_out}); launcher said: ${launch_out}")
        endif()
    elseif(NOT server_rc EQUAL 3)
        fail("launcher, ${title}: the private server still runs after the program ended "
             "(${server_out})")
    endif()
    list(LENGTH launch_defs n)
    if(n EQUAL 0)
        fail("launcher, ${title}: the program read no connection definition file "
             "(exit ${launch_rc}); launcher said: ${launch_out}")
    else()
        list(GET launch_defs 0 first_defs)
        file(REAL_PATH "${want_defs}" want_defs)
        if(NOT first_defs STREQUAL want_defs)
            fail("launcher, ${title}: the program read ${first_defs}, expected ${want_defs}; "
                 "launcher said: ${launch_out}")
        endif()
    endif()
    server(stop)
endforeach()

# Without a display the launcher stops before it starts anything, as the programs do.
set(ENV{XDG_CONFIG_HOME} "${PREFIX}/empty-config")
unset(ENV{QT_QPA_PLATFORM})
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
run_probed(launch FDConnectionDefs.ini "${PREFIX}/bin/rowvane-launch" ProjectRowvane2)
set(ENV{QT_QPA_PLATFORM} offscreen)
server(status)
if(NOT launch_rc EQUAL 1 OR NOT launch_out MATCHES "cannot open a display")
    fail("launcher without a display: exit ${launch_rc}, said: ${launch_out}")
endif()
if(NOT server_rc EQUAL 3)
    fail("launcher without a display left the private server running (${server_out})")
endif()

# A private server that cannot start: the launcher's dialog (here a stand-in that records what
# it was given) names the reason and the server's log, and the program is not started.
set(notice "${PREFIX}/libexec/rowvane/rowvane-notice")
set(notice_log "${PREFIX}/notice.log")
file(RENAME "${notice}" "${notice}.real")
file(WRITE "${notice}" "#!/bin/sh\nprintf '%s\\n---\\n' \"$@\" >\"${notice_log}\"\n")
file(CHMOD "${notice}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(foreign_home "${PREFIX}/foreign-home")
file(REMOVE_RECURSE "${foreign_home}")
file(WRITE "${foreign_home}/rowvane/mariadb/notes.txt" "the user's own\n")
set(ENV{XDG_DATA_HOME} "${foreign_home}")
run_probed(launch FDConnectionDefs.ini "${PREFIX}/bin/rowvane-launch" ProjectRowvane)
set(ENV{XDG_DATA_HOME} "${data_home}")
file(REMOVE "${notice}")
file(RENAME "${notice}.real" "${notice}")
set(said "")
if(EXISTS "${notice_log}")
    file(READ "${notice_log}" said)
endif()
if(NOT launch_rc EQUAL 1 OR NOT launch_defs STREQUAL "")
    fail("launcher, server refused: exit ${launch_rc}, the program read: ${launch_defs}")
endif()
if(NOT said MATCHES "^ProjectRowvane\n---\nProjectRowvane was not started"
   OR NOT said MATCHES "${foreign_home}/rowvane/mariadb is not empty"
   OR NOT said MATCHES "The server's log: ${foreign_home}/rowvane/mariadb/mariadbd.err")
    fail("launcher, server refused: the dialog was not shown with the reason and the log: "
         "${said}; launcher said: ${launch_out}")
endif()
file(REMOVE_RECURSE "${foreign_home}")
# The real dialog, asked for without a display, says so as the programs do (it cannot be
# shown here: nobody would close it).
unset(ENV{QT_QPA_PLATFORM})
execute_process(COMMAND "${notice}" ProjectRowvane "text" RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 60)
set(ENV{QT_QPA_PLATFORM} offscreen)
if(NOT rc EQUAL 1 OR NOT out MATCHES "cannot open a display")
    fail("libexec/rowvane/rowvane-notice without a display: exit ${rc}, said: ${out}")
endif()

# The server is stopped by now whatever failed. Its data folder holds large InnoDB files: it
# goes, and only its error log is kept beside the installed tree.
server(stop)
if(EXISTS "${server_dir}/mariadbd.err")
    file(COPY_FILE "${server_dir}/mariadbd.err" "${PREFIX}/rowvane-server.err")
endif()
file(REMOVE_RECURSE "${data_home}")

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check(s) of the installed layout failed")
endif()
message(STATUS "installed layout in ${PREFIX}: all checks passed")
