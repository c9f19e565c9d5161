#!/usr/bin/env bash
# The start command without a display: one line that says so and how to get
# one, status 1, before it installs or builds anything.
#
#   no-display-test.sh SCRIPTS_FOLDER
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/shell-helpers.sh"
# A copy of the scripts in a tree of their own, so that a build it began
# would show as a build folder there.
mkdir -p "$scratch/tree"
cp -r "$1" "$scratch/tree/scripts"

# name | the display variables set (empty ones count as unset)
while IFS='|' read -r name variables; do
    status=0
    # shellcheck disable=SC2086
    env -i PATH="$PATH" HOME="$scratch" $variables bash "$scratch/tree/scripts/start.sh" > "$scratch/out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "$name: status $status, not 1: $(cat "$scratch/out")"
    [ "$(wc -l < "$scratch/out")" -eq 1 ] || fail "$name: not one line: $(cat "$scratch/out")"
    grep -q 'No display' "$scratch/out" && grep -q 'xvfb-run' "$scratch/out" ||
        fail "$name: the line says neither that there is no display nor how to get one: $(cat "$scratch/out")"
    [ ! -e "$scratch/tree/build" ] || fail "$name: it began a build"
    echo "$name: $(cat "$scratch/out")"
done <<'CASES'
no display variable|
all of them empty|DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=
CASES
