#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
QUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QUMO_ROOT/scripts/prerequisites.sh"

ensure_packages
configure_and_build "$QUMO_ROOT/build"
echo "The serial driver is built, but the uploader's window is not written yet: there is no program to start."
