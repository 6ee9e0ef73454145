# Installs the build tree into a fresh prefix and checks the installed layout as a desktop
# would use it: every file in place, the menu entries naming installed programs and icons,
# and each installed program reading the driver definition file installed with it.
#
#   cmake -DBUILD_DIR=<build dir> -DPREFIX=<scratch prefix> -DPROBE=<libopenprobe.so> -P InstalledLayout.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR PREFIX PROBE)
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

set(expected
    bin/ProjectRowvane
    bin/ProjectRowvane2
    share/rowvane/FDDrivers.ini
    share/rowvane/schema.sql
    share/applications/rowvane.desktop
    share/applications/rowvane2.desktop
    share/icons/hicolor/scalable/apps/rowvane.svg
    share/icons/hicolor/scalable/apps/rowvane2.svg
    share/icons/hicolor/48x48/apps/rowvane.png
    share/icons/hicolor/48x48/apps/rowvane2.png
    share/icons/hicolor/256x256/apps/rowvane.png
    share/icons/hicolor/256x256/apps/rowvane2.png)
foreach(f IN LISTS expected)
    if(NOT EXISTS "${PREFIX}/${f}")
        fail("not installed: ${f}")
    endif()
endforeach()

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
    string(REPLACE "\n" ";" lines "${content}")
    list(GET lines 0 first)
    if(NOT first STREQUAL "[Desktop Entry]")
        fail("${entry}.desktop does not start with [Desktop Entry]")
    endif()
    set(want_Type Application)
    set(want_Exec ${program})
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
        if(key STREQUAL "Exec" AND NOT EXISTS "${PREFIX}/bin/${value}")
            fail("${entry}.desktop: Exec names ${value}, which is not in bin/")
        endif()
        if(key STREQUAL "Icon" AND
           NOT EXISTS "${PREFIX}/share/icons/hicolor/scalable/apps/${value}.svg")
            fail("${entry}.desktop: Icon names ${value}, which has no scalable icon")
        endif()
    endforeach()
endforeach()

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
    set(log "${PREFIX}/${program}-drivers.log")
    file(REMOVE "${log}")
    set(ENV{RV_OPEN_PROBE_LOG} "${log}")
    set(ENV{LD_PRELOAD} "${PROBE}")
    # Run directly, not through a wrapper, so that the time limit ends the program itself.
    execute_process(COMMAND "${PREFIX}/bin/${program}"
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET
                    TIMEOUT 60)
    unset(ENV{LD_PRELOAD})
    if(NOT EXISTS "${log}")
        fail("installed ${program} read no driver definition file (exit: ${rc})")
        continue()
    endif()
    file(READ "${log}" opened)
    file(REAL_PATH "${opened}" opened_real)
    if(NOT opened_real STREQUAL installed_drivers)
        fail("installed ${program} read ${opened} instead of the driver definition file "
             "installed with it, ${installed_drivers}")
    endif()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check(s) of the installed layout failed")
endif()
message(STATUS "installed layout in ${PREFIX}: all checks passed")
