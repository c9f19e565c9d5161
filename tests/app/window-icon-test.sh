#!/usr/bin/env bash
# The window on an X server, as a task bar sees it (run under xvfb-run): it
# carries the application's icon in every size that its desktop entry's
# theme holds up to 128 px (_NET_WM_ICON), and its class is the one the
# desktop entry names (StartupWMClass). Closed with its Close button.
#
#   window-icon-test.sh PROGRAM DESKTOP_ENTRY XPROP_OUTPUT
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/shell-helpers.sh"
program=$1 desktop_entry=$2 output=$3

QT_QPA_PLATFORM=xcb "$program" > "$scratch/window.log" 2>&1 &
window_pid=$!
cleanups+=("kill $window_pid 2>/dev/null")
window=$(uploader_window 30) || { cat "$scratch/window.log"; fail "the window did not come up"; }
mkdir -p "$(dirname "$output")"
xprop -id "$window" WM_CLASS _NET_WM_ICON > "$output"

sizes=$(sed -En 's/^.*Icon \(([0-9]+) x ([0-9]+)\):$/\1x\2/p' "$output" | sort -n | tr '\n' ' ')
[ "$sizes" = "16x16 22x22 24x24 32x32 48x48 64x64 128x128 " ] ||
    fail "_NET_WM_ICON holds the sizes '$sizes' (xprop: $(head -c 300 "$output"))"
class=$(sed -n 's/^StartupWMClass=//p' "$desktop_entry")
grep -q "^WM_CLASS(STRING) = .*\"$class\"\$" "$output" ||
    fail "the window's class is not $class, which the desktop entry names: $(grep WM_CLASS "$output")"
echo "the window carries the icon in $sizes; its class is $class"

click_close_button "$window"
wait_for_end "$window_pid" 30 || fail "the window did not close on its Close button"
wait "$window_pid"
