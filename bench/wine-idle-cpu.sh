#!/usr/bin/env bash
# The CPU that qumo-upload.exe spends under Wine while N ports wait for
# devices that never answer (the simulated bootloader with --drop 1, behind
# COM ports mapped to its pseudo-terminals), asleep as it runs by default and
# polling every 1 ms (--poll-ms 1); wineserver's CPU beside it, since Wine
# does part of every wait and every poll there.
#
#   bench/wine-idle-cpu.sh BUILD_DIR [PORTS] [SECONDS]   (default: 1 port, 10 s)
#
# BUILD_DIR is a build where `ctest -L winrelease -R unpack` has run: its
# unpacked zip and its simulated bootloader are used. The ports are COM40 and
# up, in that build's Wine prefix.
set -euo pipefail
build=$(realpath "$1")
ports=${2:-1}
seconds=${3:-10}
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/shell-helpers.sh"

export WINEPREFIX=$build/tests/winrelease/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
programs=$(echo "$build"/tests/winrelease/unpacked/qumo-uploader-*-windows-x64)
[ -x "$programs/qumo-upload.exe" ] || fail "no unpacked zip in $build (run ctest -L winrelease -R unpack)"
bash "$(dirname "${BASH_SOURCE[0]}")/../tests/windows/wine-session.sh" start "$WINEPREFIX" > /dev/null
cleanups+=("bash '$(dirname "${BASH_SOURCE[0]}")/../tests/windows/wine-session.sh' stop '$WINEPREFIX' > /dev/null")

# The prefix's own wineserver: it works in a folder named for the prefix.
server_folder=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
server=
for pid in $(pgrep -x wineserver64 || pgrep -x wineserver); do
    [[ $(readlink "/proc/$pid/cwd") == */"$server_folder" ]] && server=$pid
done
[ -n "$server" ] || fail "no wineserver runs for $WINEPREFIX"

arguments=()
for ((index = 0; index < ports; index++)); do
    port=$((40 + index))
    XDG_CONFIG_HOME=$scratch/config$port "$build/tools/qumo-bootloader" --port "$port" --image "$scratch/image$port.bin" \
        --version 1.00 --drop 1 > "$scratch/device$port.log" 2>&1 &
    cleanups+=("kill $! 2>/dev/null; rm -f '$WINEPREFIX/dosdevices/com$port'")
    wait_for_line "$scratch/device$port.log" '^COM[0-9]+ is ' || fail "qumo-bootloader took no COM number"
    ln -sfn "$(sed -En 's/^COM[0-9]+ is ([^ ]+).*/\1/p' "$scratch/device$port.log")" "$WINEPREFIX/dosdevices/com$port"
    arguments+=(-p "COM$port")
done
{ hex_record 0100 00 000102030405060708090A0B0C0D0E0F; hex_record 0000 01 ""; echo 2.00; } > "$scratch/firmware.hex"

ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}
share() {
    awk -v ticks="$1" -v seconds="$seconds" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f %%", 100 * ticks / (seconds * hz) }'
}

echo "Wine $(wine --version), $ports port(s), $seconds s from 3 s after the start"
for mode in asleep --poll-ms; do
    options=()
    [ "$mode" = --poll-ms ] && options=(--poll-ms 1)
    wine "$programs/qumo-upload.exe" "${arguments[@]}" -y --json --retries 100000 "${options[@]}" \
        "$(winepath -w "$scratch/firmware.hex")" > "$scratch/run.log" 2>&1 &
    pid=$!
    sleep 3
    kill -0 "$pid" 2> /dev/null || { cat "$scratch/run.log"; fail "qumo-upload.exe ended early"; }
    program_before=$(ticks "$pid") server_before=$(ticks "$server")
    sleep "$seconds"
    program_used=$(($(ticks "$pid") - program_before)) server_used=$(($(ticks "$server") - server_before))
    kill -INT "$pid"
    wait "$pid" || true
    label=asleep
    [ "$mode" = --poll-ms ] && label="--poll-ms 1"
    echo "$label: qumo-upload.exe $(share "$program_used") of a core, wineserver $(share "$server_used")"
done
