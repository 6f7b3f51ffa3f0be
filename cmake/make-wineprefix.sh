#!/bin/sh
# Creates (once) the Wine prefix that tests and the demo run in.
set -e
prefix="$1"
stamp="$2"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
touch "$stamp"
