#!/usr/bin/env bash
# Builds the Debian package of ZamList and checks it the way a user would meet it:
#   1. installs the build and check tools it lacks (apt-get),
#   2. configures a Release build in build-deb/ (no tests) and builds it,
#   3. makes the package with cpack -G DEB,
#   4. installs the build into a scratch prefix and validates the desktop entry, the AppStream
#      metainfo and the icons there,
#   5. installs the package with apt-get,
#   6. starts the installed /usr/bin/ZamList on a private Xvfb display, waits (at most 20 s)
#      for the FrmMain window, checks that it carries the five-size icon, asks it to close as
#      a window manager would (WM_DELETE_WINDOW) and checks that it exits with status 0,
#   7. removes the package again.
# Prints one line per step; exits non-zero at the first failure. Safe to run again: it
# rebuilds incrementally, replaces the package file and reinstalls.
#
# Usage: tools/build-deb.sh        (as root on Debian 12)
set -euo pipefail

# apt-get that waits (up to 5 min) for another apt or dpkg run to finish instead of failing.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@"; }

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-deb"
app_id=io.github.zamlist.ZamList
# shellcheck source=tools/x11-session.sh
source "$repo/tools/x11-session.sh"

scratch=$(mktemp -d)
app_pid=""
installed_by_us=0
cleanup() {
    if [[ -n $app_pid ]] && zam_alive "$app_pid"; then
        kill -TERM "$app_pid" 2>/dev/null || true
    fi
    zam_stop_xvfb
    rm -rf "$scratch"
    if ((installed_by_us)); then
        apt_get remove -y -q zamlist >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT

ok() { echo "ok   $*"; }
fail() {
    echo "FAIL $*"
    exit 1
}
# run LOGNAME CMD...: runs CMD with its output in build-deb/LOGNAME.log, shown on failure.
run() {
    local log="$build/$1.log"
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log"
        return 1
    fi
}

[[ $(id -u) -eq 0 ]] || fail "root: this script installs packages; run it as root"

packages=(cmake ninja-build g++ qt6-base-dev dpkg-dev file desktop-file-utils appstream
          xvfb xdotool python3 python3-xlib)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt_get update -q >/dev/null
    apt_get install -y -q "${missing[@]}" >/dev/null \
        || fail "tools: apt-get install ${missing[*]}"
    ok "tools: installed ${missing[*]}"
else
    ok "tools: all present"
fi

mkdir -p "$build"
run configure cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZAM_WITH_QT=ON -DBUILD_TESTING=OFF || fail "configure (log: build-deb/configure.log)"
ok "configure: build-deb/ (Release, no tests)"

run build cmake --build "$build" || fail "build (log: build-deb/build.log)"
ok "build: $(file -b "$build/app/ZamList" | cut -d, -f1-2)"

rm -f "$build"/zamlist_*.deb
(cd "$build" && run cpack cpack -G DEB) || fail "cpack (log: build-deb/cpack.log)"
debs=("$build"/zamlist_*.deb)
[[ -f ${debs[0]} ]] || fail "cpack: no zamlist_*.deb in build-deb/"
deb=${debs[0]}
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libqt6widgets6* ]] || fail "cpack: Depends lacks libqt6widgets6: '$depends'"
ok "cpack: $(basename "$deb"), Depends: $depends"

prefix="$scratch/usr"
run install-tree cmake --install "$build" --prefix "$prefix" || fail "install tree"
[[ -x $prefix/bin/ZamList ]] || fail "install tree: no bin/ZamList"
run desktop-file-validate desktop-file-validate "$prefix/share/applications/$app_id.desktop" \
    || fail "install tree: desktop-file-validate"
run appstream appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" \
    || fail "install tree: appstreamcli validate"
for size in 16 24 32 48 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    [[ -f $png ]] || fail "install tree: missing ${png#"$prefix"/}"
    file -b "$png" | grep -q "PNG image data, $size x $size" \
        || fail "install tree: ${png#"$prefix"/} is not a ${size}x${size} PNG"
done
[[ -f $prefix/share/icons/hicolor/scalable/apps/$app_id.svg ]] \
    || fail "install tree: missing scalable icon"
ok "install tree: desktop entry and metainfo valid, icons 16 24 32 48 256 and scalable present"

if dpkg-query -W -f='${Status}' zamlist 2>/dev/null | grep -q "install ok installed"; then
    run remove-old apt_get remove -y zamlist || fail "remove the zamlist installed before"
fi
(cd "$build" && run apt-install apt_get install -y "./$(basename "$deb")") \
    || fail "apt-get install (log: build-deb/apt-install.log)"
installed_by_us=1
[[ -x /usr/bin/ZamList ]] || fail "apt-get install: no /usr/bin/ZamList"
ok "apt-get install: $(dpkg-query -W -f='${Package} ${Version}' zamlist)"

zam_start_xvfb 1280x800 || fail "Xvfb did not start"
QT_QPA_PLATFORM=xcb /usr/bin/ZamList >"$build/run.log" 2>&1 &
app_pid=$!
window=$(zam_wait_window FrmMain "$app_pid" 20) \
    || fail "run: no FrmMain window within 20 s (log: build-deb/run.log)"
ok "run: /usr/bin/ZamList shows FrmMain (window $window on $DISPLAY)"
icon_sizes=$(/usr/bin/python3 "$repo/tools/x11-window-icons.py" "$window") \
    || fail "run: the window has no icon"
[[ $icon_sizes == "16 24 32 48 256" ]] || fail "run: window icon sizes are '$icon_sizes', not 16 24 32 48 256"
ok "run: window icon in sizes $icon_sizes"

/usr/bin/python3 "$repo/tools/x11-close-window.py" "$window" || fail "close: could not send WM_DELETE_WINDOW"
zam_wait_exit "$app_pid" 10 || fail "close: still running 10 s after the close request"
app_pid=""
((ZAM_EXIT_STATUS == 0)) || fail "close: exit status $ZAM_EXIT_STATUS (log: build-deb/run.log)"
ok "close: WM_DELETE_WINDOW accepted, exit status 0"
zam_stop_xvfb

run apt-remove apt_get remove -y zamlist || fail "apt-get remove"
installed_by_us=0
[[ ! -e /usr/bin/ZamList ]] || fail "apt-get remove: /usr/bin/ZamList still there"
ok "apt-get remove: zamlist removed"
echo "ok   Debian package: build-deb/$(basename "$deb")"
