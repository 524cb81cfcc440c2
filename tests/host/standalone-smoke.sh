#!/usr/bin/env bash
# Starts a standalone program on a virtual display with no audio device, lets it run for a few
# seconds, asks it to quit (SIGINT, as a keyboard break) and expects a clean exit.
# Usage: standalone-smoke.sh <program>
set -euo pipefail

program=$1
runSeconds=4
quitSeconds=20

home=$(mktemp -d)
# Private record names, so the program never meets a user's running instances; POSIX objects
# outlive their processes, hence the clean-up.
export QUILLOTONE_RECORD_PREFIX="smoke$$-"
trap 'rm -rf "$home"; rm -f /dev/shm/"$QUILLOTONE_RECORD_PREFIX"*' EXIT

# The program's settings file goes into the throw-away home, never the user's.
HOME=$home xvfb-run -a -s "-screen 0 1280x1024x24" "$program" &
runner=$!
sleep "$runSeconds"

app=$(pgrep -P "$runner" -f "$(basename "$program")" || true)
if [ -z "$app" ]; then
    # xvfb-run starts the program as its child; when it is gone already, it did not survive start-up.
    wait "$runner" && status=0 || status=$?
    echo "the program exited during start-up (status $status)"
    exit 1
fi

kill -INT "$app"
for _ in $(seq "$quitSeconds"); do
    kill -0 "$app" 2>/dev/null || break
    sleep 1
done
if kill -0 "$app" 2>/dev/null; then
    echo "the program did not quit within $quitSeconds s"
    kill -KILL "$app"
    exit 1
fi

wait "$runner" && status=0 || status=$?
echo "exit status $status"
exit "$status"
