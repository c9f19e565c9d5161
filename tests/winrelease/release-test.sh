#!/usr/bin/env bash
# The Windows release as a user gets it: the zip unpacked into an empty
# folder, and its programs run from there under Wine, with COM ports that
# lead to pseudo-terminals played by the Linux simulated bootloader.
#
#   release-test.sh unpack|start|resources|upload|window|scaled
#
# Set by CTest: QUMO_RELEASE (the folder of scripts/build-windows.sh),
# QUMO_UNPACKED, QUMO_VERSION, QUMO_SESSION (wine-session.sh),
# QUMO_BOOTLOADER, QUMO_RESOURCE_PROBE, QUMO_WINDOW_GRAB, QUMO_SCREENSHOT,
# QUMO_CAPTION_INK_CHECK, QUMO_WINDOW_ICON_CHECK, QUMO_ICON (the .ico),
# WINEPREFIX, and for the window QUMO_WINDOW_PREFIX.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/shell-helpers.sh"

name=qumo-uploader-$QUMO_VERSION-windows-x64
programs=$QUMO_UNPACKED/$name
# No Mono or Gecko, as in the Wine session.
export WINEDLLOVERRIDES="mscoree,mshtml="

check_unpack() {
    local zip=$QUMO_RELEASE/$name.zip source=$QUMO_RELEASE/$name-qt-source.zip path listing
    [ -f "$zip" ] || fail "scripts/build-windows.sh made no $zip"
    rm -rf "$QUMO_UNPACKED"
    mkdir -p "$QUMO_UNPACKED"
    (cd "$QUMO_UNPACKED" && cmake -E tar xf "$zip") || fail "$zip does not unpack"
    [ "$(ls -A "$QUMO_UNPACKED")" = "$name" ] || fail "the zip does not unpack into the one folder $name: $(ls -A "$QUMO_UNPACKED")"
    # The programs, what they load, and the texts that the licences ask for.
    while read -r path; do
        [ -f "$programs/$path" ] || fail "the zip lacks $path"
    done <<FILES
Qumo-uploader.exe
qumo-upload.exe
qumo-upload-events.schema.json
Qt6Core.dll
Qt6Gui.dll
Qt6Widgets.dll
platforms/qwindows.dll
styles/qwindowsvistastyle.dll
libgcc_s_seh-1.dll
libstdc++-6.dll
libwinpthread-1.dll
README.txt
licenses/Qt/LGPL-3.0-only.txt
licenses/Qt/GPL-3.0-only.txt
licenses/Qt/copyright.txt
licenses/Qt/third-party/freetype/LICENSE.txt
licenses/MinGW-w64/gcc-runtime-copyright.txt
licenses/MinGW-w64/GPL-3.txt
licenses/MinGW-w64/mingw-w64-copyright.txt
FILES
    # Nothing that the programs do not load.
    [ ! -e "$programs/Qt6Test.dll" ] || fail "the zip carries Qt6Test.dll, which no program loads"
    # The README offers Qt's source, which lies beside the zip with the patch
    # and the commands that built the DLLs.
    grep -q "$name-qt-source.zip" "$programs/README.txt" || fail "README.txt does not name $name-qt-source.zip"
    [ -f "$source" ] || fail "no $source beside the zip"
    listing=$(cmake -E tar tf "$source")
    for path in '\.dsc$' '\.orig\.tar\.xz$' '\.debian\.tar\.xz$' '/qtbase-without-wintab\.patch$' '/BUILDING\.txt$' \
        '/MinGW-w64\.toolchain\.cmake$'; do
        grep -Eq "$path" <<<"$listing" || fail "$source holds nothing that matches $path"
    done
    echo "$name.zip unpacks into $name with the programs, their DLLs and the licence texts;"
    echo "$name-qt-source.zip beside it holds Qt's source, patch and build commands"
}

# Closes the window of Qumo-uploader.exe, started as PID with its output in
# LOG, as the close box does (WM_CLOSE), again until it ends, as the window
# may still be coming up on a slow machine; expects status 0.
#
#   close_window PID LOG
close_window() {
    local pid=$1 log=$2 status=0
    for _ in $(seq 60); do
        wine taskkill /im Qumo-uploader.exe > "$scratch/taskkill.log" 2>&1 || true
        for _ in $(seq 20); do
            kill -0 "$pid" 2>/dev/null || break 2
            sleep 0.1
        done
    done
    kill -0 "$pid" 2>/dev/null && { cat "$scratch/taskkill.log" "$log"; fail "Qumo-uploader.exe did not end when closed"; }
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$log"; fail "Qumo-uploader.exe ended with status $status when closed"; }
}

