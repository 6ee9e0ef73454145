#!/usr/bin/env bash
# Builds Rowvane with warnings as errors and runs every test.
#
#   test.sh [extra ctest arguments]
#
# The tests start their own throwaway database servers on free loopback ports;
# no server needs to run. Each test may run $RV_CTEST_TIMEOUT s (scripts/lib.sh, 600
# unless set); one that takes longer fails by name. The extra arguments come after this
# script's own, so they win (-j16, -LE cluster, -R name). The exit code is ctest's.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

cd "$RV_ROOT"
"$RV_ROOT/scripts/deps.sh"
rv_configure_build
cmake --build build

# GUI tests show their windows on Qt's offscreen platform.
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir build --output-on-failure --timeout "$RV_CTEST_TIMEOUT" -j"$(nproc)" "$@" || status=$?
exit "$status"
