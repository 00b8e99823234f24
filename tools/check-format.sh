#!/usr/bin/env bash
# Checks that every tracked C++ source and header is formatted as .clang-format says.
# Changes nothing: lists each file clang-format would change, with its first differences,
# and exits non-zero if there is any. To fix a file: clang-format -i FILE.
#
# Usage: tools/check-format.sh [-q]     (-q: names only, no diff excerpts)
#        CLANG_FORMAT=clang-format-14 tools/check-format.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
clang_format=${CLANG_FORMAT:-clang-format}
quiet=0
[[ ${1:-} == -q ]] && quiet=1

command -v "$clang_format" >/dev/null || { echo "FAIL $clang_format not found"; exit 1; }
cd "$repo"
mapfile -t files < <(git ls-files -- '*.h' '*.cpp')
if ((${#files[@]} == 0)); then
    echo "FAIL no tracked .h/.cpp files"
    exit 1
fi

bad=()
for f in "${files[@]}"; do
    if ! "$clang_format" --dry-run --Werror "$f" >/dev/null 2>&1; then
        bad+=("$f")
        if ((quiet)); then
            echo "needs formatting: $f"
        else
            echo "needs formatting: $f"
            diff -u "$f" <("$clang_format" "$f") | sed -n '3,14p' | sed 's/^/    /' || true
        fi
    fi
done

if ((${#bad[@]})); then
    echo "FAIL format: ${#bad[@]} of ${#files[@]} files would change ($("$clang_format" --version | sed 's/.*version //'))"
    exit 1
fi
echo "ok   format: ${#files[@]} files match .clang-format"
