#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, for CMake and CTest (the
# cross-build's CMAKE_CROSSCOMPILING_EMULATOR):
#
#   wine-run.sh [--prefix=DIR] PROGRAM [ARGUMENTS...]
#
# DIR is the Wine prefix (default: $WINEPREFIX). It is created on first use,
# under a lock so that parallel first runs do not race, and reused after.
# The program's exit code is passed through; 53 means Wine did not find the
# program or a DLL it needs (put DLLs beside the program or name their folder
# in WINEPATH).
#
# The program's standard output has "\r\n" line ends (the C runtime writes
# text mode); they are turned into "\n" so that the output reads as on Linux
# to CMake (gtest_discover_tests) and to CTest. Set WINE_RUN_RAW_STDOUT=1 to
# get the bytes unchanged.
set -uo pipefail

prefix=${WINEPREFIX:-}
if [[ ${1:-} == --prefix=* ]]; then
    prefix=${1#--prefix=}
    shift
fi
if [[ -z $prefix || $# -eq 0 ]]; then
    echo "usage: wine-run.sh [--prefix=DIR] PROGRAM [ARGUMENTS...] (or set WINEPREFIX)" >&2
    exit 2
fi
if ! command -v wine >/dev/null; then
    echo "wine-run.sh: wine not found (scripts/setup-windows installs it)" >&2
    exit 127
fi

# Wine wants an absolute prefix that the user owns, so never the default
# ~/.wine (in CI the home folder may belong to someone else).
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The first program of a Wine session starts the session's own processes
# (services, explorer, ...), which inherit its standard output and error and
# keep them open until the session ends, seconds after the program: CTest and
# CMake would wait for that. So the session is started here, with its output
# closed, by a server that outlives each program by a few seconds so that
# consecutive programs share it. Both that and creating the prefix happen
# under a lock, so that parallel first runs do not race.
ready=$prefix/.wine-run-ready
creating=$prefix/.wine-run-creating
(
    flock 9
    if [[ ! -e $ready ]]; then
        # A first run that was cut short leaves its mark: start afresh. A
        # prefix made by someone else is only brought up to date.
        if [[ -e $creating ]]; then
            rm -rf "$prefix"
        fi
        mkdir -p "$prefix" && touch "$creating" || exit 1
        if ! wine wineboot --init </dev/null >"$prefix.log" 2>&1 9>&- || ! wineserver -w 9>&-; then
            echo "wine-run.sh: could not create the Wine prefix $prefix (see $prefix.log)" >&2
            exit 1
        fi
        touch "$ready" && rm -f "$creating"
    fi
    # Starting a server fails when one is running already. The first
    # program of the new server's session only starts the session.
    if wineserver -p3 </dev/null >/dev/null 2>&1 9>&-; then
        wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$prefix.lock" || exit 1

# Wine now and then fails to start a program at all when many start at
# once ("ShellExecuteEx failed: Internal error"): the program never ran, so
# it is started again, up to three times.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2 3; do
    if [[ ${WINE_RUN_RAW_STDOUT:-0} == 1 ]]; then
        wine "$@" 2>"$errors"
        status=$?
    else
        wine "$@" 2>"$errors" | sed -u 's/\r$//'
        status=${PIPESTATUS[0]}
    fi
    if ((attempt < 3)) && grep -q 'ShellExecuteEx failed' "$errors"; then
        sleep 1
        continue
    fi
    cat "$errors" >&2
    break
done
if [[ $status -eq 53 ]]; then
    echo "wine-run.sh: $1 exited with 53: it, or a DLL it needs, was not found" >&2
fi
exit "$status"
