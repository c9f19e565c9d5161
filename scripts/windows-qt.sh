# Sourced by build-windows.sh: the minimal Qt for Windows that the release
# zip ships, cross-built with MinGW-w64 from Debian's own source packages of
# the Qt that this machine has, and kept in a cache folder outside the tree.

# The source packages of the host's Qt, pinned to the installed versions so
# that the host tools (moc, uic, rcc) match the libraries built here.
QT_BASE_SOURCE=$(dpkg-query -W -f='${source:Package}=${source:Version}' qt6-base-dev)
QT_SERIALPORT_SOURCE=$(dpkg-query -W -f='${source:Package}=${source:Version}' qt6-serialport-dev)

# Fetches Debian source packages with a private apt configuration (a deb-src
# entry for each archive that the machine's own apt takes packages from),
# leaving the system's apt configuration alone. dpkg-source applies Debian's
# patch series while it unpacks.
#
#   fetch_debian_sources DEST_FOLDER NAME=VERSION...
fetch_debian_sources() {
    local dest=$1
    shift
    local apt="$dest/apt"
    mkdir -p "$apt/lists/partial" "$apt/parts" "$apt/cache"
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' \
        | sort -u | sed 's/^/deb-src /' > "$apt/sources.list"
    local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                   -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
    apt-get "${options[@]}" -q update
    (cd "$dest" && apt-get "${options[@]}" -q source --only-source "$@")
}

QUMO_WINDOWS_FOLDER="$QUMO_ROOT/scripts/windows"
QT_BASE_PATCH="$QUMO_WINDOWS_FOLDER/qtbase-without-wintab.patch"

# Only what the programs load: Core, Gui, Widgets (and Test, which the
# project's configuration asks for), the windows and offscreen platform
# plugins, as DLLs. OpenGL is off through its input: FEATURE_opengl=OFF
# leaves dynamic GL on, and the platform plugin then fails to compile.
# direct2d1_1 only builds a second platform plugin from the windows one's
# sources; Direct2D itself stays on for the font engines.
QT_BASE_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DINPUT_opengl=no
    -DFEATURE_direct2d1_1=OFF
    -DFEATURE_vulkan=OFF
    -DFEATURE_network=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_jpeg=OFF
    -DFEATURE_system_zlib=OFF
)

# The folder of this Qt in the cache: by Qt version, and by a hash of what
# else decides the build (options, patch, toolchain file, compiler), so
# that a change to any of them builds a new one beside the old.
windows_qt_folder() {
    local cache=${QUMO_WINDOWS_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qumo-uploader/windows-qt}
    local hash
    hash=$({
        printf '%s\n' "$QT_BASE_SOURCE" "${QT_BASE_OPTIONS[@]}"
        cat "$QT_BASE_PATCH" "$QUMO_ROOT/cmake/MinGW-w64.toolchain.cmake"
        x86_64-w64-mingw32-g++-posix --version | head -1
    } | sha256sum | cut -c1-12)
    echo "$cache/${QT_BASE_SOURCE#*=}-$hash"
}

