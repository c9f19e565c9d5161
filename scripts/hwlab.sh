#!/usr/bin/env bash
# The serial hardware lab: Debian's own kernel under QEMU, whose guest sees
# an emulated 16550A UART on the kernel's 8250 driver and an emulated FTDI
# adapter on ftdi_sio, each wired to a pseudo-terminal on this machine.
#
#   hwlab.sh prepare                 fetch and unpack the kernel, its USB
#                                    serial modules and busybox into the cache;
#                                    prints the folder
#   hwlab.sh initramfs OUT PROGRAM... [-- FILE...]
#                                    an initramfs with busybox, the modules,
#                                    the programs with the libraries they load
#                                    (in /bin) and the files (in /lab)
#
# The packages are taken with apt-get download from the archives that this
# machine's apt uses and only unpacked: nothing is installed on this machine
# and nothing is loaded into its kernel.
set -euo pipefail

HWLAB_MODULES=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)

hwlab_cache() {
    echo "${QUMO_HWLAB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qumo-uploader/hwlab}"
}

# The kernel package that linux-image-amd64 stands for today.
kernel_package() {
    apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1
}

prepare() {
    local package folder work
    package=$(kernel_package)
    [ -n "$package" ] || { echo "hwlab: apt knows no linux-image-amd64; run apt-get update" >&2; exit 1; }
    folder="$(hwlab_cache)/$package"
    if [ -f "$folder/ready" ]; then
        echo "$folder"
        return
    fi
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN
    # apt downloads as its own user where it can write to the folder.
    chown _apt "$work" 2>/dev/null || chmod 755 "$work"
    (cd "$work" && apt-get -q download "$package" busybox-static >&2)
    mkdir -p "$work/kernel" "$work/busybox" "$folder/modules"
    dpkg-deb -x "$work"/busybox-static_*.deb "$work/busybox"
    local version=${package#linux-image-}
    local wanted=(--wildcards "./boot/vmlinuz-$version")
    local module
    for module in "${HWLAB_MODULES[@]}"; do
        wanted+=("./lib/modules/$version/kernel/drivers/usb/*/$module.ko")
    done
    dpkg-deb --fsys-tarfile "$work/$package"_*.deb | tar -x -C "$work/kernel" "${wanted[@]}"
    cp "$work/kernel/boot/vmlinuz-$version" "$folder/vmlinuz"
    for module in "${HWLAB_MODULES[@]}"; do
        cp "$work"/kernel/lib/modules/"$version"/kernel/drivers/usb/*/"$module.ko" "$folder/modules/"
    done
    cp "$work/busybox/bin/busybox" "$folder/busybox"
    touch "$folder/ready"
    echo "$folder"
}

# Copies a program and every library that it loads, with the loader.
copy_with_libraries() {
    local program=$1 root=$2 library
    cp "$program" "$root/bin/"
    while read -r library; do
        mkdir -p "$root$(dirname "$library")"
        cp -L "$library" "$root$library"
    done < <(ldd "$program" | grep -o '/[^ ]*' | sort -u)
}

initramfs() {
    local out=$1 lab root
    shift
    lab=$(prepare)
    root=$(mktemp -d)
    # The archive keeps the folder's mode as the guest's root: others must pass.
    chmod 755 "$root"
    trap 'rm -rf "$root"' RETURN
    mkdir -p "$root"/{bin,dev,proc,sys,tmp,lab,modules}
    cp "$lab/busybox" "$root/bin/busybox"
    cp "$lab"/modules/*.ko "$root/modules/"
    printf '%s\n' "${HWLAB_MODULES[@]}" > "$root/modules/order"
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        copy_with_libraries "$1" "$root"
        shift
    done
    [ $# -gt 0 ] && shift
    for file in "$@"; do
        cp "$file" "$root/lab/"
    done
    cp "$(dirname "${BASH_SOURCE[0]}")/hwlab-init.sh" "$root/init"
    chmod 755 "$root/init"
    (cd "$root" && find . | "$lab/busybox" cpio -o -H newc > "$out" 2>/dev/null)
}

case "${1:-}" in
    prepare) prepare ;;
    initramfs) shift; initramfs "$@" ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac
