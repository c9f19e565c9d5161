#!/bin/sh
# Builds the benchmarks and runs them all: loading, upload by the window and
# by qumo-upload, and start-up of the window and of qumo-upload.
# Usage: bench/run.sh [BUILD_DIR]   (default: build-bench in the source tree)
# Run it on a quiet machine: the load average is printed before and after.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source=$(dirname "$here")
build=${1:-$source/build-bench}

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j2 bench-load bench-upload bench-startup bench-cli-upload bench-cli-startup bench-station >/dev/null
command -v objcopy >/dev/null || { echo "run.sh: objcopy is missing (apt-get install binutils)" >&2; exit 1; }

# Qt wants a private runtime folder; without one every process warns.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(uname -srm), $(nproc) cores, $(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -n 1)"
echo "commit:  $(git -C "$source" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "load:    $(cut -d ' ' -f 1-3 /proc/loadavg) before"
echo
QT_QPA_PLATFORM=offscreen "$build/bench/bench-load"
echo
QT_QPA_PLATFORM=offscreen "$build/bench/bench-upload"
echo
QT_QPA_PLATFORM=offscreen "$build/bench/bench-cli-upload"
echo
QT_QPA_PLATFORM=offscreen "$build/bench/bench-startup"
if command -v xvfb-run >/dev/null; then
    echo
    xvfb-run --auto-servernum --server-args='-screen 0 1024x768x24' \
        env QT_QPA_PLATFORM=xcb "$build/bench/bench-startup"
fi
echo
"$build/bench/bench-cli-startup"
echo
"$build/bench/bench-station"
echo
echo "load:    $(cut -d ' ' -f 1-3 /proc/loadavg) after"
