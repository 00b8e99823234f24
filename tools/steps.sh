# shellcheck shell=bash
# Sourced by the tools that print one line per check (bash):
#   ok TEXT...           prints "ok   TEXT"
#   fail TEXT...         prints "FAIL TEXT" and exits 1
#   step LOG COMMAND...  runs COMMAND with its output in LOG, shown only when it fails: then
#                        the last 60 lines of LOG, and fail with the command's first words
# Paths in the messages are given relative to $repo when the caller has set it.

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
