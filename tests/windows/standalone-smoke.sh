#!/usr/bin/env bash
# Starts a Windows standalone program under Wine on the display given by the caller (the Windows
# test run's virtual display), lets it run for a few seconds, closes its main window as a user
# would (close_main_window.exe) and expects a clean exit.
# Usage: standalone-smoke.sh <program.exe> <window title> <close_main_window.exe>
set -euo pipefail

program=$1
title=$2
closer=$3
runSeconds=4
quitSeconds=30

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Wine turns this process into the Windows program itself, so its pid is the program's. Its own
# output (Wine's and ALSA's complaints about the missing sound card) is shown only on failure.
wine "$program" >"$log" 2>&1 &
app=$!
fail() { echo "$1"; cat "$log"; exit 1; }
sleep "$runSeconds"

if ! kill -0 "$app" 2>/dev/null; then
    wait "$app" && status=0 || status=$?
    fail "the program exited during start-up (status $status)"
fi

wine "$closer" "$title" || fail "no visible window \"$title\" to close"
for _ in $(seq $((quitSeconds * 10))); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
    kill -KILL "$app"
    fail "the program did not quit within $quitSeconds s"
fi

wait "$app" && status=0 || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
echo "started, ran ${runSeconds} s and quit cleanly"
