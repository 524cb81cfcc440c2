#!/usr/bin/env bash
# Starts Quillotone's standalone program on a virtual display with no audio device, captures the
# screen to a PNG and checks that the window shows Quillotone's own editor: its background colour
# over most of an editor's area and its accents, none of which the framework's generic editor has.
# Usage: standalone-window.sh <program> <picture.png>
set -euo pipefail

program=$1
picture=$2
settleSeconds=5

home=$(mktemp -d)
export QUILLOTONE_RECORD_PREFIX="window$$-"
trap 'rm -rf "$home"; rm -f /dev/shm/"$QUILLOTONE_RECORD_PREFIX"*' EXIT
mkdir -p "$(dirname "$picture")"

# Runs on the virtual display: start, wait, capture, quit.
HOME=$home xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$1" >/dev/null 2>&1 &
    app=$!
    sleep "$3"
    kill -0 "$app" || { echo "the program exited during start-up"; exit 1; }
    /usr/bin/import -window root "$2"
    kill -INT "$app"
    wait "$app"' window "$program" "$picture" "$settleSeconds"

# Pixels of one colour in the capture.
count() { /usr/bin/convert "$picture" -format %c histogram:info:- | awk -v c="$1" 'toupper($0) ~ c { sum += $1 } END { print sum + 0 }'; }

background=$(count '#180D17')
plum=$(count '#241A23')
echo "background pixels: $background, panel pixels: $plum (captured to $picture)"
# The editor is 460 x 840 at the default scale: its background alone covers well over 150000 pixels.
[ "$background" -gt 150000 ] || { echo "no Quillotone editor on screen"; exit 1; }
[ "$plum" -gt 20000 ] || { echo "no panels of Quillotone's editor on screen"; exit 1; }
echo "the window shows Quillotone's editor"
