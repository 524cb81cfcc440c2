#!/usr/bin/env bash
# The cost of Quillotone's editor at rest: the standalone program on a virtual display with no
# audio device, its editor ticking at 30 Hz with nothing to show; the processor time (user and
# system) the whole program takes over a stretch of seconds, from /proc/<pid>/stat, as a share of
# one core.
# Usage: editor-idle-cpu.sh <program> [seconds]
set -euo pipefail

program=$1
seconds=${2:-20}
settleSeconds=8

home=$(mktemp -d)
export QUILLOTONE_RECORD_PREFIX="idle$$-"
trap 'rm -rf "$home"; rm -f /dev/shm/"$QUILLOTONE_RECORD_PREFIX"*' EXIT

HOME=$home xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$1" >/dev/null 2>&1 &
    app=$!
    sleep "$3"
    ticks() { read -r -a stat < /proc/$app/stat; echo $(( stat[13] + stat[14] )); }
    before=$(ticks)
    sleep "$2"
    after=$(ticks)
    kill -INT "$app"
    wait "$app" || true
    hz=$(getconf CLK_TCK)
    awk -v t=$((after - before)) -v hz="$hz" -v s="$2" \
        "BEGIN { printf \"idle editor: %.2f s of processor time in %d s, %.2f %% of one core\\n\", t / hz, s, 100 * t / hz / s }"
' idle "$program" "$seconds" "$settleSeconds"
