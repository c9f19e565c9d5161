# Sourced by the fresh-system tests: clean Debian 12 systems made by
# mmdebstrap from the archives that this machine's apt takes its packages
# from (no host named here, the system's apt configuration untouched), and
# commands run inside one as root, in mount and process namespaces of their
# own, so that every mount and process ends with the command.

fresh_cache=${XDG_CACHE_HOME:-$HOME/.cache}/qumo-uploader/fresh

# This machine's Debian 12 archives, as sources.list lines, by their
# code name whatever suite name the sources give.
fresh_sources() {
    apt-get indextargets --format '$(CODENAME) deb $(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
        awk '$1 ~ /^bookworm/ { $1 = ""; sub(/^ /, ""); print }' | sort -u
}

# Prints the path of the cached tarball of a clean system (mmdebstrap's apt
# variant, with its package lists), made first when there is none for these
# sources. Two tests that need it at once make it once.
fresh_tarball() {
    local sources hash tarball
    sources=$(fresh_sources)
    [ -n "$sources" ] || fail "this machine's apt knows no Debian 12 archive; run apt-get update"
    hash=$(sha256sum <<<"$sources" | cut -c1-12)
    tarball=$fresh_cache/bookworm-apt-$hash.tar
    mkdir -p "$fresh_cache"
    (
        flock 9
        if [ ! -f "$tarball" ]; then
            # mmdebstrap tells a tarball from a folder by the name's ending.
            local part=$fresh_cache/unfinished.tar
            mmdebstrap --variant=apt --mode=root --skip=cleanup/apt/lists bookworm "$part" - \
                <<<"$sources" > "$fresh_cache/mmdebstrap.log" 2>&1 ||
                { cat "$fresh_cache/mmdebstrap.log" >&2; rm -f "$part"; exit 1; }
            mv "$part" "$tarball"
        fi
    ) 9> "$fresh_cache/lock" || fail "mmdebstrap could not make a clean Debian 12"
    echo "$tarball"
}

# Unpacks a clean system into ROOT, with this machine's name resolution, and
# NAME's folder of downloaded packages in the cache kept across runs, so that
# a warm run downloads nothing again.
#
#   fresh_system ROOT NAME
fresh_system() {
    local root=$1 name=$2 tarball
    tarball=$(fresh_tarball)
    mkdir -p "$root"
    tar -C "$root" -xf "$tarball"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    fresh_archives=$fresh_cache/archives-$name
    mkdir -p "$fresh_archives/partial"
}

# Runs COMMAND as root in the system at ROOT, with /dev, /proc, /sys, the
# package folder and, when there is one, the X server's sockets. The shell
# that runs it is the first process of its namespace, so every process that
# COMMAND left behind becomes its child: one still there 2 s after COMMAND
# ended is named, and the status is 125.
#
#   in_fresh ROOT COMMAND...
in_fresh() {
    local root=$1
    shift
    unshare --mount --pid --fork --kill-child bash -c '
        set -e
        root=$1 archives=$2
        shift 2
        mount --rbind /dev "$root/dev"
        mount -t proc proc "$root/proc"
        mount -t sysfs sysfs "$root/sys"
        mount --bind "$archives" "$root/var/cache/apt/archives"
        if [ -d /tmp/.X11-unix ]; then
            mkdir -p "$root/tmp/.X11-unix"
            mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
        fi
        exec chroot "$root" /bin/bash -c "$fresh_init" fresh-init "$@"
    ' fresh "$root" "$fresh_archives" "$@"
}
# The first process of in_fresh's namespace (a zombie has no command line).
export fresh_init='
    status=0
    "$@" || status=$?
    for _ in $(seq 20); do
        left=()
        for process in /proc/[0-9]*; do
            [ "${process#/proc/}" = $$ ] && continue
            command=$(tr "\0" " " < "$process/cmdline" 2>/dev/null) || continue
            [ -n "$command" ] && left+=("${process#/proc/}: $command")
        done
        [ ${#left[@]} -eq 0 ] && exit $status
        sleep 0.1
    done
    printf "left running after %s: %s\n" "$*" "${left[@]}" >&2
    exit 125
'

# Brings the system's package lists up to date, as a kept machine has them.
fresh_apt_update() {
    in_fresh "$1" apt-get -q -o DPkg::Lock::Timeout=600 update > "$2" 2>&1 || { cat "$2"; fail "apt-get update failed in the clean system"; }
}
