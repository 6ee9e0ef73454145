#!/usr/bin/env bash
# Runs the whole test suite several times beside a CPU load the size of the machine, to find
# the tests that fail only now and then (a bound a loaded machine exceeds, a race).
#
#   soak.sh [--runs N] [extra ctest arguments]      (default: 3 runs)
#
# Builds build/ as scripts/test.sh does (rv_configure_build), starts one busy loop per core
# (ended when the script ends, however it ends), then runs ctest N times, one after another,
# $(nproc) tests at a time. Prints a table of every test that failed at least once (passes,
# failures, and what the last failure was), then the totals (a test that skips itself counts
# as neither). Each run's log and JUnit file stay in build/soak/. The exit code is non-zero
# when any test failed in any run. Not part of CI.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

runs=3
ctest_args=()
while (( $# )); do
    case "$1" in
        --runs) (( $# >= 2 )) || rv_die "--runs needs a number"; runs="$2"; shift 2 ;;
        --runs=*) runs="${1#--runs=}"; shift ;;
        *) ctest_args+=("$1"); shift ;;
    esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || rv_die "--runs wants a positive number, not '$runs'"

cd "$RV_ROOT"
"$RV_ROOT/scripts/deps.sh"
rv_configure_build
cmake --build build

export QT_QPA_PLATFORM=offscreen
cores="$(nproc)"
out="$RV_ROOT/build/soak"
rm -rf "$out"
mkdir -p "$out"

load=()
stop_load() {
    if (( ${#load[@]} )); then
        kill "${load[@]}" 2>/dev/null || true
        wait "${load[@]}" 2>/dev/null || true
    fi
    load=()
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for (( i = 0; i < cores; ++i )); do
    yes >/dev/null &
    load+=("$!")
done
rv_note "a busy loop on each of $cores cores; $runs runs of the suite"

for (( run = 1; run <= runs; ++run )); do
    start=$SECONDS
    rc=0
    ctest --test-dir build --output-on-failure --timeout "$RV_CTEST_TIMEOUT" -j"$cores" \
        --output-junit "$out/run$run.xml" ${ctest_args[@]+"${ctest_args[@]}"} \
        >"$out/run$run.log" 2>&1 || rc=$?
    summary="$(grep -E 'tests passed, ' "$out/run$run.log" | tail -n 1 || true)"
    printf 'run %d of %d: %s (%d s)\n' "$run" "$runs" "${summary:-ctest failed, exit $rc}" \
        $((SECONDS - start))
done
stop_load

python3 - "$out" "$runs" <<'PY'
import os, re, sys
import xml.etree.ElementTree as ET

out, runs = sys.argv[1], int(sys.argv[2])
passes, failures, last, skips = {}, {}, {}, 0
unreadable = []
for run in range(1, runs + 1):
    path = os.path.join(out, f"run{run}.xml")
    try:
        cases = ET.parse(path).getroot().iter("testcase")
    except (OSError, ET.ParseError):
        unreadable.append(run)
        continue
    # What ctest said of each test ("Failed", "Timeout", "Subprocess aborted", ...).
    verdict = {}
    try:
        with open(os.path.join(out, f"run{run}.log"), errors="replace") as log:
            for line in log:
                m = re.search(r"Test +#\d+: (.+?) \.+(?:\*{3})?(.+?) +[\d.]+ sec", line)
                if m:
                    verdict[m.group(1)] = m.group(2).strip()
    except OSError:
        pass
    for case in cases:
        name, status = case.get("name"), case.get("status")
        if status == "disabled":
            continue
        if case.find("skipped") is not None:   # the test skipped itself (GTEST_SKIP)
            skips += 1
            continue
        passes.setdefault(name, 0)
        failures.setdefault(name, 0)
        failure = case.find("failure")
        if status == "run" and failure is None:
            passes[name] += 1
        else:
            failures[name] += 1
            what = verdict.get(name) or (failure.get("message") if failure is not None else "")
            last[name] = f"run {run}: {what or status}"

flaky = sorted(n for n in failures if failures[n])
if flaky:
    width = max(len(n) for n in flaky)
    print(f"\n{'test':<{width}}  passes  failures  last failure")
    for n in flaky:
        print(f"{n:<{width}}  {passes[n]:>6}  {failures[n]:>8}  {last[n]}")
else:
    print("\nno test failed")
total_pass, total_fail = sum(passes.values()), sum(failures.values())
print(f"\ntotal: {runs} runs, {len(passes)} tests, {total_pass} passes, {total_fail} failures, "
      f"{len(flaky)} tests failed at least once, {skips} skipped")
for run in unreadable:
    print(f"run {run}: no JUnit results (see {out}/run{run}.log)")
print(f"logs: {out}")
sys.exit(1 if total_fail or unreadable else 0)
PY
