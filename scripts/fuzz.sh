#!/usr/bin/env bash
# Fuzzes the parsers that read text from outside the programs, each for a bounded time.
#
#   fuzz.sh [seconds per target]      (default 60)
#
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer + UndefinedBehavior-
# Sanitizer) into build-fuzz/ and runs each on its committed corpus fuzz/corpus/<target>/,
# which is only read: new inputs go to build-fuzz/fuzz-work/<target>/. A crash or a broken
# property is saved as build-fuzz/fuzz-artifacts/<target>-crash-<hash> and makes the exit code
# non-zero; replay it with build-fuzz/bin/fuzz_<target> <file>. Installs clang and the fuzzer
# runtime (clang, libclang-rt-14-dev) when missing.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

seconds="${1:-60}"
[[ "$seconds" =~ ^[0-9]+$ ]] || rv_die "not a number of seconds: $seconds"

cd "$RV_ROOT"
"$RV_ROOT/scripts/deps.sh"
mapfile -t missing < <(rv_missing_packages clang libclang-rt-14-dev)
if (( ${#missing[@]} )); then
    rv_note "installing: ${missing[*]}"
    rv_apt_install "${missing[@]}"
fi

build="$RV_ROOT/build-fuzz"
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DRV_FUZZ=ON \
    -DRV_BUILD_TESTS=OFF -DRV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_param_markers fuzz_ini

status=0
for target in param_markers ini; do
    work="$build/fuzz-work/$target"
    artifacts="$build/fuzz-artifacts"
    mkdir -p "$work" "$artifacts"
    printf '== fuzz_%s for %s s\n' "$target" "$seconds"
    if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
        "$work" "$RV_ROOT/fuzz/corpus/$target"; then
        rv_note "fuzz_$target failed; see $artifacts"
        status=1
    fi
done
exit "$status"
