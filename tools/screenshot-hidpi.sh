#!/usr/bin/env bash
# Takes screenshots of the ZamList window at scale 1 and at scale 2 (QT_SCALE_FACTOR=2, as on
# a 192 dpi screen) on a private Xvfb display, so that one can check that the window, its
# controls and its font grow together. Saves <build>/screenshots/zamlist-scale1.png and
# zamlist-hidpi.png, prints each window's size, and closes the program with a real close
# request (WM_DELETE_WINDOW), checking that it exits with status 0.
#
# Usage: tools/screenshot-hidpi.sh [BUILD_DIR]     (default: build; built first if needed)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$repo/build}")
shots="$build/screenshots"
# shellcheck source=tools/x11-session.sh
source "$repo/tools/x11-session.sh"

ok() { echo "ok   $*"; }
fail() {
    echo "FAIL $*"
    exit 1
}

for tool in Xvfb xdotool /usr/bin/import /usr/bin/python3; do
    command -v "$tool" >/dev/null || fail "needs $tool (apt-get install xvfb xdotool imagemagick python3-xlib)"
done
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || fail "needs python3-xlib"

if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$repo" -B "$build" -G Ninja -DZAM_WITH_QT=ON -DBUILD_TESTING=OFF >/dev/null \
        || fail "configure $build"
fi
cmake --build "$build" --target ZamList >/dev/null || fail "build ZamList in $build"
program="$build/app/ZamList"
[[ -x $program ]] || fail "no $program"
ok "program: ${program#"$repo"/}"
mkdir -p "$shots"

app_pid=""
cleanup() {
    if [[ -n $app_pid ]] && zam_alive "$app_pid"; then
        kill -TERM "$app_pid" 2>/dev/null || true
    fi
    zam_stop_xvfb
}
trap cleanup EXIT

# shoot SCALE NAME: runs the program at QT_SCALE_FACTOR=SCALE and saves NAME.png.
shoot() {
    local scale=$1 name=$2 window geometry
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$program" >"$shots/$name.log" 2>&1 &
    app_pid=$!
    window=$(zam_wait_window FrmMain "$app_pid" 20) || fail "scale $scale: no FrmMain window in 20 s"
    # The window is mapped before its first paint has reached the server; give it a moment.
    sleep 1
    geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
    /usr/bin/import -window "$window" "$shots/$name.png" || fail "scale $scale: screenshot"
    /usr/bin/python3 "$repo/tools/x11-close-window.py" "$window" || fail "scale $scale: close request"
    zam_wait_exit "$app_pid" 10 || fail "scale $scale: still running 10 s after the close request"
    app_pid=""
    ((ZAM_EXIT_STATUS == 0)) || fail "scale $scale: exit status $ZAM_EXIT_STATUS"
    ok "scale $scale: window $geometry, saved ${shots#"$repo"/}/$name.png, closed with status 0"
}

zam_start_xvfb 2400x1600 || fail "Xvfb did not start"
shoot 1 zamlist-scale1
shoot 2 zamlist-hidpi
