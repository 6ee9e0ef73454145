#!/usr/bin/env bash
# Builds the Debian package from a Release build and checks it with lintian.
#
#   package.sh [--install-test]
#
# The package lands in build-package/ (rowvane_<version>-<release>_<arch>.deb). lintian's
# findings are printed; the exit code is non-zero when the build fails or lintian reports an
# error or a warning. Overrides shipped in the package (packaging/lintian-overrides) are
# explained in the README, under Installing.
#
# --install-test then installs the package into a clean Debian 12 root and runs its menu
# entry there to a window and a finished job (packaging/tests/CleanInstall.sh; root only,
# some minutes).
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_test=0
case "${1:-}" in
    '') ;;
    --install-test) install_test=1 ;;
    *) printf 'usage: %s [--install-test]\n' "$(basename "$0")" >&2; exit 2 ;;
esac

cd "$RV_ROOT"
"$RV_ROOT/scripts/deps.sh"
# lintian checks the package; dpkg-shlibdeps (dpkg-dev) gives the library dependencies
# their versions.
mapfile -t missing < <(rv_missing_packages lintian dpkg-dev)
if (( ${#missing[@]} )); then
    rv_note "installing: ${missing[*]}"
    rv_apt_install "${missing[@]}" >/dev/null
fi

# Warnings are enforced by test.sh's build (-O2). Not here: at Release's -O3, GCC 12 reports
# false -Wrestrict overlaps inside std::string concatenation (a known GCC 12 false positive).
build="$RV_ROOT/build-package"
log="$build/package.log"
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRV_WERROR=OFF \
             -DRV_BUILD_TESTS=OFF -DRV_BUILD_BENCH=OFF &&
       cmake --build "$build" &&
       rm -f "$build"/rowvane_*.deb &&
       (cd "$build" && cpack -G DEB); } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    rv_die "building the package failed (full output in $log)"
fi
debs=("$build"/rowvane_*.deb)
if (( ${#debs[@]} != 1 )) || [[ ! -f "${debs[0]}" ]]; then
    rv_die "cpack made no single package in $build"
fi
deb="${debs[0]}"

# lintian warns that it runs as root; that says nothing about the package.
status=0
findings="$(lintian --fail-on error,warning "$deb" 2>&1)" || status=$?
findings="$(grep -v 'running with root privileges is not recommended' <<<"$findings" || true)"
if [[ -n "$findings" ]]; then
    printf '%s\n' "$findings"
fi
if (( status != 0 )); then
    rv_die "lintian: errors or warnings in $(basename "$deb")"
fi
printf 'package: %s (lintian: no errors, no warnings)\n' "${deb#"$RV_ROOT"/}"
if (( install_test )); then
    "$RV_ROOT/packaging/tests/CleanInstall.sh" "$deb" "$build/install-test"
fi
