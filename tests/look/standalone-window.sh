#!/usr/bin/env bash
# Starts a standalone program, captures the screen it shows its window on to a PNG file and checks
# that the capture holds the product's panel: the pixels in the editor background colour must span
# exactly the panel's size (the background fills the whole panel and nothing else uses it).
# Usage: standalone-window.sh linux <program> <picture.png> <width> <height>
#            (on a virtual display of its own, started here)
#        standalone-window.sh wine <program.exe> <picture.png> <width> <height>
#            (under Wine, on the display the caller provides)
set -euo pipefail

mode=$1
program=$2
picture=$3
width=$4
height=$5
background='#180D17'
waitSeconds=30

if [ "$mode" = linux ] && [ -z "${STANDALONE_WINDOW_ON_DISPLAY:-}" ]; then
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    HOME=$home STANDALONE_WINDOW_ON_DISPLAY=1 "$(dirname "$0")/on-virtual-display.sh" "$0" "$@"
    exit $?
fi

# Debian's ImageMagick 6 under its versioned name, so no other program called convert can stand in.
convert=$(command -v convert-im6.q16 || command -v convert)
log=$(mktemp)
work=$(mktemp -d)
# Private record names, so the program never meets a user's running instances.
export QUILLOTONE_RECORD_PREFIX="window$$-"
cleanup() {
    [ -n "${app:-}" ] && kill -KILL "$app" 2>/dev/null
    rm -rf "$log" "$work" /dev/shm/"$QUILLOTONE_RECORD_PREFIX"*
}
trap cleanup EXIT

if [ "$mode" = wine ]; then
    wine "$program" >"$log" 2>&1 &
else
    "$program" >"$log" 2>&1 &
fi
app=$!

# The size of the bounding box of all background-coloured pixels in a capture.
panel_size() {
    "$convert" "$1" -fill black +opaque "$background" -fill white -opaque "$background" -trim \
        -format '%wx%h' info: 2>/dev/null || true
}

mkdir -p "$(dirname "$picture")"
found=
for _ in $(seq $((waitSeconds * 2))); do
    sleep 0.5
    kill -0 "$app" 2>/dev/null || { cat "$log"; echo "the program exited before showing its panel"; exit 1; }
    import -window root "$work/screen.png" 2>/dev/null || continue
    size=$(panel_size "$work/screen.png")
    if [ "$size" = "${width}x${height}" ]; then
        found=1
        break
    fi
done
# Let the panel's first repaints settle, then keep the picture the check is made on.
sleep 1
import -window root "$picture"
size=$(panel_size "$picture")
if [ -z "$found" ] || [ "$size" != "${width}x${height}" ]; then
    cat "$log"
    echo "the panel's background spans ${size:-nothing}, expected ${width}x${height} (see $picture)"
    exit 1
fi
echo "the panel shows at ${size} in $picture"
