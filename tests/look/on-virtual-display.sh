#!/usr/bin/env bash
# Runs a command on a virtual display of its own (xvfb-run), for tests that need a showing window.
# xvfb-run -a takes the first free display number from its starting point; tests started at the
# same moment would all pick the same one and all but one fail to start their server, so each run
# starts its search at a number of its own.
# Usage: on-virtual-display.sh <command> [<arguments>...]
set -euo pipefail

first=$((100 + $$ % 800))
exec xvfb-run -a -n "$first" -s "-screen 0 1280x1024x24" "$@"
