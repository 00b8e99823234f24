#!/usr/bin/env bash
# Cross-compiles the Qt-free core (platform/, containers/, threads/) for 64-bit Windows with
# MinGW-w64 into build-mingw/ and lists the static libraries it produced, so that the
# Windows sources (the *_std.cpp files and uThreadInit_win.cpp) are compiled on every change.
# Then links both libraries whole, with the program's Windows resources, into a small check
# program, and runs that under Wine when Wine is installed. The core's tests are not built:
# Debian has no GoogleTest for MinGW.
#
# Usage: tools/build-mingw-core.sh        (as root on Debian 12, or with the packages present)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-mingw"

bash "$repo/scripts/deps.sh" cross || { echo "FAIL packages: scripts/deps.sh cross"; exit 1; }
echo "ok   packages: group cross of scripts/deps.sh"

if ! cmake -S "$repo" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZAM_WITH_QT=OFF -DBUILD_TESTING=OFF >"$build.configure.log" 2>&1
then
    cat "$build.configure.log"
    echo "FAIL configure (see above)"
    exit 1
fi
mv "$build.configure.log" "$build/configure.log"
echo "ok   configure: ${build#"$repo"/}"

if ! cmake --build "$build" 2>&1 | tee "$build/build.log"; then
    echo "FAIL build (errors above, also in $build/build.log)"
    exit 1
fi
echo "ok   build"

mapfile -t libs < <(find "$build" -name 'libzam_*.a' | sort)
if ((${#libs[@]} == 0)); then
    echo "FAIL no libzam_*.a produced"
    exit 1
fi
for lib in "${libs[@]}"; do
    printf '     %-60s %8d bytes  %s\n' "${lib#"$repo"/}" "$(stat -c %s "$lib")" \
        "$(x86_64-w64-mingw32-objdump -f "$lib" | awk '/file format/ {print $NF; exit}')"
done
platform_lib="$build/platform/libzam_platform.a"
if x86_64-w64-mingw32-nm "$platform_lib" | grep -q 'U __imp_CoInitialize$'; then
    echo "ok   $(basename "$platform_lib") calls CoInitialize (uThreadInit_win.cpp is in)"
else
    echo "FAIL $(basename "$platform_lib") does not reference CoInitialize"
    exit 1
fi

# Link every object of both libraries into a small executable, so that each symbol they use
# (ole32, winpthreads, the C++ runtime) has to resolve, not only the ones a caller happens to pull.
check_dir="$build/link-check"
mkdir -p "$check_dir"
cat >"$check_dir/main.cpp" <<'CPP'
#include <thread>

#include "platform/uEvent.h"
#include "platform/uThreadInit.h"

// Exit status 0 when a waiter on the UI thread is woken by a thread that set up COM first.
int main() {
    zam::TEvent event;
    bool comReady = false;
    std::thread setter([&event, &comReady] {
        const zam::TComponentServicesScope com(true);
        comReady = zam::ComponentServicesReadyForTesting();
        event.SetEvent();
    });
    const bool signaled = event.WaitFor(5000) == zam::TWaitResult::Signaled;
    setter.join();
    return signaled && comReady ? 0 : 1;
}
CPP
# The program's Windows resources (icon, version block, manifest) go in as well, so the .rc
# file and what it includes are checked by a real resource compiler. CMake writes the .rc and
# the manifest, with the project's version, into the build folder at configure time.
rc="$build/app/windows/zamlist.rc"
if ! x86_64-w64-mingw32-windres -O coff "$rc" \
        -o "$check_dir/zamlist.res.o" 2>"$check_dir/windres.log"; then
    cat "$check_dir/windres.log"
    echo "FAIL windres ${rc#"$repo"/}"
    exit 1
fi
if ! x86_64-w64-mingw32-g++-posix -std=c++20 -I"$repo" "$check_dir/main.cpp" -o "$check_dir/link-check.exe" \
        "$check_dir/zamlist.res.o" \
        -Wl,--whole-archive "$build/threads/libzam_threads.a" "$platform_lib" -Wl,--no-whole-archive \
        -lole32 -static 2>"$check_dir/link.log"; then
    cat "$check_dir/link.log"
    echo "FAIL link check"
    exit 1
fi
echo "ok   link check: ${check_dir#"$repo"/}/link-check.exe ($(x86_64-w64-mingw32-objdump -f "$check_dir/link-check.exe" | awk '/file format/ {print $NF; exit}'))"
resources=$(x86_64-w64-mingw32-windres -i "$check_dir/link-check.exe" -O rc 2>/dev/null || true)
for want in '"IDI_ICON1" 14 ' '1 VERSIONINFO' '1 24 '; do
    grep -q "^$want" <<<"$resources" || { echo "FAIL link check: no resource '$want' in link-check.exe"; exit 1; }
done
echo "ok   resources: group icon IDI_ICON1, version 1, manifest 1 in link-check.exe"
# The version block and the manifest carry the CMake project's version, in four numbers.
IFS=. read -r v1 v2 v3 v4 < <(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
four="$v1.${v2:-0}.${v3:-0}.${v4:-0}"
if ! grep -q "^ FILEVERSION ${four//./, }\$" <<<"$resources" \
        || ! grep -q "name=\"\"io.github.zamlist.ZamList\"\" version=\"\"$four\"\"" <<<"$resources"; then
    echo "FAIL resources: version block or manifest of link-check.exe is not $four"
    exit 1
fi
echo "ok   resources: version $four in the version block and the manifest"

# Where Wine is installed (package wine64), the link check also runs: a thread sets up COM
# and then sets an event that wakes the UI thread, through the non-Linux futex file.
wine=$(command -v wine64 || true)
[[ -n $wine || ! -x /usr/lib/wine/wine64 ]] || wine=/usr/lib/wine/wine64
if [[ -n $wine ]]; then
    export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
    if timeout 120 "$wine" "$check_dir/link-check.exe" >"$check_dir/wine.log" 2>&1; then
        echo "ok   link-check.exe ran under Wine, exit status 0"
    else
        echo "FAIL link-check.exe under Wine, exit status $? (log: ${check_dir#"$repo"/}/wine.log)"
        exit 1
    fi
else
    echo "     link-check.exe not run: no Wine (apt-get install wine64 to run it)"
fi
echo "ok   MinGW core build"
