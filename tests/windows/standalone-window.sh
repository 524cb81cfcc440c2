#!/usr/bin/env bash
# Starts Quillotone's Windows program under Wine on the display given by the caller (the Windows
# test run's virtual display), captures the screen to a PNG, checks that the window shows
# Quillotone's own editor (its background colour over most of an editor's area, and its panels),
# then closes the window as a user would (close_main_window.exe).
# Usage: standalone-window.sh <Quillotone.exe> <close_main_window.exe> <picture.png>
set -euo pipefail

program=$1
closer=$2
picture=$3
settleSeconds=8

log=$(mktemp)
trap 'rm -f "$log"' EXIT
mkdir -p "$(dirname "$picture")"

wine "$program" >"$log" 2>&1 &
app=$!
fail() { echo "$1"; cat "$log"; kill -KILL "$app" 2>/dev/null || true; exit 1; }
sleep "$settleSeconds"
kill -0 "$app" 2>/dev/null || fail "the program exited during start-up"

/usr/bin/import -window root "$picture" || fail "no screen capture"
wine "$closer" Quillotone || fail "no visible window \"Quillotone\" to close"
wait "$app" || true

count() { /usr/bin/convert "$picture" -format %c histogram:info:- | awk -v c="$1" 'toupper($0) ~ c { sum += $1 } END { print sum + 0 }'; }
background=$(count '#180D17')
plum=$(count '#241A23')
echo "background pixels: $background, panel pixels: $plum (captured to $picture)"
# The editor is 460 x 840 at the default scale: its background alone covers well over 150000 pixels.
[ "$background" -gt 150000 ] || fail "no Quillotone editor on screen"
[ "$plum" -gt 20000 ] || fail "no panels of Quillotone's editor on screen"
echo "the window shows Quillotone's editor"
