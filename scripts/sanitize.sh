#!/usr/bin/env bash
# Runs the test suite under the sanitizers.
#
#   sanitize.sh [asan|tsan|all] [extra ctest arguments]      (default: all)
#
# asan  builds build-asan/ with AddressSanitizer + UndefinedBehaviorSanitizer (also
#       LeakSanitizer) and runs the whole suite; any report fails its test.
# tsan  builds build-tsan/ with ThreadSanitizer and runs every test program that starts
#       threads: the thread tests (rtl_tests), the data layer's (its workers, the servers'
#       start-up helper, the liveness watch), the cluster's, and every test that drives the
#       windows or runs the programs as processes. Qt, glib and the MySQL client library are
#       not instrumented: tests/faults/sanitizers/tsan.supp silences what ThreadSanitizer
#       cannot see through in them (each entry says why); nothing of Rowvane's own code is
#       suppressed. Thread leaks are not reported: the full program keeps its last workers
#       until the process ends, as it is meant to.
#
# Each test may run $RV_CTEST_TIMEOUT s (scripts/lib.sh). ctest runs $RV_SANITIZE_JOBS tests at
# once, by default $(nproc): most of a test's time is spent waiting on servers it starts, so a
# caller on a small machine may ask for more.
# The exit code is non-zero when any run failed. The servers the tests start are ordinary
# (uninstrumented) MariaDB servers.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

mode="${1:-all}"
case "$mode" in asan|tsan|all) shift || true ;; *) mode=all ;; esac

cd "$RV_ROOT"
"$RV_ROOT/scripts/deps.sh"
supp="$RV_ROOT/tests/faults/sanitizers"
export QT_QPA_PLATFORM=offscreen
jobs="${RV_SANITIZE_JOBS:-$(nproc)}"

build() {  # build DIR SANITIZERS [more cmake arguments]
    cmake -S . -B "$1" -G Ninja -DRV_WERROR=ON -DRV_BUILD_BENCH=OFF -DRV_SANITIZE="$2" "${@:3}" \
        >/dev/null
    cmake --build "$1"
}

# Numbers of the tests whose executable's file name is one of the arguments (for ctest -I).
tests_of() {
    local dir="$1"
    shift
    ctest --test-dir "$dir" --show-only=json-v1 | python3 -c '
import json, os, sys
wanted = set(sys.argv[1:])
tests = json.load(sys.stdin)["tests"]
print(",".join(str(i + 1) for i, t in enumerate(tests)
               if t.get("command") and os.path.basename(t["command"][0]) in wanted))
' "$@"
}

status=0

if [[ "$mode" == asan || "$mode" == all ]]; then
    # -O1, as AddressSanitizer is usually built: it finds the same, the suite takes as long
    # (its time is waiting), and the build costs about a quarter less than at -O2.
    build build-asan "address;undefined" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG"
    # halt_on_error: a report ends its test process, so it cannot pass unnoticed.
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
        ctest --test-dir build-asan --output-on-failure --timeout "$RV_CTEST_TIMEOUT" -j"$jobs" "$@" \
        || status=1
fi

if [[ "$mode" == tsan || "$mode" == all ]]; then
    build build-tsan thread
    numbers="$(tests_of build-tsan rtl_tests support_tests data_tests fault_data_tests cluster_tests \
        ui_support_tests ui_tests single_tests full_tests fault_trust_tests fault_full_tests \
        fault_single_tests fault_fake_tests fault_process_tests)"
    [[ -n "$numbers" ]] || rv_die "no thread or GUI tests found in build-tsan"
    # report_thread_leaks=0: the full program keeps its last worker of each kind until the
    # process ends (by design), so their finished threads are never joined.
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0:suppressions=$supp/tsan.supp" \
        ctest --test-dir build-tsan --output-on-failure --timeout "$RV_CTEST_TIMEOUT" -j"$jobs" -I "0,0,0,$numbers" "$@" \
        || status=1
fi

exit "$status"
