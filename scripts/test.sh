#!/usr/bin/env bash
# Builds the project and runs every test.
set -euo pipefail
QUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QUMO_ROOT/scripts/prerequisites.sh"

ensure_packages
configure_and_build "$QUMO_ROOT/build"
cd "$QUMO_ROOT/build"
ctest --output-on-failure
