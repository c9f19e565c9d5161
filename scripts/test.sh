#!/usr/bin/env bash
# Builds the project and runs every test: once as shipped, and once built by
# clang with AddressSanitizer and UndefinedBehaviorSanitizer, which also runs
# the fuzz targets for a bounded time.
set -euo pipefail
QUMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QUMO_ROOT/scripts/prerequisites.sh"

ensure_packages "${QUMO_TEST_PACKAGES[@]}"
ensure_packages --no-install-recommends "${QUMO_LAB_PACKAGES[@]}"

configure_and_build "$QUMO_ROOT/build" -DQUMO_BUILD_TESTS=ON
(cd "$QUMO_ROOT/build" && ctest --output-on-failure)

configure_and_build "$QUMO_ROOT/build-sanitize" -DCMAKE_CXX_COMPILER=clang++ -DQUMO_SANITIZE=ON -DQUMO_FUZZ=ON -DQUMO_BUILD_TESTS=ON
# The Windows backend's tests run under Wine and are not built by clang.
(cd "$QUMO_ROOT/build-sanitize" && ctest --output-on-failure --label-exclude windows)
