#!/usr/bin/env bash
# The Debian package, as a user gets it: built by CPack, its files, and its
# programs run from the unpacked package or from an apt install.
#
#   package-test.sh build|contents|lint|unpacked|apt|installed
#
# Set by CTest: QUMO_CPACK, QUMO_CPACK_CONFIG, QUMO_PACKAGE_DIR, QUMO_VERSION
# and QUMO_FRAME_PROBE (preloaded into the window to see its first frame).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/shell-helpers.sh"

skipped=77

the_package() {
    local debs=("$QUMO_PACKAGE_DIR"/qumo-uploader_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $QUMO_PACKAGE_DIR, found: ${debs[*]}"
    echo "${debs[0]}"
}

programs=(qumo-uploader qumo-upload qumo-bootloader)
icon_sizes=(16 22 24 32 48 64 128 256)
desktop_entry=usr/share/applications/qumo-uploader.desktop
metainfo=usr/share/metainfo/com.qumo.FirmwareUploader.metainfo.xml
json_schema=usr/share/qumo-uploader/qumo-upload-events.schema.json
doc_files=(usr/share/doc/qumo-uploader/copyright usr/share/doc/qumo-uploader/changelog.gz)
man_pages=("${programs[@]/#/usr/share/man/man1/}")
man_pages=("${man_pages[@]/%/.1.gz}")

build_package() {
    rm -rf "$QUMO_PACKAGE_DIR"
    "$QUMO_CPACK" --config "$QUMO_CPACK_CONFIG" -B "$QUMO_PACKAGE_DIR" > "$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log"; fail "cpack failed"; }
    local deb field expected
    deb=$(the_package)
    while IFS='|' read -r field expected; do
        local value
        value=$(dpkg-deb -f "$deb" "$field")
        [[ ", $value," == *", $expected"[\ ,]* ]] || fail "$field is '$value', without $expected"
    done <<FIELDS
Package|qumo-uploader
Version|$QUMO_VERSION
Depends|libc6
Depends|libqt6core6
Depends|libqt6widgets6
Depends|libqt6serialport6
Recommends|fonts-wine
FIELDS
    echo "built $(basename "$deb"): depends on $(dpkg-deb -f "$deb" Depends)"
}

