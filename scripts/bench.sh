#!/usr/bin/env bash
# Builds the Release tree build-bench/ and runs every benchmark, printing one table on
# stdout (progress on stderr); writes the table, with what it measures, the date and the
# machine, to docs/performance.md, and the timeline of one run to docs/timeline.svg.
# Extra arguments go to zam_bench, for example --runs=9 or --benchmark_filter=HandOff; a run
# narrowed to some benchmarks (--only, --benchmark_filter) prints its table and leaves the
# page and the timeline as they are.
# xvfb-run gives the bench a private X server, where it times start-up and closing on the
# xcb platform as well; everything else runs on the offscreen platform.
# Then, where MinGW-w64 and Wine are installed (scripts/deps.sh), the Windows rows: the pause
# and the event of a MinGW build in build-bench-mingw/, run under Wine (docs/windows.md).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
mkdir -p "$build" "$root/docs"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAM_BENCH=ON \
    -DBUILD_TESTING=OFF >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 1
fi
cmake --build "$build" --target zam_bench >&2
narrowed=""
for argument in "$@"; do
    case $argument in
        --only=* | --benchmark_filter=*) narrowed=yes ;;
    esac
done
bench() {
    xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -nolisten tcp" \
        "$build/bench/zam_bench" "$@"
}
if [ -n "$narrowed" ]; then
    bench "$@"
else
    bench --svg="$root/docs/timeline.svg" --page="$root/docs/performance.md" "$@"
fi

# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [ -z "$wine" ]; then
    echo "bench: Windows rows skipped: no MinGW-w64 or Wine (scripts/deps.sh installs them)" >&2
    exit 0
fi
mingw="$root/build-bench-mingw"
mkdir -p "$mingw"
if ! cmake -S "$root" -B "$mingw" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DZAM_WITH_QT=OFF -DBUILD_TESTING=OFF -DZAM_BENCH=ON \
    >"$mingw/configure.log" 2>&1; then
    cat "$mingw/configure.log" >&2
    exit 1
fi
cmake --build "$mingw" --target zam_bench_windows >&2
zam_wine_start "$mingw/wineprefix" "$mingw/wineboot.log"
timeout 300 "$wine" "$mingw/bench/zam_bench_windows.exe"
