#!/bin/sh
# zarnget on Linux: runs build/bin/zarnget.exe under Wine, in the build tree's own 32-bit
# prefix (build/wineprefix), with every argument passed through unchanged:
#
#   ./zarnget.sh rtmp://127.0.0.1:1935/vod/clip.flv
#   ./zarnget.sh -j 2 -d /tmp/videos -i urls.txt
#
# Linux paths work as they are (Wine maps / to drive Z:). On Windows there is nothing to
# wrap: run build\bin\zarnget.exe directly, with zarnlib.dll and zarn.exe beside it.
# ZARNGET_BUILD names another build folder (default: build next to this script).
here=$(cd "$(dirname "$0")" && pwd)
build=${ZARNGET_BUILD:-$here/build}
exe=$build/bin/zarnget.exe
if [ ! -f "$exe" ]; then
  echo "zarnget: $exe is not built yet (run: make build)" >&2
  exit 2
fi
export WINEPREFIX="$build/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$exe" "$@"
