# Helpers for scripts that run ZamList on a private virtual X display. Source this file; it
# defines functions only. Each script that starts a display stops it with zam_stop_xvfb,
# normally from an EXIT trap.

ZAM_XVFB_PID=""

# zam_alive PID: true while process PID runs (an exited child not yet reaped counts as ended).
zam_alive() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n $state && $state != Z ]]
}

# zam_start_xvfb WIDTHxHEIGHT: starts Xvfb on a display number the server picks itself
# (-displayfd), exports DISPLAY, and returns once clients can connect (at most 10 s).
zam_start_xvfb() {
    local size=$1 fdfile
    fdfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$fdfile" 2>/dev/null &
    ZAM_XVFB_PID=$!
    local i number=""
    for ((i = 0; i < 100; i++)); do
        [[ -s $fdfile ]] && number=$(tr -d '\n' <"$fdfile")
        if [[ -n $number ]] && DISPLAY=":$number" xdotool getdisplaygeometry >/dev/null 2>&1; then
            break
        fi
        zam_alive "$ZAM_XVFB_PID" || break
        sleep 0.1
    done
    rm -f "$fdfile"
    if [[ -z $number ]] || ! DISPLAY=":$number" xdotool getdisplaygeometry >/dev/null 2>&1; then
        zam_stop_xvfb
        return 1
    fi
    export DISPLAY=":$number"
}

zam_stop_xvfb() {
    if [[ -n $ZAM_XVFB_PID ]]; then
        kill "$ZAM_XVFB_PID" 2>/dev/null || true
        wait "$ZAM_XVFB_PID" 2>/dev/null || true
        ZAM_XVFB_PID=""
    fi
}

# zam_wait_window TITLE PID SECONDS: prints the id of the first visible window named exactly
# TITLE once it is mapped; fails when SECONDS pass first or when process PID ends.
zam_wait_window() {
    local title=$1 pid=$2 seconds=$3 id i
    for ((i = 0; i < seconds * 10; i++)); do
        id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        zam_alive "$pid" || return 1
        sleep 0.1
    done
    return 1
}

# zam_wait_exit PID SECONDS: waits for child PID to end and sets ZAM_EXIT_STATUS; fails if it
# is still running after SECONDS.
# shellcheck disable=SC2034  # ZAM_EXIT_STATUS is read by the script that sources this file.
zam_wait_exit() {
    local pid=$1 seconds=$2 i
    for ((i = 0; i < seconds * 10; i++)); do
        if ! zam_alive "$pid"; then
            ZAM_EXIT_STATUS=0
            wait "$pid" || ZAM_EXIT_STATUS=$?
            return 0
        fi
        sleep 0.1
    done
    return 1
}
