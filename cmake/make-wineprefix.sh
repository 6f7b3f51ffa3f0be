#!/bin/sh
# make-wineprefix.sh PREFIX STAMP [WINEARCH [LOADER]]: creates (once) the Wine prefix that
# tests and the demo run in; win32 unless told otherwise.
set -e
prefix="$1"
stamp="$2"
arch="${3:-win32}"
loader="${4:-wine}"
export WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  "$loader" wineboot -i >/dev/null 2>&1
  wineserver -w
fi
touch "$stamp"
