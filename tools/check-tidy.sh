#!/usr/bin/env bash
# Runs clang-tidy, with the checks in .clang-tidy, over every tracked .cpp file that the Linux
# build compiles: the core, the Qt binding, the window, main.cpp and the tests. Tests are
# included because the bugs these checks find (a moved-from value, a swallowed exception, a
# copy in a loop) are as wrong in a test as anywhere; gtest's and Qt Test's own headers are
# outside HeaderFilterRegex and are not reported. Files the Linux build does not compile (the
# *_std.cpp and *_win.cpp variants) are listed as skipped.
#
# It configures and builds build-tidy/ (Qt on, tests on) first, so that compile_commands.json
# and the files moc and rcc generate exist; --build-dir names a tree that is already built
# that way instead (scripts/test.sh passes its werror tree). Changes no source. Prints every
# finding as file:line: check, and exits non-zero if there is any (WarningsAsErrors is '*').
#
# Usage: tools/check-tidy.sh [-jN] [--no-tests | --build-dir DIR]
#        CLANG_TIDY=clang-tidy-14 tools/check-tidy.sh
# --no-tests configures with BUILD_TESTING=OFF, for a tree whose tests do not build yet.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-tidy"
clang_tidy=${CLANG_TIDY:-clang-tidy}
jobs=$(nproc)
testing=ON
built=""
while (($#)); do
    case $1 in
        -j*) jobs=${1#-j} ;;
        --no-tests) testing=OFF ;;
        --build-dir) built=${2:?"--build-dir needs a folder"}; shift ;;
        *) echo "usage: $0 [-jN] [--no-tests | --build-dir DIR]" >&2; exit 2 ;;
    esac
    shift
done

command -v "$clang_tidy" >/dev/null || { echo "FAIL $clang_tidy not found"; exit 1; }
if [[ -n $built ]]; then
    build=$(cd "$built" && pwd)
    [[ -f $build/compile_commands.json ]] || { echo "FAIL no compile_commands.json in $built"; exit 1; }
    echo "ok   ${build#"$repo"/}/ as built"
else
    mkdir -p "$build"
    if ! cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZAM_WITH_QT=ON \
            -DBUILD_TESTING=$testing -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$build/configure.log" 2>&1; then
        tail -n 40 "$build/configure.log"
        echo "FAIL configure (log: build-tidy/configure.log)"
        exit 1
    fi
    if ! cmake --build "$build" >"$build/build.log" 2>&1; then
        tail -n 40 "$build/build.log"
        echo "FAIL build (log: build-tidy/build.log)"
        exit 1
    fi
    echo "ok   build-tidy/ configured and built (tests: $testing)"
fi

cd "$repo"
# Sources named in the compilation database, as paths relative to the repository.
mapfile -t compiled < <(/usr/bin/python3 - "$build/compile_commands.json" "$repo" <<'PY'
import json, os, sys
root = os.path.realpath(sys.argv[2])
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root + os.sep):
        print(os.path.relpath(path, root))
PY
)
files=()
skipped=()
while IFS= read -r f; do
    if printf '%s\n' "${compiled[@]}" | grep -Fxq -- "$f"; then
        files+=("$f")
    else
        skipped+=("$f")
    fi
done < <(git ls-files -- '*.cpp')
((${#skipped[@]} == 0)) || echo "     skipped, not compiled on this platform: ${skipped[*]}"
((${#files[@]})) || { echo "FAIL no files to check"; exit 1; }

logs="$build/tidy"
rm -rf "$logs"
mkdir -p "$logs"
export clang_tidy build logs
# The inner script is quoted for the child bash, which expands it per file.
# shellcheck disable=SC2016
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} bash -c \
    '"$clang_tidy" -p "$build" --quiet "$1" >"$logs/$(echo "$1" | tr / _).log" 2>&1 || true' _ {}

# clang-tidy names each finding "path:line:col: error: message [check,-warnings-as-errors]";
# a header finding appears once per file that includes it, so the list is de-duplicated.
# Files generated into build folders (moc, rcc output) are not ours to fix and are dropped.
findings=$(cat "$logs"/*.log \
    | sed -n -E 's#^(/[^:]*|[^/:][^:]*):([0-9]+):[0-9]+: (warning|error): .*\[([^],]+)(,-warnings-as-errors)?\]$#\1:\2: \4#p' \
    | sed "s#^$repo/##" | grep -v -E '^build[^/]*/' | sort -u || true)
# Errors without a check name mean clang could not compile the file; those count too.
broken=$(grep -l -E ': (fatal )?error: .*[^]]$' "$logs"/*.log 2>/dev/null || true)

if [[ -n $findings || -n $broken ]]; then
    [[ -z $findings ]] || printf '%s\n' "$findings"
    for log in $broken; do
        echo "     clang could not compile, see ${log#"$repo"/}:"
        grep -E ': (fatal )?error: ' "$log" | head -n 5 | sed 's/^/       /'
    done
    echo "FAIL tidy: $(printf '%s' "$findings" | grep -c . || true) findings in ${#files[@]} files (logs: ${logs#"$repo"/}/)"
    exit 1
fi
echo "ok   tidy: ${#files[@]} files, no findings"
