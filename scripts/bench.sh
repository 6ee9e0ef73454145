#!/usr/bin/env bash
# Builds Rowvane in Release and runs every benchmark; the figures go to stdout and to
# <build folder>/bench-results.md.
#
#   bench.sh [--build-dir DIR] [--quick]
#
# --build-dir  build folder (default build-release)
# --quick      fewer repetitions and 100,000 rows only: a smoke run, not figures to quote
#
# The benchmarks start their own throwaway MariaDB server (tests/support/TestServer.h) or
# Galera cluster (TestCluster.h); no server needs to run. Start-up is measured on a virtual X server (xvfb-run) and on Qt's
# offscreen platform.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build_dir=build-release
quick=0
while (( $# > 0 )); do
    case "$1" in
        --build-dir) build_dir="${2:?--build-dir needs a folder}"; shift 2 ;;
        --quick) quick=1; shift ;;
        -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
        *) rv_die "unknown argument: $1 (see --help)" ;;
    esac
done

cd "$RV_ROOT"
"$RV_ROOT/scripts/deps.sh"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRV_BUILD_BENCH=ON \
    -DRV_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --target benchmarks

# Qt wants a private runtime folder; give the probes one when the session has none.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    XDG_RUNTIME_DIR="$(mktemp -d)"
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

bin="$build_dir/bin"
out="$build_dir/bench-results.md"
if (( quick )); then
    bulk_args=(--reps 1 --sizes 100000 --rbr-rows 20000)
    cluster_args=(--reps 1 --rows 100000)
    grid_args=(--reps 1 --sizes 100000)
    fill_args=(--reps 1)
    startup_args=(--runs 3)
    memory_args=(--cycles 100)
else
    bulk_args=(--reps 3 --sizes '100000,1000000' --rbr-rows 100000)
    cluster_args=(--reps 3 --rows 1000000)
    grid_args=(--reps 5 --sizes 1000000,10000000)
    fill_args=(--reps 5)
    startup_args=(--runs 10)
    memory_args=(--cycles 1000)
fi

{
    printf '# Rowvane benchmarks\n\n'
    printf 'Machine: %s CPUs, %s, %s MB RAM; %s\n' "$(nproc)" \
        "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')" \
        "$(awk '/MemTotal/ { print int($2 / 1024) }' /proc/meminfo)" \
        "$(mariadbd --version 2>/dev/null || true)"
    "$bin/bench_bulk" "${bulk_args[@]}"
    "$bin/bench_cluster_bulk" "${cluster_args[@]}"
    "$bin/bench_fill" "${fill_args[@]}"
    "$bin/bench_grid" "${grid_args[@]}"
    if command -v xvfb-run >/dev/null 2>&1; then
        env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x1024x24" \
            "$bin/bench_startup" "${startup_args[@]}"
    else
        rv_note "xvfb-run not found: start-up measured on the offscreen platform only"
    fi
    QT_QPA_PLATFORM=offscreen "$bin/bench_startup" "${startup_args[@]}"
    QT_QPA_PLATFORM=offscreen "$bin/bench_memory" "${memory_args[@]}"
} | tee "$out"
rv_note "figures written to $out"
