# shellcheck shell=bash
# Sourced by the project's scripts (bash). Paths in the messages are given relative to $repo
# when the caller has set it.
#   ok TEXT...           prints "ok   TEXT"
#   fail TEXT...         prints "FAIL TEXT" and exits 1
#   step LOG COMMAND...  runs COMMAND with its output in LOG, shown only when it fails: then
#                        the last 60 lines of LOG, and fail with the command's first words
#   sanitizer_reports LOG...
#                        prints the sanitizer report lines in the LOGs (testing/sanitizers/
#                        reports.ere), each with some context, at most 80 lines; status 0 when
#                        there are any
#   wine, wineserver     Debian's two Wine programs; wine is empty when Wine is not installed
#   zam_wine_start PREFIX LOG
#                        makes PREFIX the private Wine prefix (WINEPREFIX, no debug output),
#                        stops any server it still has, starts one that the calling shell stops
#                        on exit, and initialises the prefix (wineboot --init, output in LOG)
# Initialise a Wine prefix before its first program: otherwise that program starts Wine's
# background services, they keep its output open, and whoever reads the output waits for them.

ok() { echo "ok   $*"; }

fail() {
    echo "FAIL $*"
    exit 1
}

step() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 60 "$log"
        fail "${*:1:3} ... (whole log: ${log#"${repo:-}"/})"
    fi
}

# Lines that fail a run even when the process that printed them exited 0, one extended regular
# expression a line; the end-to-end harness reads the same file.
zam_sanitizer_patterns="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/testing/sanitizers/reports.ere"

sanitizer_reports() {
    local found
    # A LOG that does not exist (an unmatched glob) is no error here, and must not hide the
    # reports of the others from pipefail.
    found=$({ cat -- "$@" 2>/dev/null || true; } | grep -E -B2 -A20 -f "$zam_sanitizer_patterns") ||
        return 1
    head -n 80 <<<"$found"
}

wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || [ ! -x /usr/lib/wine/wineserver64 ] || wineserver=/usr/lib/wine/wineserver64

zam_wine_stop() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
}

zam_wine_start() {
    export WINEPREFIX="$1" WINEDEBUG=-all
    mkdir -p "$WINEPREFIX"
    zam_wine_stop
    trap zam_wine_stop EXIT
    "$wineserver" -p
    timeout 300 "$wine" wineboot --init >"$2" 2>&1
}
