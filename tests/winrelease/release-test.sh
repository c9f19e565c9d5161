#!/usr/bin/env bash
# The Windows release as a user gets it: the zip unpacked into an empty
# folder, and its programs run from there under Wine, with COM ports that
# lead to pseudo-terminals played by the Linux simulated bootloader.
#
#   release-test.sh unpack|start|resources|upload|window|scaled|installer
#
# Set by CTest: QUMO_RELEASE (the folder of scripts/build-windows.sh),
# QUMO_UNPACKED, QUMO_VERSION, QUMO_SESSION (wine-session.sh),
# QUMO_BOOTLOADER, QUMO_RESOURCE_PROBE, QUMO_WINDOW_GRAB, QUMO_SCREENSHOT,
# QUMO_CAPTION_INK_CHECK, QUMO_WINDOW_ICON_CHECK, QUMO_ICON (the .ico),
# QUMO_WINE_FIXTURE (holds a port, enters a port device),
# WINEPREFIX, for the window QUMO_WINDOW_PREFIX, and for the installer
# QUMO_INSTALL_PREFIX and QUMO_INSTALLED_SCREENSHOT.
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
LICENSE.txt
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
    wait_for_end "$pid" 5 || fail "qumo-upload.exe still runs 5 s after Ctrl-C"
    wait "$pid" || code=$?
    tr -d '\r' < "$scratch/stop.log" > "$scratch/stop.txt"
    [ "$code" -eq 130 ] || { cat "$scratch/stop.txt"; fail "qumo-upload.exe ended with status $code after Ctrl-C, expected 130"; }
    grep -q '"kind":"interrupted"' "$scratch/stop.txt" || { cat "$scratch/stop.txt"; fail "no interrupted port after Ctrl-C"; }
    echo "Ctrl-C ended qumo-upload.exe waiting on a silent COM8 with status 130;" \
        "it used $ticks of $((2 * $(getconf CLK_TCK))) clock ticks in 2 s of waiting"
}

# --list-ports as on Windows: the ports of the Setup API's Ports class with
# their friendly name, maker and USB identity, entered as a driver's
# installation enters them (USB's own form and FTDI's bus), and a port that
# only the registry's device map names, as a virtual port driver's.
check_list() {
    local map='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' value='\Device\QumoTestPort' line
    local usb='USB\VID_0403&PID_6001\A1B2C3' ftdi='FTDIBUS\VID_0403+PID_6015+DN05ABCDA\0000'
    wine reg add "$map" /v "$value" /d COM7 /f > /dev/null 2>&1 || fail "cannot enter COM7 in $map"
    cleanups+=("wine reg delete '$map' /v '$value' /f > /dev/null 2>&1")
    wine "$QUMO_WINE_FIXTURE" add-port "$usb" COM8 'USB Serial Port (COM8)' FTDI || fail "cannot enter $usb"
    cleanups+=("wine '$QUMO_WINE_FIXTURE' remove-port '$usb'")
    wine "$QUMO_WINE_FIXTURE" add-port "$ftdi" COM11 'USB Serial Port (COM11)' FTDI || fail "cannot enter $ftdi"
    cleanups+=("wine '$QUMO_WINE_FIXTURE' remove-port '$ftdi'")

    wine "$programs/qumo-upload.exe" --list-ports --json > "$scratch/list.log" 2>&1 || { cat "$scratch/list.log"; fail "--list-ports --json failed"; }
    tr -d '\r' < "$scratch/list.log" > "$scratch/list.json"
    while read -r line; do
        grep -qxF "$line" "$scratch/list.json" || { cat "$scratch/list.json"; fail "--list-ports --json lacks $line"; }
    done <<'LINES'
{"com":[7],"device":"COM7","event":"port","note":"(\\Device\\QumoTestPort in the system's device map)"}
{"com":[8],"device":"COM8","event":"port","friendlyName":"USB Serial Port (COM8)","manufacturer":"FTDI","serialNumber":"A1B2C3","usb":"0403:6001"}
{"com":[11],"device":"COM11","event":"port","friendlyName":"USB Serial Port (COM11)","manufacturer":"FTDI","serialNumber":"DN05ABCD","usb":"0403:6015"}
LINES
    python3 "$(dirname "${BASH_SOURCE[0]}")/../upload/validate-json-lines.py" \
        "$programs/qumo-upload-events.schema.json" < "$scratch/list.json" ||
        fail "qumo-upload.exe --list-ports --json printed a line that its schema refuses"

    wine "$programs/qumo-upload.exe" --list-ports > "$scratch/list.log" 2>&1 || { cat "$scratch/list.log"; fail "--list-ports failed"; }
    tr -d '\r' < "$scratch/list.log" > "$scratch/list.txt"
    grep -qxF 'COM8  USB Serial Port (COM8)  usb 0403:6001  FTDI  serial A1B2C3' "$scratch/list.txt" ||
        { cat "$scratch/list.txt"; fail "--list-ports does not show COM8 with its name and identity"; }
    echo "qumo-upload.exe --list-ports shows the Setup API's ports with name, maker and USB identity, and the device map's"
}

