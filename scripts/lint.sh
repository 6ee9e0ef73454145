#!/usr/bin/env bash
# Checks the house style: the format of every C++ source (.clang-format) and clang-tidy with
# the project's .clang-tidy over the compile database, warnings as errors.
#
#   lint.sh [--fix] [--format-only | --tidy-only]
#
# --fix          rewrites the sources in place with clang-format (clang-tidy still only checks)
# --format-only  skips clang-tidy; --tidy-only skips the format check
#
# The sources are the project's *.cpp and *.h that git knows (tracked, or new and not ignored),
# so no build tree is ever looked at; outside a git checkout, every such file outside build*/.
# clang-tidy reads build/compile_commands.json, configured here as every script configures
# build/ (rv_configure_build; the generated moc sources are made first), and runs on every
# project source in it, $(nproc) files at a time. Installs clang-format-14 and clang-tidy-14 when
# missing. The exit code is non-zero when a file is not formatted or clang-tidy warned.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

fix=0 format=1 tidy=1
for arg in "$@"; do
    case "$arg" in
        --fix) fix=1 ;;
        --format-only) tidy=0 ;;
        --tidy-only) format=0 ;;
        *) rv_die "unknown argument: $arg (see the head of this script)" ;;
    esac
done

cd "$RV_ROOT"
"$RV_ROOT/scripts/deps.sh"
mapfile -t missing < <(rv_missing_packages clang-format-14 clang-tidy-14)
if (( ${#missing[@]} )); then
    rv_note "installing: ${missing[*]}"
    rv_apt_install "${missing[@]}"
fi
clang_format=clang-format-14
clang_tidy=clang-tidy-14

sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
            while IFS= read -r f; do [[ -f "$f" ]] && printf '%s\n' "$f"; done
    else
        find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print |
            sed 's#^\./##'
    fi | sort
}
mapfile -t files < <(sources)
(( ${#files[@]} )) || rv_die "no C++ sources found under $RV_ROOT"
jobs="$(nproc)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

if (( format )); then
    if (( fix )); then
        printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$jobs" "$clang_format" -i --style=file
        echo "format: rewrote ${#files[@]} files with .clang-format"
    else
        # One check per file, so parallel runs cannot mix their output: the names that differ.
        printf '%s\0' "${files[@]}" |
            xargs -0 -n 1 -P "$jobs" sh -c \
                '"$0" --dry-run --Werror --style=file "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' \
                "$clang_format" | sort >"$work/unformatted"
        if [[ ! -s "$work/unformatted" ]]; then
            echo "format: ${#files[@]} files match .clang-format"
        else
            printf 'format: %d of %d files differ from .clang-format (scripts/lint.sh --fix rewrites them):\n' \
                "$(wc -l <"$work/unformatted")" "${#files[@]}"
            sed 's/^/  /' "$work/unformatted"
            first="$(head -n 1 "$work/unformatted")"
            echo "first differences, in $first:"
            "$clang_format" --style=file "$first" | diff -u "$first" - | head -n 40 || true
            status=1
        fi
    fi
fi

if (( tidy )); then
    rv_configure_build
    # Sources may include what moc generates; make it (and nothing else) before reading them.
    mapfile -t autogen < <(ninja -C build -t targets all |
        sed -nE 's#^([A-Za-z0-9_./-]+_autogen): phony$#\1#p' | grep -v '/CMakeFiles/' || true)
    (( ${#autogen[@]} == 0 )) || cmake --build build --target "${autogen[@]}" >/dev/null
    # The compile database's entries for the project's own sources (not build/, not fuzz/,
    # which only a clang build compiles).
    mapfile -t units < <(python3 - "$RV_ROOT" "${files[@]}" <<'PY'
import json, os, sys
root, wanted = sys.argv[1], set(sys.argv[2:])
db = json.load(open(os.path.join(root, "build", "compile_commands.json")))
seen = set()
for entry in db:
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path in wanted and path not in seen:
        seen.add(path)
        print(path)
PY
)
    (( ${#units[@]} )) || rv_die "no project sources in build/compile_commands.json"
    log="$work/tidy.log"
    # --warnings-as-errors: any warning of an enabled check fails, whatever .clang-tidy says.
    if printf '%s\0' "${units[@]}" |
        xargs -0 -n 1 -P "$jobs" "$clang_tidy" -p build --quiet --warnings-as-errors='*' \
            >"$log" 2>&1; then
        echo "tidy: ${#units[@]} translation units without a warning"
    else
        grep -E ': (warning|error): ' "$log" | sort -u | sed "s#^$RV_ROOT/##" >"$work/findings" ||
            true
        if [[ -s "$work/findings" ]]; then
            printf 'tidy: %d findings in %d translation units:\n' "$(wc -l <"$work/findings")" \
                "${#units[@]}"
            cat "$work/findings"
        else
            tail -n 40 "$log"   # it failed without a finding: show why
        fi
        status=1
    fi
fi
exit "$status"
