#!/bin/sh
# wineserver.sh start|stop PREFIX WINE_RUN: one wineserver for a whole test run.
#
# A wineserver that a test's first Wine program starts on demand inherits that test's output
# pipes and holds them open for as long as it lives, so CTest counts the test as running until
# the server ends, which is only after every other test has stopped using Wine. Started here,
# with no pipes of CTest's, and kept until the run's cleanup, the server (and the prefix's
# background services, warmed up here as well) serves every test.
set -e
action="$1"
export WINEPREFIX="$2" WINEDEBUG=-all
case "$action" in
  start)
    # A server left over from an earlier run may end at any moment: replace it.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1
    "$3" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wineserver.sh start|stop PREFIX WINE_RUN" >&2
    exit 2
    ;;
esac