# Builds Qt into FOLDER/prefix unless a finished build is there. Beside it,
# FOLDER/source keeps what the LGPL asks to offer with the DLLs (the source
# packages, the patch, the toolchain file and the commands that built them)
# and FOLDER/licenses the licence texts of Qt and of its third-party parts.
# A lock keeps two runs from building the same Qt at once.
#
#   ensure_windows_qt FOLDER
ensure_windows_qt() {
    local folder=$1 lock
    mkdir -p "$folder"
    exec {lock}> "$folder/.lock"
    flock "$lock"
    if [ -f "$folder/prefix/.finished" ]; then
        exec {lock}>&-
        return 0
    fi
    echo "Building Qt for Windows into $folder (once; later runs reuse it) ..."
    local work="$folder/work" started=$SECONDS tree
    rm -rf "$work" "$folder/prefix" "$folder/source" "$folder/licenses" "$folder/build.log"
    mkdir -p "$work" "$folder/source" "$folder/prefix"
    fetch_debian_sources "$work" "$QT_BASE_SOURCE"
    tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')
    patch -d "$tree" -p1 < "$QT_BASE_PATCH"

    # The toolchain file goes with the prefix: Qt's own toolchain file loads
    # it from there when the programs are built.
    cp "$QUMO_ROOT/cmake/MinGW-w64.toolchain.cmake" "$folder/prefix/"
    local configure=(cmake -S "$tree" -B "$work/build" -G Ninja
        -DCMAKE_TOOLCHAIN_FILE="$folder/prefix/MinGW-w64.toolchain.cmake"
        -DCMAKE_INSTALL_PREFIX="$folder/prefix"
        -DQT_HOST_PATH=/usr
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
        "${QT_BASE_OPTIONS[@]}")
    local build=(cmake --build "$work/build" -j "$(nproc)")
    local install=(cmake --install "$work/build" --strip)
    # Qt's own warnings fill screens: the log's end is shown when a step fails.
    echo "(its log: $folder/build.log)"
    logged "$folder/build.log" "${configure[@]}"
    logged "$folder/build.log" "${build[@]}"
    logged "$folder/build.log" "${install[@]}"
    collect_qt_licenses "$tree" "$work/build" "$folder/licenses"

    cp "$work"/*.dsc "$work"/*.tar.* "$QT_BASE_PATCH" "$QUMO_ROOT/cmake/MinGW-w64.toolchain.cmake" "$folder/source/"
    {
        echo "How the Qt DLLs were built, on Debian $(cat /etc/debian_version) with MinGW-w64"
        echo "($(x86_64-w64-mingw32-g++-posix --version | head -1)) and the host's Qt tools:"
        echo
        echo "dpkg-source -x $(cd "$work" && ls ./*.dsc)   # applies Debian's patch series"
        echo "patch -d $(basename "$tree") -p1 < $(basename "$QT_BASE_PATCH")"
        printf '%q ' "${configure[@]}" | sed "s#$work/##g; s#$folder/prefix/##g"
        echo
        printf '%q ' "${build[@]}" | sed "s#$work/##g"
        echo
        printf '%q ' "${install[@]}" | sed "s#$work/##g"
        echo
    } > "$folder/source/BUILDING.txt"
    rm -rf "$work"
    echo "Qt for Windows built in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s."
    touch "$folder/prefix/.finished"
    exec {lock}>&-
}

# Runs COMMAND with its output appended to LOG; when it fails, shows the
# end of the log.
#
#   logged LOG COMMAND...
logged() {
    local log=$1
    shift
    "$@" >> "$log" 2>&1 && return 0
    tail -n 60 "$log"
    echo "This failed (the whole log: $log): $*"
    return 1
}

# The licence texts that go beside the Qt DLLs: Qt's licences, Debian's
# record of who holds the copyright of what, and the licence files of the
# third-party code that the build compiled in (the parts of Qt's source
# whose files the compiler read).
#
#   collect_qt_licenses SOURCE_TREE BUILD_FOLDER DEST_FOLDER
collect_qt_licenses() {
    local tree=$1 build=$2 dest=$3 part file
    mkdir -p "$dest/third-party"
    cp "$tree"/LICENSES/*.txt "$dest/"
    rm -f "$dest/LicenseRef-Qt-Commercial.txt"
    cp "$tree/debian/copyright" "$dest/copyright.txt"
    for part in $(ninja -C "$build" -t deps | grep -o 'src/3rdparty/[^/]*/' | sort -u); do
        for file in "$tree/$part"*; do
            case "${file##*/}" in
            *[Ll][Ii][Cc][Ee][Nn][CcSs][Ee]* | COPYING* | COPYRIGHT*)
                mkdir -p "$dest/third-party/$(basename "$part")"
                cp "$file" "$dest/third-party/$(basename "$part")/"
                ;;
            esac
        done
    done
}
