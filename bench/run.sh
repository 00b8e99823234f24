#!/bin/sh
# Builds the Release tree build-bench/ and runs every benchmark, printing one table on
# stdout (progress on stderr); writes the table, with what it measures, the date and the
# machine, to docs/performance.md, and the timeline of one run to docs/timeline.svg.
# Extra arguments go to zam_bench, for example --runs=9 or --benchmark_filter=HandOff.
# xvfb-run gives the bench a private X server, where it times start-up and closing on the
# xcb platform as well; everything else runs on the offscreen platform.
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
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -nolisten tcp" \
    "$build/bench/zam_bench" --svg="$root/docs/timeline.svg" --page="$root/docs/performance.md" "$@"
