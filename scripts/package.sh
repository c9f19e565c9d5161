#!/usr/bin/env bash
# Builds the Debian package, qumo-uploader_<version>_<arch>.deb, and puts it
# in the project's top folder, ready for `sudo apt install ./qumo-uploader_*.deb`.
set -euo pipefail
QUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QUMO_ROOT/scripts/prerequisites.sh"

ensure_packages "${QUMO_PACKAGE_PACKAGES[@]}"
configure "$QUMO_ROOT/build" -DQUMO_BUILD_TESTS=OFF
rm -f "$QUMO_ROOT/build/package/"qumo-uploader_*.deb "$QUMO_ROOT/"qumo-uploader_*.deb
cmake --build "$QUMO_ROOT/build" --target qumo-deb
cp "$QUMO_ROOT/build/package/"qumo-uploader_*.deb "$QUMO_ROOT/"
cd "$QUMO_ROOT"
echo "Built $(ls qumo-uploader_*.deb). Install it with:"
echo "  sudo apt install ./qumo-uploader_*.deb"
