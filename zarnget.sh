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
#
# A terminal's Ctrl+C goes to every process of the foreground group, and under Wine that
# would include the downloaders zarnget's library starts, which would end on the spot. So
# zarnget runs in a session of its own and only zarnget hears Ctrl+C, as SIGINT, which Wine
# turns into its console Ctrl+C; zarnget then stops its downloads properly.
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

# A background command's standard input would be /dev/null; hand it ours through fd 3.
exec 3<&0
setsid wine "$exe" "$@" <&3 3<&- &
pid=$!
exec 3<&-
trap 'kill -INT $pid 2>/dev/null' INT
trap 'kill -TERM $pid 2>/dev/null' TERM HUP
# wait returns early when a trap runs; go on waiting until zarnget has really ended.
while :; do
  wait $pid
  status=$?
  kill -0 $pid 2>/dev/null || break
done
exit $status
