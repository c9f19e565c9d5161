#!/usr/bin/env bash
# Builds the program and starts it. With an adapter attached that no COM
# number reaches, it prints the command that maps one to it. With no serial
# device attached, it also starts the simulated bootloader on a free COM
# number and makes a sample firmware file, so that a whole upload can be
# tried at once.
set -euo pipefail
QUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QUMO_ROOT/scripts/prerequisites.sh"
source "$QUMO_ROOT/scripts/adapters.sh"

# Without a screen the window could not come up; say so before any build.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "No display to show the window on: run this in a desktop session, or under xvfb-run (package xvfb)." >&2
    exit 1
fi
ensure_packages
configure "$QUMO_ROOT/build" -DQUMO_BUILD_TESTS=OFF
# Only what this command starts; the tests and benchmarks wait for the test command.
cmake --build "$QUMO_ROOT/build" --target Qumo-uploader qumo-bootloader qumo-sample-firmware
program="$QUMO_ROOT/build/app/Qumo-uploader"

ports_folder="${XDG_CONFIG_HOME:-$HOME/.config}/qumo-uploader/ports"
adapters=()
for device in /dev/ttyUSB* /dev/ttyACM*; do
    [ -c "$device" ] && adapters+=("$device")
done
device_attached() {
    local device
    for device in "${adapters[@]}" "$ports_folder"/com*; do
        [ -c "$device" ] && return 0
    done
    return 1
}

if [ ${#adapters[@]} -gt 0 ]; then
    commands=$(map_commands "$ports_folder" /dev/serial/by-id "${adapters[@]}")
    if [ -n "$commands" ]; then
        echo "No COM number reaches the attached adapter yet. Map one to it once with"
        echo "(qumo-upload comes with the package; README.md tells how to make the link by hand):"
        echo "$commands" | sed 's/^/  /'
    fi
fi
if device_attached; then
    exec "$program"
fi

sample="$QUMO_ROOT/build/sample"
mkdir -p "$sample"
"$QUMO_ROOT/build/tools/qumo-sample-firmware" --bytes 4096 --version 1.23 "$sample/sample-firmware.hex"
"$QUMO_ROOT/build/tools/qumo-bootloader" --port 0 --version 1.00 --image "$sample/received-image.bin" \
    > "$sample/bootloader.log" 2>&1 &
bootloader=$!
trap 'kill "$bootloader" 2>/dev/null; wait "$bootloader" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    grep -q '^COM' "$sample/bootloader.log" && break
    sleep 0.1
done
com=$(sed -n 's/^COM\([0-9]*\) is.*/\1/p' "$sample/bootloader.log")
if [ -z "$com" ]; then
    cat "$sample/bootloader.log"
    exit 1
fi
cat <<TEXT
No serial device is attached, so a simulated bootloader plays one on COM$com
(its log: $sample/bootloader.log). To try an upload:
  1. click "..." and choose $sample/sample-firmware.hex
  2. set the port box to $com and click "Connect"
  3. click "Upload" and confirm
The bootloader writes the records it received to $sample/received-image.bin.
It stops when the program closes.
TEXT
"$program"
