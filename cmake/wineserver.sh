#!/bin/sh
# wineserver.sh start|stop PREFIX WINE_RUN [KEEPER]: one wineserver for a whole test run.
#
# A wineserver that a test's first Wine program starts on demand inherits that test's output
# pipes and holds them open for as long as it lives, so CTest counts the test as running until
# the server ends, which is only after every other test has stopped using Wine. Started here,
# with no pipes of CTest's, and kept until the run's cleanup, the server (and the prefix's
# background services, warmed up here as well) serves every test.
#
# The server runs in the foreground under wine_prefix.py serve, which notices at once when it
# ends (and how: its signal or exit code; a core file is kept), when the prefix has no server
# while its programs live, two servers, or another one than before; it notes what it saw in the
# build folder's wineserver.failed, and stop fails with that text. Stop also ends every process
# of the prefix that is left, whatever the tests did. KEEPER (tests/tools/prefix_keeper.cpp)
# is started last and lives until stop: it keeps the prefix's services and desktop up.
set -e
action="$1"
export WINEPREFIX="$2" WINEDEBUG=-all
here=$(cd "$(dirname "$0")" && pwd)
state=$(dirname "$2")
watch_pid="$state/wineserver-watch.pid"
failed="$state/wineserver.failed"

stop_watch() {
  if [ -f "$watch_pid" ]; then
    kill "$(cat "$watch_pid")" 2>/dev/null || true
    rm -f "$watch_pid"
  fi
}

case "$action" in
  start)
    stop_watch
    rm -f "$failed" "$state/wineserver.log"
    # A server left over from an earlier run may end at any moment: replace it, and whatever
    # programs of the prefix an interrupted run left behind.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    python3 "$here/wine_prefix.py" sweep "$2"
    setsid python3 "$here/wine_prefix.py" serve "$2" "$state" </dev/null >/dev/null 2>&1 &
    echo $! >"$watch_pid"
    python3 "$here/wine_prefix.py" ready "$2" || { echo "wineserver.sh: the wineserver did not start" >&2; exit 1; }
    "$3" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
    # Wine ends the prefix's services and desktop a few seconds after its last ordinary program;
    # restarted by a test, they would hold that test's output pipes. The keeper holds them for
    # the run, with no pipes of CTest's; stop's wineserver -k ends it.
    if [ -n "${4:-}" ]; then
      setsid "$3" "$4" </dev/null >/dev/null 2>&1 &
    fi
    ;;
  stop)
    stop_watch
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    python3 "$here/wine_prefix.py" sweep "$2"
    if [ -s "$failed" ]; then
      echo "wineserver.sh: the prefix's wineserver misbehaved during the run:" >&2
      cat "$failed" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: wineserver.sh start|stop PREFIX WINE_RUN [KEEPER]" >&2
    exit 2
    ;;
esac
