# Sourced by the start and test commands: makes sure the Debian packages
# that the build needs are there. As root it installs what is missing; as
# another user it prints the one line to run and stops.

# What building and running the program needs; fonts-wine holds the
# window's face, qt6-serialport-dev lists the serial ports for qumo-upload.
QUMO_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-serialport-dev fonts-wine)
# What building the Debian package needs besides: dpkg-shlibdeps, which finds
# the package's dependencies from the programs' libraries, and help2man,
# which makes manual pages of the programs' --help.
QUMO_PACKAGE_PACKAGES=(dpkg-dev help2man)
# What building the Windows release needs besides: MinGW-w64, dpkg-source,
# which unpacks Debian's source of Qt, and msitools' wixl, msibuild and
# msiinfo, which make the installer.
QUMO_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 dpkg-dev wixl msitools)
# What the tests need besides: xvfb and xauth for the screenshot, Wine and
# MinGW-w64 for the Windows checks, clang with its fuzzer runtime for the
# sanitizer build and the fuzz targets, Qt's private GUI headers for a test
# that clicks as the window system does, the package's tools and the
# validators of its desktop entry and metainfo, and Python to draw the icons
# again; the Windows release's build, and xdotool to work its window; tmux,
# the terminal that qumo-upload's screen is read from, and the validator of
# its JSON lines against their schema; lintian, Debian's package checker,
# man-db, which opens the package's manual pages, and mmdebstrap, which makes
# the clean systems that the README's commands are tried in.
QUMO_TEST_PACKAGES=(xvfb xauth wine wine64 g++-mingw-w64-x86-64 clang libclang-rt-14-dev qt6-base-private-dev
    "${QUMO_PACKAGE_PACKAGES[@]}" desktop-file-utils appstream python3 "${QUMO_WINDOWS_PACKAGES[@]}" xdotool
    tmux python3-jsonschema lintian man-db mmdebstrap)

# The hardware lab's emulator, without the desktop front ends that apt
# recommends beside it: the lab runs it without a display.
QUMO_LAB_PACKAGES=(qemu-system-x86)

# ensure_packages [--no-install-recommends] PACKAGE...
ensure_packages() {
    local missing=() package apt_options=()
    if [ "${1:-}" = --no-install-recommends ]; then
        apt_options+=("$1")
        shift
    fi
    for package in "${QUMO_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "These Debian packages are missing. Install them, then run this command again:"
        echo "  sudo apt-get install -y ${missing[*]}"
        exit 1
    fi
    echo "Installing ${missing[*]} ..."
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${apt_options[@]}" "${missing[@]}"
}

configure() {
    local build_dir=$1
    shift
    cmake -S "$QUMO_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

configure_and_build() {
    configure "$@"
    cmake --build "$1"
}
