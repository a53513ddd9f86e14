#!/bin/sh
# Runs the Windows build's tests under Wine, headless, with one wineserver
# kept up for the whole run and a Wine prefix of the build's own.
# usage: run-under-wine.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# The first program run makes the prefix, before any test starts.
wine cmd.exe /c exit 0 >/dev/null 2>&1
wineserver --persistent || true
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
# Now and then a test's connection to the wineserver drops ("wine client
# error: recvmsg: Connection reset by peer") and the test dies with it: a
# test that fails is run once more. A real failure fails twice.
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-2}" --repeat until-pass:2
