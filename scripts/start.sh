#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
QUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QUMO_ROOT/scripts/prerequisites.sh"

ensure_packages
configure_and_build "$QUMO_ROOT/build"
exec "$QUMO_ROOT/build/app/Qumo-uploader"
