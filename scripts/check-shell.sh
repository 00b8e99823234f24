#!/usr/bin/env bash
# Checks every shell script of the repository with ShellCheck: the *.sh files and the
# extension-less scripts whose first line names bash or sh (such as .ci/run). Changes nothing;
# prints ShellCheck's findings and exits non-zero if there is any.
#
# Usage: scripts/check-shell.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
bash scripts/deps.sh lint || { echo "FAIL packages: scripts/deps.sh lint"; exit 1; }

scripts=()
while IFS= read -r f; do
    [[ -f $f ]] || continue
    if [[ $f == *.sh ]] || { [[ ${f##*/} != *.* ]] && head -n 1 "$f" | grep -Eq '^#!.*[/ ](ba)?sh$'; }
    then
        scripts+=("$f")
    fi
done < <(git ls-files --cached --others --exclude-standard)
if ((${#scripts[@]} == 0)); then
    echo "FAIL no shell scripts found"
    exit 1
fi
# -x follows the files that a script sources (scripts/deps.sh from scripts/build-deb.sh).
if ! shellcheck -x "${scripts[@]}"; then
    echo "FAIL shellcheck $(shellcheck --version | sed -n 's/^version: //p'): findings above"
    exit 1
fi
echo "ok   shellcheck: ${#scripts[@]} scripts clean"

# scripts/test.sh judges every tree by sanitizer_reports, under pipefail and with globs that
# may match nothing: it must find a report beside a missing log, and nothing in a clean one.
# shellcheck source=scripts/lib.sh
. "$repo/scripts/lib.sh"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo "WARNING: ThreadSanitizer: data race (pid=1)" >"$probe/report.log"
echo "100% tests passed" >"$probe/clean.log"
if ! sanitizer_reports "$probe/report.log" "$probe"/missing/*.log >/dev/null; then
    echo "FAIL sanitizer_reports missed a report beside a log that does not exist"
    exit 1
fi
if sanitizer_reports "$probe/clean.log" "$probe"/missing/*.log >/dev/null; then
    echo "FAIL sanitizer_reports found a report in a clean log"
    exit 1
fi
echo "ok   sanitizer_reports: finds a report beside a missing log, none in a clean one"
