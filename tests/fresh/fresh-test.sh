#!/usr/bin/env bash
# The README's commands as a new user meets them, each in a clean Debian 12.
#
#   fresh-test.sh start   a fresh clone runs the start command as a person:
#                         the install line it prints, run as root; then the
#                         window, the simulated bootloader, and closing it
#   fresh-test.sh deb     the package that the test command built, installed
#                         with apt, used, and purged
#
# Set by CTest: QUMO_SOURCE (the git tree cloned), QUMO_PACKAGE_DIR,
# QUMO_FRAME_PROBE, QUMO_WINDOW_GRAB, QUMO_LOGS (where both systems' logs are
# kept). Needs root; skipped otherwise.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/shell-helpers.sh"
source "$here/fresh-system.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "a clean system is made as root"
    exit 77
fi
root=$scratch/root
cleanups+=("rm -rf --one-file-system '$root'")
mkdir -p "$QUMO_LOGS"

# A person's account, as the installer makes it; a clean system has no useradd.
add_person() {
    echo 'person:x:1000:1000:A person:/home/person:/bin/bash' >> "$root/etc/passwd"
    echo 'person:x:1000:' >> "$root/etc/group"
    echo 'person:*:19000:0:99999:7:::' >> "$root/etc/shadow"
    mkdir -p "$root/home/person"
}

# Runs COMMAND as the person, in the clone, with a display.
as_person() {
    in_fresh "$root" setpriv --reuid=1000 --regid=1000 --init-groups \
        env -i HOME=/home/person USER=person LOGNAME=person PATH=/usr/local/bin:/usr/bin:/bin \
        DISPLAY="$display" LANG=C.UTF-8 ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
        bash -c 'cd ~/qumo-uploader && "$@"' person "$@"
}

start_display() {
    local number_file=$scratch/display
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$number_file" > "$scratch/xvfb.log" 2>&1 &
    cleanups+=("kill $! 2>/dev/null")
    wait_for_line "$number_file" '^[0-9]+$' || { cat "$scratch/xvfb.log"; fail "Xvfb did not start"; }
    display=:$(cat "$number_file")
}

check_start() {
    local log=$QUMO_LOGS/fresh-start.log clone=$root/home/person/qumo-uploader line com device window status
    : > "$log"
    start_display
    fresh_system "$root" start
    fresh_apt_update "$root" "$scratch/update.log"
    add_person
    git clone -q "$QUMO_SOURCE" "$clone"
    chown -R 1000:1000 "$root/home/person"

    # A person first: the command names the packages and stops.
    status=0
    as_person bash scripts/start.sh >> "$log" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "the start command as a person without the packages ended with $status (log: $log)"
    line=$(sed -n 's/^  sudo //p' "$log")
    [[ $line == "apt-get install -y "* ]] || fail "the start command printed no install line (log: $log)"
    echo "# as root: $line" >> "$log"
    in_fresh "$root" env DEBIAN_FRONTEND=noninteractive bash -c "$line" >> "$log" 2>&1 ||
        fail "the printed install line failed (log: $log)"

    # Then again as the person: it builds and starts the window.
    echo "# as the person again" >> "$log"
    as_person bash scripts/start.sh >> "$log" 2>&1 &
    local command=$!
    cleanups+=("kill $command 2>/dev/null")
    # The build takes minutes on a small machine.
    until grep -Eq 'a simulated bootloader plays one on COM[0-9]+' "$log"; do
        if ! kill -0 "$command" 2>/dev/null; then
            status=0
            wait "$command" || status=$?
            tail -n 20 "$log"
            fail "the start command ended with status $status before it started the window (log: $log)"
        fi
        sleep 0.5
    done
    com=$(sed -En 's/.*a simulated bootloader plays one on COM([0-9]+).*/\1/p' "$log")
    device=$(readlink "$clone/../.config/qumo-uploader/ports/com$com") ||
        fail "COM$com has no link in the person's ports folder"
    local expected=$'V1.00\x10OK\r'
    [ "$(device_reply "$device" ${#expected})" = "$(printf '%s' "$expected" | hex_bytes)" ] ||
        fail "the simulated bootloader on COM$com ($device) gave no version reply"
    echo "the simulated bootloader answers V on COM$com ($device)"

    window=$(DISPLAY=$display uploader_window 60) || fail "no window of the program came up (log: $log)"
    DISPLAY=$display "$QUMO_WINDOW_GRAB" "$window" "$QUMO_LOGS/fresh-start-window.png" > "$scratch/grab" ||
        fail "no picture of the window"
    [ "$(cat "$scratch/grab")" = 403x340 ] || fail "the window's picture is $(cat "$scratch/grab"), not 403x340"
    echo "the window came up and was drawn ($QUMO_LOGS/fresh-start-window.png)"

    DISPLAY=$display click_close_button "$window"
    wait_for_end "$command" 60 || fail "the start command was still running 60 s after the window closed"
    status=0
    wait "$command" || status=$?
    [ "$status" -eq 0 ] || fail "the start command ended with $status when the window closed (log: $log)"
}

# The package tests' own steps, run inside: apt installs the package with
# what it depends on, its programs run, man opens its pages (the system has
# man-db, as Debian installs it), and apt purges it.
check_deb() {
    local log=$QUMO_LOGS/fresh-deb.log tests=$root/root/qumo-test
    : > "$log"
    fresh_system "$root" deb
    fresh_apt_update "$root" "$scratch/update.log"
    in_fresh "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q man-db >> "$log" 2>&1 ||
        fail "man-db did not install (log: $log)"
    mkdir -p "$tests/package" "$tests/support" "$tests/deb"
    cp "$here/../package/package-test.sh" "$tests/package/"
    cp "$here/../support/shell-helpers.sh" "$tests/support/"
    cp "$QUMO_FRAME_PROBE" "$tests/frame-probe.so"
    cp "$QUMO_PACKAGE_DIR"/qumo-uploader_*.deb "$tests/deb/"
    in_fresh "$root" env QUMO_PACKAGE_DIR=/root/qumo-test/deb QUMO_FRAME_PROBE=/root/qumo-test/frame-probe.so \
        bash /root/qumo-test/package/package-test.sh installed >> "$log" 2>&1 ||
        { tail -n 20 "$log"; fail "the package did not install, run or purge in a clean system (log: $log)"; }
    grep -v '^\(Get\|Selecting\|Preparing\|Unpacking\|Setting up\|Processing\|Reading\)' "$log" | tail -n 8
}

case ${1:-} in
start) check_start ;;
deb) check_deb ;;
*) fail "usage: $0 start|deb" ;;
esac
