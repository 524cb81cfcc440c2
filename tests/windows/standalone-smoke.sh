#!/usr/bin/env bash
# Starts a Windows standalone program under Wine on the display given by the caller (the Windows
# test run's virtual display), lets it run for a few seconds, asks it to quit the way a user
# closing its window does (taskkill without /F posts WM_CLOSE) and expects a clean exit.
# Usage: standalone-smoke.sh <program.exe>
set -euo pipefail

program=$1
name=$(basename "$program")
runSeconds=5
quitSeconds=30

# Wine turns this process into the Windows program itself, so its pid is the program's.
wine "$program" &
app=$!
sleep "$runSeconds"

if ! kill -0 "$app" 2>/dev/null; then
    wait "$app" && status=0 || status=$?
    echo "the program exited during start-up (status $status)"
    exit 1
fi

wine taskkill /IM "$name" >/dev/null 2>&1 || true
for _ in $(seq "$quitSeconds"); do
    kill -0 "$app" 2>/dev/null || break
    sleep 1
done
if kill -0 "$app" 2>/dev/null; then
    echo "the program did not quit within $quitSeconds s"
    kill -KILL "$app"
    exit 1
fi

wait "$app" && status=0 || status=$?
echo "exit status $status"
exit "$status"
