#!/usr/bin/env bash
# Builds the Debian package of ZamList and checks it the way a user would meet it:
#   1. installs the build and check tools it lacks (scripts/deps.sh build package x11),
#   2. configures a Release build in build-deb/ (no tests) and builds it,
#   3. makes the package with cpack -G DEB,
#   4. installs the build into a scratch prefix and validates the desktop entry, the AppStream
#      metainfo and the icons there,
#   5. installs the package with apt-get,
#   6. starts the installed /usr/bin/ZamList on a private Xvfb display (the X11 driver in
#      testing/x11/), waits (at most 20 s) for the FrmMain window, checks that it carries the
#      five-size icon, asks it to close as a window manager would (WM_DELETE_WINDOW) and
#      checks that it exits with status 0,
#   7. removes the package again.
# Prints one line per step; exits non-zero at the first failure. Safe to run again: it
# rebuilds incrementally, replaces the package file and reinstalls.
#
# Usage: tools/build-deb.sh        (as root on Debian 12)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-deb"
app_id=io.github.zamlist.ZamList
# deps_install GROUP... and apt_get (apt-get that waits for another apt or dpkg run).
# shellcheck source=scripts/deps.sh
source "$repo/scripts/deps.sh"

scratch=$(mktemp -d)
installed_by_us=0
cleanup() {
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

# 1. Tools.
deps_install build package x11 || fail "tools: scripts/deps.sh build package x11"
ok "tools: groups build, package and x11 of scripts/deps.sh installed"

# 2. and 3. Build and package.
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

# 4. The installed tree.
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

# 5. Install the package.
if dpkg-query -W -f='${Status}' zamlist 2>/dev/null | grep -q "install ok installed"; then
    run remove-old apt_get remove -y zamlist || fail "remove the zamlist installed before"
fi
(cd "$build" && run apt-install apt_get install -y "./$(basename "$deb")") \
    || fail "apt-get install (log: build-deb/apt-install.log)"
installed_by_us=1
[[ -x /usr/bin/ZamList ]] || fail "apt-get install: no /usr/bin/ZamList"
ok "apt-get install: $(dpkg-query -W -f='${Package} ${Version}' zamlist)"

# 6. Run the installed program on a private X server, check its icon and close it.
run x11-show env PYTHONPATH="$repo" /usr/bin/python3 -m testing.x11 show --title FrmMain \
    --screen 1280x800 --timeout 20 --icon-sizes --log "$build/run.log" -- /usr/bin/ZamList \
    || fail "run: FrmMain not shown, or not closed with status 0" \
        "(logs: build-deb/x11-show.log, build-deb/run.log)"
shown=$(grep '^window ' "$build/x11-show.log")
ok "run: /usr/bin/ZamList shows FrmMain (${shown#window })"
icon_sizes=$(sed -n 's/^icon sizes *//p' "$build/x11-show.log")
[[ $icon_sizes == "16 24 32 48 256" ]] \
    || fail "run: window icon sizes are '$icon_sizes', not 16 24 32 48 256"
ok "run: window icon in sizes $icon_sizes"
ok "close: WM_DELETE_WINDOW accepted, $(grep '^exit status ' "$build/x11-show.log")"

# 7. Remove the package.
run apt-remove apt_get remove -y zamlist || fail "apt-get remove"
installed_by_us=0
[[ ! -e /usr/bin/ZamList ]] || fail "apt-get remove: /usr/bin/ZamList still there"
ok "apt-get remove: zamlist removed"
echo "ok   Debian package: build-deb/$(basename "$deb")"
