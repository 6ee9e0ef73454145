# Builds the Debian package from the build tree into a scratch folder and checks what dpkg
# would see: its name and version, dependencies without duplicates that bring what the
# private server needs, and the commands, manual pages and documents it ships.
#
#   cmake -DBUILD_DIR=<build dir> -DOUT=<scratch folder> -DVERSION=<project version>
#         -P DebianPackage.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR OUT VERSION)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

set(failures 0)
macro(fail)
    string(JOIN "" _text ${ARGV})
    message(SEND_ERROR "${_text}")
    math(EXPR failures "${failures} + 1")
endmacro()

find_program(DPKG_DEB dpkg-deb REQUIRED)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND cpack --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${OUT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB debs "${OUT}/*.deb")
list(LENGTH debs n)
if(NOT rc EQUAL 0 OR NOT n EQUAL 1)
    message(FATAL_ERROR "cpack -G DEB failed (${rc}, ${n} packages): ${out}")
endif()

# dpkg-deb -f DEB FIELD into VAR.
function(field name var)
    execute_process(COMMAND "${DPKG_DEB}" -f "${debs}" ${name}
                    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${var} "${value}" PARENT_SCOPE)
endfunction()

# The package names of a dependency field, alternatives included, versions left out.
function(package_names text var)
    string(REGEX REPLACE "\\([^)]*\\)" "" text "${text}")
    string(REGEX REPLACE "[ \t\n]+" "" text "${text}")
    string(REGEX REPLACE "[,|]" ";" names "${text}")
    list(REMOVE_ITEM names "")
    set(${var} "${names}" PARENT_SCOPE)
endfunction()

field(Package package)
field(Version version)
field(Architecture arch)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE host_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT package STREQUAL "rowvane")
    fail("Package: ${package}, expected rowvane")
endif()
if(NOT version MATCHES "^${VERSION}-[0-9]+$")
    fail("Version: ${version}, expected ${VERSION}-<Debian release>")
endif()
if(NOT arch STREQUAL host_arch)
    fail("Architecture: ${arch}, expected ${host_arch}")
endif()

field(Depends depends)
field(Recommends recommends)
field(Suggests suggests)
package_names("${depends}" depend_names)
package_names("${recommends}" recommend_names)
package_names("${suggests}" suggest_names)
set(seen "")
foreach(name IN LISTS depend_names recommend_names suggest_names)
    if(name IN_LIST seen)
        fail("${name} appears more than once in Depends/Recommends/Suggests: ${depends} / "
             "${recommends} / ${suggests}")
    endif()
    list(APPEND seen "${name}")
endforeach()
# The programs (Qt, the client library they load, their font) and rowvane-server (mariadbd
# and mariadb-install-db, the mariadb client and mariadb-admin).
foreach(name libqt6widgets6 libmariadb3 fonts-wine mariadb-server-core mariadb-client)
    if(NOT name IN_LIST depend_names)
        fail("Depends lacks ${name}: ${depends}")
    endif()
endforeach()
# The system's own server, which the programs do not use unless told to, is only suggested: a
# Recommends would install it (some 250 packages) with apt's defaults.
if(NOT "mariadb-server" IN_LIST suggest_names OR "mariadb-server" IN_LIST depend_names OR
   "mariadb-server" IN_LIST recommend_names)
    fail("mariadb-server is not (only) suggested: Depends ${depends}, Recommends "
         "${recommends}, Suggests ${suggests}")
endif()

execute_process(COMMAND "${DPKG_DEB}" --contents "${debs}" OUTPUT_VARIABLE listing)
string(REPLACE "\n" ";" lines "${listing}")
set(files "")
foreach(line IN LISTS lines)
    # drwxr-xr-x root/root 0 2026-12-18 16:00 ./usr/bin/
    if(line MATCHES "^([-dlrwxs]+) ([^ ]+) +[0-9]+ [0-9-]+ [0-9:]+ \\./(.*)$")
        set(mode "${CMAKE_MATCH_1}")
        set(owner "${CMAKE_MATCH_2}")
        set(path "${CMAKE_MATCH_3}")
        list(APPEND files "${path}")
        set(mode_${path} "${mode}")
        if(NOT owner STREQUAL "root/root")
            fail("${path} is owned by ${owner}, not root/root")
        endif()
    endif()
endforeach()
foreach(path usr/bin/ProjectRowvane usr/bin/ProjectRowvane2 usr/bin/rowvane-server
             usr/bin/rowvane-launch usr/libexec/rowvane/rowvane-notice)
    if(NOT path IN_LIST files)
        fail("the package lacks ${path}")
    elseif(NOT mode_${path} STREQUAL "-rwxr-xr-x")
        fail("${path} has mode ${mode_${path}}, expected -rwxr-xr-x")
    endif()
endforeach()
foreach(path usr/share/rowvane/lib.sh usr/share/rowvane/schema.sql usr/share/rowvane/FDDrivers.ini
             usr/share/doc/rowvane/copyright usr/share/doc/rowvane/changelog.Debian.gz
             usr/share/doc/rowvane/user-guide.md
             usr/share/applications/rowvane.desktop usr/share/applications/rowvane2.desktop)
    if(NOT path IN_LIST files)
        fail("the package lacks ${path}")
    elseif(NOT mode_${path} STREQUAL "-rw-r--r--")
        fail("${path} has mode ${mode_${path}}, expected -rw-r--r--")
    endif()
endforeach()
# Every command comes with its manual page.
foreach(path IN LISTS files)
    if(path MATCHES "^usr/bin/([^/]+)$")
        set(page "usr/share/man/man1/${CMAKE_MATCH_1}.1.gz")
        if(NOT page IN_LIST files)
            fail("the package has ${path} but no ${page}")
        endif()
    endif()
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} check(s) of the Debian package failed")
endif()
file(REMOVE_RECURSE "${OUT}")
message(STATUS "Debian package ${package} ${version}: all checks passed")