png_size() {
    # Width and height, big-endian, follow the signature and the IHDR header.
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

check_contents() {
    local deb listing root=$scratch/root path size exec_program icon icons=()
    deb=$(the_package)
    listing=$(dpkg-deb -c "$deb")
    for size in "${icon_sizes[@]}"; do
        icons+=("usr/share/icons/hicolor/${size}x${size}/apps/qumo-uploader.png")
    done
    for path in "${programs[@]/#/usr/bin/}" "$desktop_entry" "$metainfo" "$json_schema" "${icons[@]}" \
        "${doc_files[@]}" "${man_pages[@]}"; do
        grep -q " \./$path\$" <<<"$listing" || fail "the package lacks /$path"
    done
    for path in "${programs[@]}"; do
        grep -q "^-rwxr-xr-x .* \./usr/bin/$path\$" <<<"$listing" || fail "/usr/bin/$path is not an executable"
    done

    dpkg-deb -x "$deb" "$root"
    for path in "${icons[@]}"; do
        size=$(sed -E 's#.*/([0-9]+x[0-9]+)/.*#\1#' <<<"$path")
        [ "$(png_size "$root/$path")" = "$size" ] || fail "/$path is $(png_size "$root/$path") pixels, not $size"
    done
    desktop-file-validate "$root/$desktop_entry" || fail "desktop-file-validate refused the desktop entry"
    appstreamcli validate --no-net "$root/$metainfo" || fail "appstreamcli refused the metainfo"
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/$desktop_entry")
    [ -x "$root/usr/bin/$exec_program" ] || fail "the desktop entry starts '$exec_program', which is not in /usr/bin"
    icon=$(sed -n 's/^Icon=//p' "$root/$desktop_entry")
    [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "the desktop entry's icon '$icon' is not in the package"
    for path in "${programs[@]}"; do
        grep -q "<binary>$path</binary>" "$root/$metainfo" || fail "the metainfo does not name $path"
    done
    # The version's release date is its changelog entry's, whenever it was built.
    local released
    released=$(date -u -d "$(zcat "$root/usr/share/doc/qumo-uploader/changelog.gz" | sed -n 's/^ -- .*>  //p' | head -1)" +%F)
    grep -q "<release version=\"$QUMO_VERSION\" date=\"$released\"/>" "$root/$metainfo" ||
        fail "the metainfo's release of $QUMO_VERSION is not dated $released, as its changelog entry"
    echo "the package holds ${programs[*]}, the desktop entry, ${#icon_sizes[@]} icons, the metainfo, manual pages, copyright and changelog"
}

# Debian's own checker, without an error or a warning.
check_lint() {
    local deb
    deb=$(the_package)
    lintian --fail-on error,warning --display-level '>=warning' "$deb" 2>&1 | tee "$scratch/lintian.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian found errors or warnings in $(basename "$deb")"
    echo "lintian: no error, no warning"
}

# Starts the packaged simulated bootloader, which stays up for the checks
# that follow, and asks it for its version; sets device_terminal.
check_bootloader() {
    local bin=$1 log=$scratch/bootloader.log number
    export XDG_CONFIG_HOME=$scratch/config
    "$bin/qumo-bootloader" --port 0 --version 4.56 --image "$scratch/image.bin" > "$log" 2>&1 &
    local bootloader=$!
    cleanups+=("kill $bootloader 2>/dev/null; wait $bootloader 2>/dev/null")
    wait_for_line "$log" '^COM[0-9]+ is ' || { cat "$log"; fail "qumo-bootloader took no COM number"; }
    number=$(sed -En 's/^COM([0-9]+) is .*/\1/p' "$log")
    device_terminal=$(sed -En 's/^COM[0-9]+ is ([^ ]+).*/\1/p' "$log")
    [ "$(readlink "$XDG_CONFIG_HOME/qumo-uploader/ports/com$number")" = "$device_terminal" ] ||
        fail "COM$number's link does not lead to $device_terminal"
    local expected=$'V4.56\x10OK\r'
    [ "$(device_reply "$device_terminal" ${#expected})" = "$(printf '%s' "$expected" | hex_bytes)" ] ||
        { cat "$log"; fail "qumo-bootloader gave no version reply"; }
    echo "qumo-bootloader answers the version query on COM$number ($device_terminal)"
}

# qumo-upload maps the device in a ports folder of its own, asks it for its
# version and uploads a firmware file to it, which the device stores.
check_upload() {
    local bin=$1 data=000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F
    local firmware=$scratch/firmware.hex log=$scratch/upload.log
    export XDG_CONFIG_HOME=$scratch/mapped
    "$bin/qumo-upload" --map 3 "$device_terminal" > "$log" 2>&1 || { cat "$log"; fail "qumo-upload --map 3 $device_terminal failed"; }
    [ "$(readlink -f "$XDG_CONFIG_HOME/qumo-uploader/ports/com3")" = "$(readlink -f "$device_terminal")" ] ||
        fail "qumo-upload --map 3 made no link com3 to $device_terminal"
    "$bin/qumo-upload" --info -p 3 > "$log" 2>&1 || { cat "$log"; fail "qumo-upload --info -p 3 failed"; }
    grep -q 'COM3: device version 4.56' "$log" || { cat "$log"; fail "qumo-upload --info did not print the version"; }
    { hex_record 0100 00 "${data:0:32}"; hex_record 0110 00 "${data:32}"; hex_record 0000 01 ""; echo 7.89; } > "$firmware"
    "$bin/qumo-upload" -y -p 3 "$firmware" > "$log" 2>&1 || { cat "$log"; fail "qumo-upload -y -p 3 failed"; }
    wait_for_line "$scratch/bootloader.log" '^image complete' || { cat "$scratch/bootloader.log"; fail "the device holds no image"; }
    [ "$(hex_bytes "$scratch/image.bin")" = "${data,,}" ] ||
        fail "the device's image is not the firmware's data"
    echo "qumo-upload maps COM3 to the device, reads its version and uploads a firmware file to it"
}

# Starts the window offscreen with the frame probe, waits for its first frame,
# and closes it.
check_window() {
    local bin=$1 window_pid window_input frame status
    coproc WINDOW {
        export QT_QPA_PLATFORM=offscreen LD_PRELOAD=$QUMO_FRAME_PROBE
        exec "$bin/qumo-uploader" 2> "$scratch/window.log"
    }
    window_pid=$WINDOW_PID
    window_input=${WINDOW[1]}
    cleanups+=("kill $window_pid 2>/dev/null")
    read -r -t 60 -u "${WINDOW[0]}" frame || { cat "$scratch/window.log"; fail "no frame of the window within 60 s"; }
    # The title of the window and, under the installed lower-case name, the
    # application's name, which captions the error box; the desktop entry it
    # names for Wayland compositors.
    [[ $frame == "first frame: application \"Qumo-uploader\", desktop file \"$(basename "$desktop_entry" .desktop)\", window \"Qumo Firmware Uploader v1.7\", "* ]] ||
        fail "unexpected first frame: $frame"
    # Up a while after its first frame, then closed as a person closes it.
    sleep 2
    kill -0 "$window_pid" 2>/dev/null || { cat "$scratch/window.log"; fail "the window ended after its first frame"; }
    exec {window_input}>&-
    wait_for_end "$window_pid" 60 || fail "the window was still there 60 s after it was closed"
    status=0
    wait "$window_pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$scratch/window.log"; fail "the window ended with status $status when closed"; }
    echo "qumo-uploader showed its window ($frame) and ended when closed"
}

run_programs() {
    check_bootloader "$1"
    check_upload "$1"
    check_window "$1"
}

check_unpacked() {
    local deb
    deb=$(the_package)
    dpkg-deb -x "$deb" "$scratch/root"
    run_programs "$scratch/root/usr/bin"
}

# The manual pages open with man, each under its program's name.
check_man_pages() {
    local program
    for program in "${programs[@]}"; do
        MANWIDTH=80 man -P cat "$program" 2>&1 | grep -q "^NAME" || fail "man $program shows no page"
    done
    echo "man opens the pages of ${programs[*]}"
}

# Installs the package with apt, uses it, and purges it: no file of it stays.
install_use_and_purge() {
    local deb apt=(apt-get -y -q -o DPkg::Lock::Timeout=600) files
    deb=$(the_package)
    cleanups+=("DEBIAN_FRONTEND=noninteractive ${apt[*]} purge qumo-uploader > /dev/null 2>&1 || true")
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "$deb" || fail "apt-get install $deb failed"
    [ -f "/$desktop_entry" ] || fail "the desktop entry is not installed"
    run_programs /usr/bin
    check_man_pages
    files=$(dpkg-query -L qumo-uploader)
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge qumo-uploader || fail "apt-get purge qumo-uploader failed"
    while read -r path; do
        [ -d "$path" ] || [ ! -e "$path" ] || fail "$path is still there after the package was purged"
    done <<<"$files"
    echo "installed with apt, used, and purged without a file left"
}

# In CI, as root, and never over a qumo-uploader that someone installed.
check_apt() {
    if [ "${CI:-}" != true ] || [ "$(id -u)" -ne 0 ]; then
        echo "the apt install runs in CI, as root"
        exit $skipped
    fi
    if dpkg-query -W -f='${Status}' qumo-uploader 2>/dev/null | grep -q 'install ok installed'; then
        echo "qumo-uploader is installed on this machine already; it is left alone"
        exit $skipped
    fi
    install_use_and_purge
}

case ${1:-} in
build) build_package ;;
contents) check_contents ;;
unpacked) check_unpacked ;;
lint) check_lint ;;
apt) check_apt ;;
# In a clean system made for it, which has nothing else to lose.
installed) install_use_and_purge ;;
*) fail "usage: $0 build|contents|lint|unpacked|apt|installed" ;;
esac