# Maps COM<port> of the Wine prefix to a plain file and holds it open
# exclusively from a second Windows program, as a terminal program holds a
# port. Wine keeps others off a file so, but not off a terminal device, so
# the port leads to a file: the open fails with the system's own error for
# a held file.
#
#   hold_port PORT
hold_port() {
    local port=$1
    : > "$scratch/held-port$port"
    ln -sfn "$scratch/held-port$port" "$WINEPREFIX/dosdevices/com$port"
    cleanups+=("rm -f '$WINEPREFIX/dosdevices/com$port'")
    wine "$QUMO_WINE_FIXTURE" hold "COM$port" > "$scratch/holder$port.log" 2>&1 &
    cleanups+=("kill $! 2>/dev/null")
    wait_for_line "$scratch/holder$port.log" "^holding COM$port" || { cat "$scratch/holder$port.log"; fail "nothing holds COM$port"; }
}

# What a person is told of a held port, with the system's text after it.
held_text() {
    echo "COM$1 is held by another program \(a terminal, another uploader or the adapter.s own tool\): close it and try again\. The system said: .."
}

# qumo-upload.exe on a port that another program holds names it as such,
# not with a bare "access denied".
check_held() {
    local code=0 firmware=$scratch/firmware.hex
    [ -f "$firmware" ] || make_firmware "$firmware" 4
    hold_port 13
    wine "$programs/qumo-upload.exe" -p COM13 -y "$(winepath -w "$firmware")" > "$scratch/held.log" 2>&1 || code=$?
    tr -d '\r' < "$scratch/held.log" > "$scratch/held.txt"
    [ "$code" -eq 1 ] || { cat "$scratch/held.txt"; fail "qumo-upload.exe on a held port: status $code, expected 1"; }
    grep -Eq "$(held_text 13)" "$scratch/held.txt" || { cat "$scratch/held.txt"; fail "qumo-upload.exe does not say that COM13 is held"; }
    echo "qumo-upload.exe: $(grep -Eo "$(held_text 13).*" "$scratch/held.txt")"
}

system_environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# The files of the Wine prefix and its registry, into FOLDER: one line a
# file, and one a key and a key's value; and every user's PATH.
#
#   snapshot FOLDER
snapshot() {
    local folder=$1 hive
    mkdir -p "$folder"
    (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort) > "$folder/files"
    for hive in HKCU HKLM; do
        wine reg export "$hive" "$folder/$hive.reg" /y > /dev/null 2>&1 || fail "cannot export $hive"
        iconv -f UTF-16LE -t UTF-8 "$folder/$hive.reg" | tr -d '\r' |
            awk '/^\[/ { key = $0; print key; next } /^$|^#time=/ { next } { print key "\t" $0 }' > "$folder/$hive.txt"
    done
    wine reg query "$system_environment" /v PATH 2>/dev/null | tr -d '\r' | sed -En 's/^ *PATH *REG_[A-Z_]+ *//p' > "$folder/path"
}

