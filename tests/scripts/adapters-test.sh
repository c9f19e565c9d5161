#!/usr/bin/env bash
# The start command's advice for adapters that no COM number reaches: which
# adapters get a command, under which name, and with which number.
#
#   adapters-test.sh SCRIPTS_FOLDER
set -euo pipefail
source "$1/adapters.sh"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

# name | links in the ports folder (comN=target, comma-separated) | adapters | expected lines (;-separated)
# DEV, BYID and PORTS stand for the fixture's folders.
cases=$(cat <<'CASES'
a by-id name is preferred|                                  |ttyUSB0        |qumo-upload --map 1 BYID/usb-FTDI_FT232R_A1-if00-port0
no by-id name: the device's own|                           |ttyACM0        |qumo-upload --map 1 DEV/ttyACM0
mapped through its by-id name|com2=BYID/usb-FTDI_FT232R_A1-if00-port0|ttyUSB0|
mapped directly|com1=DEV/ttyACM0                               |ttyACM0        |
lowest free number; a dangling link is taken|com1=DEV/ttyUSB1,com2=DEV/gone|ttyACM0|qumo-upload --map 3 DEV/ttyACM0
two adapters take successive numbers|com2=DEV/ttyUSB1          |ttyUSB0 ttyACM0|qumo-upload --map 1 BYID/usb-FTDI_FT232R_A1-if00-port0;qumo-upload --map 3 DEV/ttyACM0
COM1 to COM9 taken|com1=DEV/gone,com2=DEV/gone,com3=DEV/gone,com4=DEV/gone,com5=DEV/gone,com6=DEV/gone,com7=DEV/gone,com8=DEV/gone,com9=DEV/gone|ttyACM0|# DEV/ttyACM0: no number from 1 to 9 is free in PORTS
CASES
)

failures=0
passed=0
while IFS='|' read -r name links adapters expected; do
    fixture=$root/$((passed + failures))
    dev=$fixture/dev by_id=$fixture/dev/serial/by-id ports=$fixture/ports
    mkdir -p "$by_id" "$ports"
    touch "$dev/ttyUSB0" "$dev/ttyUSB1" "$dev/ttyACM0"
    # As udev makes them: relative links.
    ln -s ../../ttyUSB0 "$by_id/usb-FTDI_FT232R_A1-if00-port0"
    ln -s ../../ttyUSB1 "$by_id/usb-1a86_USB_Serial-if00-port0"
    expand() { sed -e "s#DEV#$dev#g" -e "s#BYID#$by_id#g" -e "s#PORTS#$ports#g" <<<"$1"; }
    IFS=',' read -ra pairs <<<"$(tr -d ' ' <<<"$links")"
    for pair in "${pairs[@]}"; do
        ln -s "$(expand "${pair#*=}")" "$ports/${pair%%=*}"
    done
    read -ra names <<<"$adapters"
    got=$(map_commands "$ports" "$by_id" "${names[@]/#/$dev/}")
    want=$(expand "$(tr ';' '\n' <<<"$expected")")
    if [ "$got" = "$want" ]; then
        passed=$((passed + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$name" "$want" "$got"
    fi
done <<<"$cases"
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
