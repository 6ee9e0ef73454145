#!/usr/bin/env bash
# Takes the reference pictures in docs/ anew: runs the look tests, which show the real windows
# on a private X server (Xvfb) and grab them from it, then copies the pictures they took from
# <build dir>/screenshots/ into docs/.
#
#   screenshots.sh [build dir]        (default: build, as test.sh)
#
# The tests start their own throwaway database server; no server needs to run.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

cd "$RV_ROOT"
build="${1:-build}"
"$RV_ROOT/scripts/deps.sh"
cmake -S . -B "$build" -G Ninja -DRV_WERROR=ON >/dev/null
cmake --build "$build" --target look_single_tests look_full_tests

rm -rf "$build/screenshots"
# No test found means xvfb-run or xauth is missing: an error here, not a silent success.
ctest --test-dir "$build" -R '^look\.' --no-tests=error --output-on-failure

pictures=(single-before single-after full-grids full-wait prompt conversion-error style-not-found)
mkdir -p docs
for name in "${pictures[@]}"; do
    [[ -f "$build/screenshots/$name.png" ]] || rv_die "the look tests took no picture $name.png"
done
for name in "${pictures[@]}"; do
    cp "$build/screenshots/$name.png" "docs/$name.png"
done
rv_note "copied ${#pictures[@]} pictures into docs/"
