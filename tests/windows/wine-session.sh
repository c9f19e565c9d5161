#!/usr/bin/env bash
# Starts or stops the Wine session that the Windows tests run in: one prefix
# in the build folder and one persistent wineserver for the whole test run,
# so that each test starts fast. Windows go nowhere unless a graphics driver
# is named, such as x11 under Xvfb.
#
#   wine-session.sh start|stop <prefix> [graphics driver]
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would try
# to download.
export WINEDLLOVERRIDES="mscoree,mshtml="
log="$WINEPREFIX.log"

case "$action" in
start)
    # The server and the services that it starts outlive this script; they
    # must not hold the test runner's output open, and the server prints a
    # large dump whenever a pseudo-terminal hangs up.
    mkdir -p "$WINEPREFIX"
    # A server left from an interrupted run would refuse to become persistent.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the Wine prefix $WINEPREFIX ..."
        if ! wineboot -i </dev/null >"$log" 2>&1; then
            cat "$log"
            exit 1
        fi
    fi
    if ! wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "${3:-null}" /f </dev/null >"$log" 2>&1; then
        cat "$log"
        exit 1
    fi
    # Wine's desktop takes its graphics driver when it starts, which may have
    # been before the driver was set: it starts again with a new server. The
    # services that the first program brings up stay for the session; they
    # must not hold a test's output open, so this starts them.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
    if ! wine reg query 'HKCU\Software\Wine\Drivers' /v Graphics </dev/null >"$log" 2>&1; then
        cat "$log"
        exit 1
    fi
    echo "Wine $(wine --version) is ready in $WINEPREFIX"
    ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    echo "Wine session in $WINEPREFIX stopped"
    ;;
*)
    echo "usage: $0 start|stop <prefix> [graphics driver]" >&2
    exit 2
    ;;
esac
