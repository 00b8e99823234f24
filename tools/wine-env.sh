# shellcheck shell=sh
# Sourced by the scripts that run Windows programs under Debian's Wine (POSIX sh):
#   wine, wineserver            the two programs; wine is empty when Wine is not installed
#   zam_wine_start PREFIX LOG   makes PREFIX the private Wine prefix (WINEPREFIX, no debug
#                               output), stops any server it still has, starts one that the
#                               calling shell stops on exit, and initialises the prefix
#                               (wineboot --init, output in LOG)
# Initialise a prefix before its first program: otherwise that program starts Wine's
# background services, they keep its output open, and whoever reads the output waits for them.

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
