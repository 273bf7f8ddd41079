#!/bin/sh
# Soak: the line faults of the fault tests (silence, slow characters, corrupted frames, a wrong
# frame length, garbage, a hang-up, and a silence past the 10 s reconnection limit) one after
# another for MINUTES minutes, met by the front end with its graph, totalizer and flow log open
# on the simulated instrument. Reports resident memory at start and end, reconnections, log rows
# and any gap; exits non-zero when the front end froze, lost a row, did not come back or its
# resident memory grew by more than 1 MB after the first round of faults.
#
# Usage: scripts/soak.sh MINUTES        (build directory: $K740_SOAK_BUILD_DIR, else build-soak)
#        scripts/soak.sh --hour         the one-hour run whose figures the README gives
#
# The front end runs inside the soak program rather than as a separate k740 process: the log's
# Save-As dialog is answered there, and the GUI thread's stalls and the rows written while
# reconnecting can only be measured from inside.
set -eu

usage() {
    echo "usage: $0 MINUTES | --hour" >&2
    exit 2
}

[ $# -eq 1 ] || usage
minutes=$1
[ "$minutes" = --hour ] && minutes=60
case $minutes in
    '' | *[!0-9.]* | *.*.* | .) usage ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build=${K740_SOAK_BUILD_DIR:-$root/build-soak}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
ninja -C "$build" -j2 faults_soak >/dev/null

export K740_SOAK_MINUTES="$minutes"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
status=0
"$build/tests/faults/faults_soak" >"$build/soak.log" 2>&1 || status=$?
grep '^soak:' "$build/soak.log" || true
if [ "$status" -ne 0 ]; then
    grep -E 'Failure|Expected|Which is|actual' "$build/soak.log" || true
    echo "soak FAILED (full output: $build/soak.log)"
else
    echo "soak passed (full output: $build/soak.log)"
fi
exit "$status"
