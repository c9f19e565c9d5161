#!/usr/bin/env bash
# Builds the Windows release here, cross-compiled with MinGW-w64:
# qumo-uploader-<version>-windows-x64.zip, with Qumo-uploader.exe,
# qumo-upload.exe and everything they load; the installer of the same files,
# qumo-uploader-<version>-windows-x64.msi; and beside them
# qumo-uploader-<version>-windows-x64-qt-source.zip, the source of its Qt.
# The first run builds that Qt (about half an hour) into a cache folder
# outside the tree; later runs reuse it.
#
#   scripts/build-windows.sh [BUILD_FOLDER]     (default: build-windows)
#
# QUMO_WINDOWS_QT_CACHE names the cache folder (default:
# ${XDG_CACHE_HOME:-~/.cache}/qumo-uploader/windows-qt).
set -euo pipefail
QUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QUMO_ROOT/scripts/prerequisites.sh"
ensure_packages "${QUMO_WINDOWS_PACKAGES[@]}"
source "$QUMO_ROOT/scripts/windows-qt.sh"

build=$(realpath -m "${1:-$QUMO_ROOT/build-windows}")
qt=$(windows_qt_folder)
ensure_windows_qt "$qt"

cmake -S "$QUMO_ROOT" -B "$build/programs" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt/prefix/lib/cmake/Qt6/qt.toolchain.cmake"
cmake --build "$build/programs" -j "$(nproc)" --target Qumo-uploader qumo-upload
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/programs/CMakeCache.txt")
name=qumo-uploader-$version-windows-x64
stage=$build/$name

rm -rf "$stage" "$build/$name.zip" "$build/$name-qt-source.zip"
mkdir -p "$stage/platforms" "$stage/styles"
# Qt's project setup puts a Windows build's programs in its top folder.
cp "$build/programs/Qumo-uploader.exe" "$build/programs/qumo-upload.exe" "$stage/"
cp "$QUMO_ROOT/upload/qumo-upload-events.schema.json" "$stage/"
# Qt finds the plugins in these folders beside the program.
cp "$qt/prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"

# Every DLL that the programs and plugins load, and the ones those load, from
# the Qt build or the MinGW runtime; what neither has comes with Windows.
imported_dlls() {
    x86_64-w64-mingw32-objdump -p "$stage"/*.exe "$stage"/*/*.dll "$stage"/*.dll 2>/dev/null |
        sed -n 's/^\s*DLL Name: //p' | sort -fu
}
while :; do
    added=0
    while read -r dll; do
        [ -n "$(find "$stage" -maxdepth 1 -iname "$dll")" ] && continue
        found=$(find "$qt/prefix/bin" -maxdepth 1 -iname "$dll" | head -1)
        [ -z "$found" ] && found=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
        # The compiler gives back the bare name of what it does not have.
        if [[ $found == /* ]] && [ -f "$found" ]; then
            cp "$found" "$stage/"
            added=1
        fi
    done < <(imported_dlls)
    [ "$added" -eq 0 ] && break
done
# Debian's MinGW runtime DLLs carry their debugging information.
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/*.dll

# The project's own licence, the licence texts the DLLs ask for, and the
# README that names them.
sed -e 's/$/\r/' "$QUMO_ROOT/LICENSE" > "$stage/LICENSE.txt"
mkdir -p "$stage/licenses/MinGW-w64"
cp -r "$qt/licenses" "$stage/licenses/Qt"
cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$stage/licenses/MinGW-w64/gcc-runtime-copyright.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licenses/MinGW-w64/GPL-3.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/MinGW-w64/mingw-w64-copyright.txt"
sed -e "s/@VERSION@/$version/g" -e "s/@NAME@/$name/g" -e "s/@QT_SOURCE@/${QT_BASE_SOURCE/=/ }/g" \
    -e 's/$/\r/' "$QUMO_ROOT/scripts/windows/README.txt.in" > "$stage/README.txt"

(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
# Windows Installer versions have three parts.
bash "$QUMO_ROOT/scripts/windows/build-msi.sh" "$stage" "$(echo "$version.0.0" | cut -d. -f1-3)" "$build/$name.msi"
rm -rf "$build/$name-qt-source"
cp -r "$qt/source" "$build/$name-qt-source"
(cd "$build" && cmake -E tar cf "$name-qt-source.zip" --format=zip "$name-qt-source")
echo "Built $build/$name.zip ($(du -k "$build/$name.zip" | cut -f1) KiB)"
echo "with its installer, $build/$name.msi, and the source of its Qt, $build/$name-qt-source.zip."
