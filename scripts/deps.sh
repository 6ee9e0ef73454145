#!/usr/bin/env bash
# Installs the Debian 12 packages Rowvane needs to build, run and test, when
# any is missing. With everything present it does not touch apt at all.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

packages=(
    cmake ninja-build g++ pkg-config
    # Qt 6 Widgets; find_package(Qt6Gui) also needs the GL and Vulkan headers.
    qt6-base-dev libgl-dev libglx-dev libopengl-dev libegl-dev libvulkan-dev
    # The offscreen and xcb platform plugins ship in libqt6gui6; the rest here.
    libqt6gui6 qt6-qpa-plugins
    libmariadb-dev mariadb-server mariadb-client
    # The cluster tests and bench: Galera, and the state transfer of joining nodes
    # (mariadb-backup streamed through socat; rsync for the rsync method).
    galera-4 mariadb-backup socat rsync
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-wine
    xvfb xauth
    util-linux
)

mapfile -t missing < <(rv_missing_packages "${packages[@]}")
(( ${#missing[@]} == 0 )) && exit 0

rv_note "installing: ${missing[*]}"
rv_as_root "${missing[@]}"
as_root=("${RV_AS_ROOT[@]}")

# Installing mariadb-server would start the system's own server on port 3306,
# the port the private server of scripts/dbserver.sh uses by default. Keep
# services from starting during this install (the standard policy-rc.d hook),
# unless the machine already has a policy of its own.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e "$policy" ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    own_policy=1
fi
cleanup() { if (( own_policy )); then "${as_root[@]}" rm -f "$policy"; fi; }
trap cleanup EXIT

rv_apt_install "${missing[@]}"