# What changed in the prefix between two snapshots, as diff shows it,
# without what stays by design: the user's Programs folder, which Windows
# keeps for every program installed per user; Windows Installer's own
# folders and empty keys, which it keeps once it has run; the display
# state that Wine writes once a window has been shown; and the ';' that
# Wine 8 leaves at the end of every user's PATH when it takes an entry out.
#
#   changes BEFORE AFTER
changes() {
    diff "$1/files" "$2/files" |
        grep -Ev '^[<>] \./(users/[^/]+/AppData/Local/Programs|users/[^/]+/AppData/Roaming/Microsoft/Installer|windows/Installer)$' |
        grep '^[<>]' || true
    [ "$(cat "$1/path")" = "$(sed 's/;$//' "$2/path")" ] || echo "every user's PATH: $(cat "$1/path") became $(cat "$2/path")"
    for hive in HKCU HKLM; do
        diff "$1/$hive.txt" "$2/$hive.txt" | grep '^[<>]' | grep -vF "[${system_environment/HKLM/HKEY_LOCAL_MACHINE}]" |
            grep -Ev '^> \[HKEY_[A-Z_]+\\Software\\(Classes\\|Microsoft\\|Microsoft\\Windows\\CurrentVersion\\)Installer(\\[^]]*)?\]$' |
            grep -Ev '^> \[(HKEY_CURRENT_USER\\Software\\Wine\\Temporary System Parameters|HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video)\\' ||
            true
    done
}

# The Windows path of a folder that Windows names by a variable.
#
#   windows_folder VARIABLE
windows_folder() {
    wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'
}

# The products that "Apps and features" lists under our name: product code
# and version, one a line.
installed_products() {
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' entry
    wine reg query "$key" 2>/dev/null | tr -d '\r' | grep -o '{[0-9A-F-]*}$' | while read -r entry; do
        wine reg query "$key\\$entry" 2>/dev/null | tr -d '\r' | grep -q 'DisplayName *REG_SZ *Qumo Firmware Uploader$' || continue
        echo "$entry $(wine reg query "$key\\$entry" /v DisplayVersion 2>/dev/null | tr -d '\r' | sed -En 's/.*REG_SZ *//p')"
    done
}