# Starts the window with the platform plugin that it ships with (windows go
# nowhere in this Wine session), sees it stay up, closes it as the close box
# does and expects status 0.
check_start() {
    local pid
    cd "$scratch"
    wine "$programs/Qumo-uploader.exe" > "$scratch/window.log" 2>&1 &
    pid=$!
    cleanups+=("kill $pid 2>/dev/null")
    sleep 5
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/window.log"; fail "Qumo-uploader.exe ended within 5 s of its start"; }
    close_window "$pid" "$scratch/window.log"
    echo "Qumo-uploader.exe started from the unpacked zip, stayed up, and ended with status 0 when closed"
}

check_resources() {
    local program
    for program in Qumo-uploader.exe qumo-upload.exe; do
        wine "$QUMO_RESOURCE_PROBE" "$(winepath -w "$programs/$program")" || fail "the resources of $program"
    done
}

# Plays a device on COM<port> of the Wine prefix with the simulated
# bootloader: its pseudo-terminal is linked as dosdevices/com<port>.
# Its log is $scratch/device<port>.log, its image $scratch/image<port>.bin.
#
#   start_device PORT [BOOTLOADER OPTION...]
start_device() {
    local port=$1 log=$scratch/device$1.log terminal pid
    shift
    XDG_CONFIG_HOME=$scratch/config$port "$QUMO_BOOTLOADER" --port "$port" --image "$scratch/image$port.bin" "$@" \
        > "$log" 2>&1 &
    pid=$!
    cleanups+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
    wait_for_line "$log" '^COM[0-9]+ is ' || { cat "$log"; fail "qumo-bootloader took no COM number"; }
    terminal=$(sed -En 's/^COM[0-9]+ is ([^ ]+).*/\1/p' "$log")
    ln -sfn "$terminal" "$WINEPREFIX/dosdevices/com$port"
    cleanups+=("rm -f '$WINEPREFIX/dosdevices/com$port'")
}

# A firmware file of the window's format with COUNT records of 16 random
# bytes from address 0100, where the first record loads, and beside it, as FILE.bin, the image that a device
# must end up with.
#
#   make_firmware FILE COUNT
make_firmware() {
    local file=$1 count=$2 data index
    head -c $((count * 16)) /dev/urandom > "$file.bin"
    data=$(hex_bytes "$file.bin")
    for ((index = 0; index < count; index++)); do
        hex_record "$(printf '%04X' $((0x100 + index * 16)))" 00 "${data:index * 32:32}"
    done > "$file"
    { hex_record 0000 01 ""; echo 2.00; } >> "$file"
}

# qumo-upload.exe against one device each: its status, a line of its output,
# and whether the device must hold the firmware's image afterwards.
check_upload() {
    local port device arguments status pattern image code firmware=$scratch/firmware.hex
    make_firmware "$firmware" 64
    while IFS='|' read -r port device arguments status pattern image; do
        # shellcheck disable=SC2086 # the table's options are words
        start_device "$port" --version 1.00 $device
        code=0
        # shellcheck disable=SC2086
        wine "$programs/qumo-upload.exe" $arguments "$(winepath -w "$firmware")" > "$scratch/upload$port.log" 2>&1 ||
            code=$?
        tr -d '\r' < "$scratch/upload$port.log" > "$scratch/upload$port.txt"
        [ "$code" -eq "$status" ] || { cat "$scratch/upload$port.txt"; fail "qumo-upload.exe $arguments: status $code, expected $status"; }
        grep -Eq "$pattern" "$scratch/upload$port.txt" ||
            { cat "$scratch/upload$port.txt"; fail "qumo-upload.exe $arguments printed no line matching $pattern"; }
        if [ "$image" = image ]; then
            wait_for_line "$scratch/device$port.log" '^image complete' || { cat "$scratch/device$port.log"; fail "COM$port holds no image"; }
            cmp "$scratch/image$port.bin" "$firmware.bin" || fail "the image on COM$port is not the firmware's data"
        fi
        echo "qumo-upload.exe $arguments: status $code, as expected"
    done <<CASES
3||-p COM3 -y|0|^COM3: done, 65 records|image
4||-p 4 -y --json|0|"event":"summary".*"status":0|image
5|--drop 1|-p COM5 -y --retries 3|1|^qumo-upload: COM5: the device stayed silent
6||-p COM6 -y --poll-ms 1|0|^COM6: done, 65 records|image
CASES
    # Every line of --json holds to the schema that the zip carries.
    python3 "$(dirname "${BASH_SOURCE[0]}")/../upload/validate-json-lines.py" \
        "$programs/qumo-upload-events.schema.json" < "$scratch/upload4.txt" ||
        fail "qumo-upload.exe --json printed a line that its schema refuses"
}

