# Sourced by the start command: which attached adapters no COM number reaches
# yet, and the command that maps each of them.

# Prints one `qumo-upload --map N DEVICE` line for every device that no link
# in the ports folder leads to. N is the lowest number from 1 to 9 with no
# link; DEVICE is the device's name in the by-id folder when it has one,
# since that name stays the same whichever order adapters are plugged in.
#
#   map_commands PORTS_FOLDER BY_ID_FOLDER DEVICE...
map_commands() {
    local ports=$1 by_id=$2
    shift 2
    local reached=() link device target name number=1
    for link in "$ports"/*; do
        [ -L "$link" ] && reached+=("$(readlink -f "$link")")
    done
    for device in "$@"; do
        target=$(readlink -f "$device")
        [[ " ${reached[*]} " == *" $target "* ]] && continue
        while [ -e "$ports/com$number" ] || [ -L "$ports/com$number" ]; do
            number=$((number + 1))
        done
        if [ "$number" -gt 9 ]; then
            echo "# $device: no number from 1 to 9 is free in $ports"
            continue
        fi
        name=$device
        for link in "$by_id"/*; do
            if [ -L "$link" ] && [ "$(readlink -f "$link")" = "$target" ]; then
                name=$link
                break
            fi
        done
        echo "qumo-upload --map $number $name"
        number=$((number + 1))
    done
}