# The installer as a person uses it, in a fresh Wine prefix under Xvfb: a
# silent install per user; the Start menu's link starts the window (its
# screen is kept); qumo-upload.exe from the installed folder uploads to the
# simulated bootloader byte for byte; a build of a higher version replaces
# the first; uninstall leaves the prefix as it was. Then per machine with
# qumo-upload.exe on every user's PATH, and per user with it on the user's,
# each removed again without a trace.
check_installer() {
    local msi=$QUMO_RELEASE/$name.msi version higher folder link file code=0 products
    local firmware=$scratch/firmware.hex
    [ -f "$msi" ] || fail "scripts/build-windows.sh made no $msi"
    export WINEPREFIX=$QUMO_INSTALL_PREFIX
    # Wine's menu builder would copy the Start menu into this machine's menus.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe="
    rm -rf "$WINEPREFIX"
    bash "$QUMO_SESSION" start "$WINEPREFIX" x11 || fail "no Wine session with the X11 driver"
    cleanups+=("bash '$QUMO_SESSION' stop '$WINEPREFIX' > /dev/null")
    snapshot "$scratch/before"

    wine msiexec /i "$(winepath -w "$msi")" /qn || fail "msiexec /i $name.msi /qn failed"
    folder=$(winepath -u "$(windows_folder LOCALAPPDATA)\\Programs\\Qumo Firmware Uploader")
    for file in Qumo-uploader.exe qumo-upload.exe Qt6Core.dll platforms/qwindows.dll README.txt; do
        [ -f "$folder/$file" ] || fail "the per-user install put no $file into $folder"
    done
    version=$(echo "$QUMO_VERSION.0.0" | cut -d. -f1-3)
    products=$(installed_products)
    [ "$(wc -l <<<"$products")" -eq 1 ] && [ "${products#* }" = "$version" ] ||
        fail "Apps and features lists, after the install: ${products:-nothing}; expected one entry of version $version"
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\'"${products%% *}" /v Publisher 2>/dev/null |
        grep -q 'REG_SZ *Qumo' || fail "the Apps and features entry names no publisher Qumo"
    if wine reg query 'HKCU\Environment' /v PATH > /dev/null 2>&1; then
        fail "the install without ADDTOPATH=1 changed the user's PATH"
    fi

    link="$(windows_folder APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\Qumo Firmware Uploader.lnk"
    [ -f "$(winepath -u "$link")" ] || fail "no Start menu entry $link"
    wine start "$link" > "$scratch/link.log" 2>&1 || { cat "$scratch/link.log"; fail "the Start menu's link does not start"; }
    window_titled "Qumo Firmware Uploader v$QUMO_VERSION" > /dev/null || fail "the Start menu's link started no window"
    mkdir -p "$(dirname "$QUMO_SCREENSHOT")"
    "$QUMO_WINDOW_GRAB" 0 "$QUMO_INSTALLED_SCREENSHOT" > /dev/null || fail "no screenshot of the installed window"
    wine taskkill /im Qumo-uploader.exe > /dev/null 2>&1 || true
    window_gone "Qumo Firmware Uploader v$QUMO_VERSION" || fail "the installed window did not close"
    echo "the Start menu's link started the installed window; screen kept in $QUMO_INSTALLED_SCREENSHOT"

    make_firmware "$firmware" 64
    start_device 3 --version 1.00
    wine "$folder/qumo-upload.exe" -p COM3 -y "$(winepath -w "$firmware")" > "$scratch/installed.log" 2>&1 || code=$?
    [ "$code" -eq 0 ] || { tr -d '\r' < "$scratch/installed.log"; fail "the installed qumo-upload.exe ended with status $code"; }
    wait_for_line "$scratch/device3.log" '^image complete' || { cat "$scratch/device3.log"; fail "COM3 holds no image"; }
    cmp "$scratch/image3.bin" "$firmware.bin" || fail "the installed qumo-upload.exe left another image on COM3"
    echo "the installed qumo-upload.exe uploaded the firmware to COM3 byte for byte"

    # The same files as a later version, to be installed over the first.
    higher=${version%.*}.$((${version##*.} + 1))
    bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/windows/build-msi.sh" "$programs" "$higher" "$scratch/higher.msi" > /dev/null ||
        fail "cannot build the installer of version $higher"
    wine msiexec /i "$(winepath -w "$scratch/higher.msi")" /qn || fail "msiexec /i of version $higher failed"
    products=$(installed_products)
    [ "$(wc -l <<<"$products")" -eq 1 ] && [ "${products#* }" = "$higher" ] ||
        fail "Apps and features lists, after installing version $higher: $products"
    [ -f "$folder/qumo-upload.exe" ] || fail "the upgrade to $higher left no qumo-upload.exe"
    # Another build of the installed version is not installed beside it
    # (Windows Installer refuses it, or takes it as the same product); an
    # earlier version is refused.
    bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/windows/build-msi.sh" "$programs" "$higher" "$scratch/rebuilt.msi" > /dev/null ||
        fail "cannot build the installer of version $higher again"
    if wine msiexec /i "$(winepath -w "$scratch/rebuilt.msi")" /qn; then
        [ "$(installed_products | wc -l)" -eq 1 ] || fail "another build of $higher was installed beside it: $(installed_products)"
    fi
    if wine msiexec /i "$(winepath -w "$msi")" /qn; then
        fail "version $version was installed over version $higher"
    fi
    [ "$(installed_products | cut -d' ' -f2)" = "$higher" ] || fail "after the refused downgrade: $(installed_products)"
    echo "version $higher replaced version $version; another build of $higher went in only as itself, and $version was refused"

    wine msiexec /x "$(winepath -w "$scratch/higher.msi")" /qn || fail "msiexec /x failed"
    snapshot "$scratch/removed"
    changes "$scratch/before" "$scratch/removed" > "$scratch/left"
    [ ! -s "$scratch/left" ] || { cat "$scratch/left"; fail "uninstall left the above in the prefix"; }
    echo "msiexec /x removed every file and registry entry of the install and the upgrade"

    # Per machine, on every user's PATH: a new command prompt finds it.
    wine msiexec /i "$(winepath -w "$msi")" /qn ALLUSERS=1 ADDTOPATH=1 || fail "msiexec /i ALLUSERS=1 ADDTOPATH=1 failed"
    folder=$(winepath -u "$(windows_folder ProgramW6432)\\Qumo Firmware Uploader")
    [ -f "$folder/qumo-upload.exe" ] || fail "the per-machine install put no qumo-upload.exe into $folder"
    # Windows puts it into every user's Start menu; Wine 8 into the
    # installing user's.
    [ -f "$(winepath -u "$(windows_folder ProgramData)\\Microsoft\\Windows\\Start Menu\\Programs\\Qumo Firmware Uploader.lnk")" ] ||
        [ -f "$(winepath -u "$link")" ] || fail "the per-machine install made no Start menu entry"
    wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH 2>/dev/null | tr -d '\r' |
        grep -qF "Program Files\\Qumo Firmware Uploader" || fail "ADDTOPATH=1 ALLUSERS=1 did not put the folder on every user's PATH"
    wine cmd /c 'qumo-upload.exe --help' > "$scratch/path.log" 2>&1 || { cat "$scratch/path.log"; fail "a new command prompt does not find qumo-upload.exe"; }
    # Windows keeps a product's install context for its uninstall; Wine 8
    # forgets it, so it is given again.
    wine msiexec /x "$(winepath -w "$msi")" /qn ALLUSERS=1 || fail "msiexec /x of the per-machine install failed"
    snapshot "$scratch/removed"
    changes "$scratch/before" "$scratch/removed" > "$scratch/left"
    [ ! -s "$scratch/left" ] || { cat "$scratch/left"; fail "uninstalling the per-machine install left the above"; }

    wine msiexec /i "$(winepath -w "$msi")" /qn ADDTOPATH=1 || fail "msiexec /i ADDTOPATH=1 failed"
    wine reg query 'HKCU\Environment' /v PATH 2>/dev/null | tr -d '\r' | grep -qF 'Programs\Qumo Firmware Uploader' ||
        fail "ADDTOPATH=1 did not put the folder on the user's PATH"
    wine cmd /c 'qumo-upload.exe --help' > "$scratch/path.log" 2>&1 || { cat "$scratch/path.log"; fail "a new command prompt does not find qumo-upload.exe"; }
    wine msiexec /x "$(winepath -w "$msi")" /qn || fail "msiexec /x of the install with ADDTOPATH=1 failed"
    snapshot "$scratch/removed"
    changes "$scratch/before" "$scratch/removed" > "$scratch/left"
    [ ! -s "$scratch/left" ] || { cat "$scratch/left"; fail "uninstalling the install with ADDTOPATH=1 left the above"; }
    echo "per machine with ADDTOPATH=1 and per user with ADDTOPATH=1: installed on the PATH, removed without a trace"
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
# dialog, port box 9, held by another program, and Connect, which its trace
# names as held; then port box 3, Connect, Upload, Yes. The device must hold
# the file's image; the screen, with "Upload complete" on it, is kept.
check_window() {
    local firmware pid status=0
    export WINEPREFIX=$QUMO_WINDOW_PREFIX
    bash "$QUMO_SESSION" start "$WINEPREFIX" x11 || fail "no Wine session with the X11 driver"
    cleanups+=("bash '$QUMO_SESSION' stop '$WINEPREFIX' > /dev/null")
    start_device 3 --version 1.00
    mkdir -p "$WINEPREFIX/drive_c/qumo"
    firmware=$WINEPREFIX/drive_c/qumo/firmware.hex
    make_firmware "$firmware" 64

    hold_port 9

    cd "$scratch"
    # With the driver's trace on, read from the debugger's output.
    wine "$QUMO_WINE_FIXTURE" trace qumo.serial=true "$(winepath -w "$programs/Qumo-uploader.exe")" > "$scratch/window.log" 2>&1 &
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
    # COM9, which another program holds, first: the trace names it as held.
    click_control 56 212 49 22 # the port box
    xdotool key ctrl+a
    xdotool type 9
    click_control 112 209 75 25 # Connect
    wait_for_line "$scratch/window.log" "$(held_text 9)" ||
        { tr -d '\r' < "$scratch/window.log"; fail "the window's trace does not say that COM9 is held"; }
    echo "the window's trace: $(grep -Eo "$(held_text 9).*" "$scratch/window.log" | tr -d '\r')"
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
    wait_for_end "$pid" 60 || fail "the window was still there 60 s after it was closed"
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
installer) check_installer ;;
upload)
    check_upload
    check_stop
    check_list
    check_held
    ;;
*) fail "usage: $0 unpack|start|resources|upload|window|scaled|installer" ;;
esac