# Waits up to SECONDS for the process PID to end; fails if it still runs.
ends_within() {
    local pid=$1 seconds=$2
    for _ in $(seq $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# The CPU time in clock ticks that process PID has used so far.
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# Ctrl-C ends a run that sleeps on a device that never answers: at once,
# as interrupted. Also says what the sleeping run cost over 2 s.
check_stop() {
    local pid code=0 before ticks firmware=$scratch/firmware.hex
    start_device 8 --version 1.00 --drop 1
    wine "$programs/qumo-upload.exe" -p COM8 -y --json --retries 100000 "$(winepath -w "$firmware")" \
        > "$scratch/stop.log" 2>&1 &
    pid=$!
    cleanups+=("kill $pid 2>/dev/null")
    wait_for_line "$scratch/stop.log" '"event":"start"' || { cat "$scratch/stop.log"; fail "qumo-upload.exe did not start on COM8"; }
    before=$(cpu_ticks "$pid")
    sleep 2
    ticks=$(($(cpu_ticks "$pid") - before))
    kill -INT "$pid"
    ends_within "$pid" 5 || fail "qumo-upload.exe still runs 5 s after Ctrl-C"
    wait "$pid" || code=$?
    tr -d '\r' < "$scratch/stop.log" > "$scratch/stop.txt"
    [ "$code" -eq 130 ] || { cat "$scratch/stop.txt"; fail "qumo-upload.exe ended with status $code after Ctrl-C, expected 130"; }
    grep -q '"kind":"interrupted"' "$scratch/stop.txt" || { cat "$scratch/stop.txt"; fail "no interrupted port after Ctrl-C"; }
    echo "Ctrl-C ended qumo-upload.exe waiting on a silent COM8 with status 130;" \
        "it used $ticks of $((2 * $(getconf CLK_TCK))) clock ticks in 2 s of waiting"
}

# --list-ports names the ports of the registry's device map, where every
# serial driver enters its ports; here one entered by hand.
check_list() {
    local map='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' value='\Device\QumoTestPort'
    wine reg add "$map" /v "$value" /d COM7 /f > /dev/null 2>&1 || fail "cannot enter COM7 in $map"
    cleanups+=("wine reg delete '$map' /v '$value' /f > /dev/null 2>&1")
    wine "$programs/qumo-upload.exe" --list-ports --json > "$scratch/list.log" 2>&1 || { cat "$scratch/list.log"; fail "--list-ports failed"; }
    grep -q '^{"com":\[7\],"device":"COM7","event":"port"}' "$scratch/list.log" ||
        { cat "$scratch/list.log"; fail "--list-ports --json does not list COM7"; }
    echo "qumo-upload.exe --list-ports lists COM7 from the registry's device map"
}

# The X window of the Wine window whose title is TITLE, once it is shown;
# waits up to 60 s.
window_titled() {
    local title=$1 id
    for _ in $(seq 120); do
        id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.5
    done
    return 1
}

# Waits up to 60 s until no window titled TITLE is shown.
window_gone() {
    local title=$1
    for _ in $(seq 120); do
        xdotool search --onlyvisible --name "^$title\$" > /dev/null 2>&1 || return 0
        sleep 0.5
    done
    return 1
}

# Clicks the middle of a control of the main window, by its place in the
# form (app/Main.ui): X Y WIDTH HEIGHT.
click_control() {
    local x=$1 y=$2 width=$3 height=$4
    xdotool mousemove --window "$main" $((x + width / 2)) $((y + height / 2)) click 1
}

# The window under Xvfb with Wine's X11 driver and its windows platform
# plugin, worked with the mouse and keyboard: a file chosen in the file
# dialog, port box 3, Connect, Upload, Yes. The device must hold the file's
# image; the screen, with "Upload complete" on it, is kept.
check_window() {
    local firmware pid status=0
    export WINEPREFIX=$QUMO_WINDOW_PREFIX
    bash "$QUMO_SESSION" start "$WINEPREFIX" x11 || fail "no Wine session with the X11 driver"
    cleanups+=("bash '$QUMO_SESSION' stop '$WINEPREFIX' > /dev/null")
    start_device 3 --version 1.00
    mkdir -p "$WINEPREFIX/drive_c/qumo"
    firmware=$WINEPREFIX/drive_c/qumo/firmware.hex
    make_firmware "$firmware" 64

    cd "$scratch"
    wine "$programs/Qumo-uploader.exe" > "$scratch/window.log" 2>&1 &
    pid=$!
    cleanups+=("kill $pid 2>/dev/null")
    main=$(window_titled "Qumo Firmware Uploader v$QUMO_VERSION") || { cat "$scratch/window.log"; fail "no window"; }

    # Group boxes: "Select hex file" at y 0, "Select comport" at 193, the
    # upload's at 242; the places are inside them.
    click_control 368 16 25 25 # "..."
    window_titled "Select the hex-file to upload" > /dev/null || fail "no file dialog"
    xdotool key Home shift+End
    xdotool type --delay 20 'C:\qumo\firmware.hex'
    xdotool key Return
    window_gone "Select the hex-file to upload" || fail "the file dialog stayed open"
    click_control 56 212 49 22 # the port box
    xdotool key ctrl+a
    xdotool type 3
    click_control 112 209 75 25 # Connect
    click_control 16 252 65 33 # Upload
    window_titled Warning > /dev/null || fail "no question before the upload"
    xdotool key Return # "&Yes" is the default button
    wait_for_line "$scratch/device3.log" '^image complete' 120 || { cat "$scratch/device3.log"; fail "the device holds no image"; }
    cmp "$scratch/image3.bin" "$firmware.bin" || fail "the device's image is not the firmware's data"

    window_titled Information > /dev/null || fail "no message after the upload"
    mkdir -p "$(dirname "$QUMO_SCREENSHOT")"
    "$QUMO_WINDOW_GRAB" 0 "$QUMO_SCREENSHOT" > /dev/null || fail "no screenshot"
    xdotool key Return
    click_control 320 307 75 25 # Close
    ends_within "$pid" 60 || fail "the window was still there 60 s after it was closed"
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$scratch/window.log"; fail "the window ended with status $status"; }
    echo "the window uploaded C:\\qumo\\firmware.hex to COM3 as a person would; screen kept in $QUMO_SCREENSHOT"
}

# The window at the DPIs of common Windows scales (Wine's LogPixels) under
# Xvfb with Wine's X11 driver, grabbed at each and kept: its icons are the
# executable's own images at the DPI's icon sizes, and above 96 dpi its
# captions' ink is as much taller than at 96 as the DPI is larger.
check_scaled() {
    local dpi shot plain pid title="Qumo Firmware Uploader v$QUMO_VERSION" desktop='HKCU\Control Panel\Desktop'
    export WINEPREFIX=$QUMO_WINDOW_PREFIX
    bash "$QUMO_SESSION" start "$WINEPREFIX" x11 || fail "no Wine session with the X11 driver"
    cleanups+=("bash '$QUMO_SESSION' stop '$WINEPREFIX' > /dev/null")
    # The window test shares the prefix at Wine's own 96 dpi.
    cleanups+=("wine reg delete '$desktop' /v LogPixels /f > /dev/null 2>&1")
    cd "$scratch"
    for dpi in 96 120 144 192; do
        wine reg add "$desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f > /dev/null 2>&1 || fail "cannot set LogPixels"
        wine "$programs/Qumo-uploader.exe" > "$scratch/window$dpi.log" 2>&1 &
        pid=$!
        cleanups+=("kill $pid 2>/dev/null")
        main=$(window_titled "$title") || { cat "$scratch/window$dpi.log"; fail "no window at $dpi dpi"; }
        shot=$(dirname "$QUMO_SCREENSHOT")/windows-main-window-${dpi}dpi.png
        "$QUMO_WINDOW_GRAB" "$main" "$shot" > /dev/null || fail "no screenshot at $dpi dpi"
        # The system's small and large icon sizes at the DPI.
        "$QUMO_WINDOW_ICON_CHECK" "$main" "$QUMO_ICON" $((16 * dpi / 96)) $((32 * dpi / 96)) ||
            fail "the window's icons at $dpi dpi are not the executable's own"
        close_window "$pid" "$scratch/window$dpi.log"
        if [ "$dpi" -eq 96 ]; then
            plain=$shot
            continue
        fi
        # Captions on a plain background, placed as in app/Main.ui, the
        # buttons' inside their bevels.
        "$QUMO_CAPTION_INK_CHECK" "$plain" "$shot" "$(awk "BEGIN { print $dpi / 96 }")" <<CAPTIONS ||
Label2 8 25 45 13
Label1 8 218 42 13
ConnectButton 115 212 69 19
CloseBTN 323 310 69 19
CAPTIONS
            fail "the captions at $dpi dpi are not drawn at its scale, in $shot"
        echo "at $dpi dpi the captions are drawn at the scale; screen kept in $shot"
    done
}

case ${1:-} in
unpack) check_unpack ;;
start) check_start ;;
resources) check_resources ;;
window) check_window ;;
scaled) check_scaled ;;
upload)
    check_upload
    check_stop
    check_list
    ;;
*) fail "usage: $0 unpack|start|resources|upload|window|scaled" ;;
esac
