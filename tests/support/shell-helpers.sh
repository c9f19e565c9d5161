# Shell functions shared by the test scripts that play a device for a program
# as a user gets it. Sourced; it also makes the script's scratch folder,
# removed at exit with whatever else the script adds to its cleanups.

scratch=$(mktemp -d)
cleanups=("rm -rf '$scratch'")
# Undone last to first; a cleanup that finds nothing left to do is no failure.
trap 'set +e; for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}"; done' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Waits up to SECONDS (30 unless given) for a line of FILE that matches the
# extended regex.
#
#   wait_for_line FILE PATTERN [SECONDS]
wait_for_line() {
    local file=$1 pattern=$2 seconds=${3:-30}
    for _ in $(seq $((seconds * 10))); do
        grep -Eq "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# The bytes of FILE, or of standard input, in hex.
hex_bytes() {
    od -An -tx1 -v "$@" | tr -d ' \n'
}

# A record of the window's firmware format: an Intel HEX line without its colon.
hex_record() {
    local address=$1 type=$2 data=$3 bytes sum=0 i
    bytes=$(printf '%02X%s%s%s' $((${#data} / 2)) "$address" "$type" "$data")
    for ((i = 0; i < ${#bytes}; i += 2)); do
        sum=$((sum + 16#${bytes:i:2}))
    done
    printf '%s%02X\n' "$bytes" $(((256 - sum % 256) % 256))
}

# Asks the device on a serial line for its version, as the uploader does, and
# prints the first COUNT bytes of its reply in hex. The reply is read by
# bytes: the shell's own read would change the line's settings.
device_reply() {
    local terminal=$1 count=$2 line
    exec {line}<>"$terminal"
    printf 'V\r' >&$line
    timeout 30 head -c "$count" <&$line | hex_bytes || true
    exec {line}>&-
}

# Waits up to SECONDS for the process PID to end; fails when it is still there.
#
#   wait_for_end PID SECONDS
wait_for_end() {
    local pid=$1 seconds=$2
    for _ in $(seq $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    ! kill -0 "$pid" 2>/dev/null
}

# Prints the id of the uploader's window once it is visible on the X
# display of DISPLAY, waiting up to SECONDS; fails when none came.
#
#   uploader_window SECONDS
uploader_window() {
    local window
    for _ in $(seq $(($1 * 10))); do
        window=$(xdotool search --onlyvisible --name '^Qumo Firmware Uploader v1\.7$' 2>/dev/null | head -1)
        [ -n "$window" ] && { echo "$window"; return 0; }
        sleep 0.1
    done
    return 1
}

# Clicks the uploader window's Close button, as a person closes it.
click_close_button() {
    xdotool mousemove --window "$1" 357 319 click 1
}
