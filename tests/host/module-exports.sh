#!/usr/bin/env bash
# Checks that a built plug-in module exports exactly its VST3 entry points and nothing else, so a
# host that loads several JUCE plug-ins never binds one module's calls to another's copy.
# Usage: module-exports.sh <elf|pe> <module> <entry point>...
#   elf: a Linux shared object, read with nm -D --defined-only;
#   pe:  a Windows DLL, read from the export table that x86_64-w64-mingw32-objdump -p prints.
set -euo pipefail

format=$1
module=$2
shift 2
expected=$(printf '%s\n' "$@" | sort)

case "$format" in
elf)
    # Dynamic symbols the module defines itself; undefined ones are what it imports.
    exported=$(nm -D --defined-only "$module" | awk '{ print $NF }' | sort)
    ;;
pe)
    # The name table of the export directory: "[ordinal] name" lines after its heading.
    exported=$(x86_64-w64-mingw32-objdump -p "$module" |
        awk '/^\[Ordinal\/Name Pointer\] Table/ { inTable = 1; next }
             inTable && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF; next }
             inTable { inTable = 0 }' | sort)
    ;;
*)
    echo "unknown module format: $format" >&2
    exit 2
    ;;
esac

if [ "$exported" != "$expected" ]; then
    echo "$module exports $(printf '%s\n' "$exported" | grep -c . || true) symbols; expected only:"
    printf '  %s\n' "$@"
    echo "unexpected exports (first 20):"
    comm -23 <(printf '%s\n' "$exported") <(printf '%s\n' "$expected") | head -n 20 | sed 's/^/  /'
    echo "missing entry points:"
    comm -13 <(printf '%s\n' "$exported") <(printf '%s\n' "$expected") | sed 's/^/  /'
    exit 1
fi
echo "$module exports only: $*"
