#!/bin/sh
# test-wine.sh JOBS BUILD_DIR... : every test under Wine, for each build folder (the x86 build
# and the x64 build), as `make test` runs them: one build's suite after the other, each with
# JOBS tests at once, every line marked with the build folder's name. Runs every build's suite
# even when an earlier one failed; fails when any did.
#
# ZARN_ARCHES_AT_ONCE=1 runs the builds' suites side by side instead (each build has its own
# Wine prefix, and so its own wineserver, and its own ports, files and registry), then the
# tests that must have the machine to themselves (RUN_SERIAL: the 500 ms bound between "/stop"
# and the downloader's exit) of each build, one build after the other. Faster on a large
# machine, but tests that race a product timer against the machine's speed (the 4 GB download
# within its stall time) then see twice the load.
#
# Whatever happens, no process of the builds' prefixes outlives the run: each suite's cleanup
# ends them (cmake/wineserver.sh stop), and so does this script when it ends, also when it is
# interrupted.
jobs="$1"
shift
logs=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
builds="$*"
sweep_prefixes() {
  for build in $builds; do
    [ -d "$build/wineprefix" ] && python3 "$here/../cmake/wine_prefix.py" sweep "$build/wineprefix" | sed "s/^/[$(basename "$build")] /"
  done
  rm -rf "$logs"
}
trap 'sweep_prefixes' EXIT
trap 'exit 130' INT TERM

# The names of a build's RUN_SERIAL tests as one CTest regular expression.
serial_tests() {
  (cd "$1" && ctest --show-only=json-v1) | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
names = [t["name"] for t in tests
         if any(p["name"] == "RUN_SERIAL" and p["value"] for p in t.get("properties", []))]
print("^(%s)$" % "|".join(names) if names else "^$")'
}

# A suite starts no further test while the machine's load is above twice its processors: on
# a machine busy with other work (other clones' suites among it) the suite runs fewer tests at
# once instead of starving all of them past their harness's time-outs. The load average is the
# whole machine's, so the threshold counts all its processors (nproc --all), not only those a
# taskset leaves the run: else a run on two cores of a busy machine would wait for ever.
test_load=$(( $(nproc --all) * 2 ))

run_suite() {  # build, ctest arguments...
  build="$1"
  shift
  name=$(basename "$build")
  (cd "$build" && ctest --output-on-failure --test-load "$test_load" "$@"; echo $? >>"$logs/$name.status") 2>&1 |
    sed -u "s/^/[$name] /"
}

if [ "${ZARN_ARCHES_AT_ONCE:-0}" = 1 ]; then
  for build in "$@"; do
    run_suite "$build" -j "$jobs" -E "$(serial_tests "$build")" &
  done
  wait
  for build in "$@"; do
    run_suite "$build" -R "$(serial_tests "$build")"
  done
else
  for build in "$@"; do
    run_suite "$build" -j "$jobs"
  done
fi

# Wine 8's wineserver can die of an assertion in its socket poll (server/sock.c,
# complete_async_poll: "output->count == signaled_count"), a fault of that server under many
# polls at once (seen here on busy machines, and reported by others for download managers
# under Wine 8); every program of the prefix then loses its server and their tests fail.
# Recognised by that assertion in the server's own output (wineserver.log), and only then, the
# failed tests of that suite run once more, and the run says so.
wine_crash='complete_async_poll: Assertion'
for build in "$@"; do
  name=$(basename "$build")
  if grep -qv '^0$' "$logs/$name.status" && grep -qs "$wine_crash" "$build/wineserver.log"; then
    echo "wine-retry: [$name] the wineserver died of Wine's own assertion" \
      "($(grep -m1 "$wine_crash" "$build/wineserver.log")); the failed tests run once more"
    mv "$build/wineserver.log" "$build/wineserver-crashed.log"
    : >"$logs/$name.status"
    run_suite "$build" -j "$jobs" --rerun-failed
  fi
done

status=0
for build in "$@"; do
  if grep -qv '^0$' "$logs/$(basename "$build").status"; then
    echo "test-wine: tests failed in $build" >&2
    status=1
  fi
  # Each retry of a failure shown to be Wine's own says so with "wine-retry:"; CTest keeps the
  # output of passing tests only in its log, so the run prints them here.
  if grep -h "wine-retry:" "$build/Testing/Temporary/LastTest.log" 2>/dev/null | sed "s/^/[$(basename "$build")] /"; then :; fi
  if [ -s "$build/wineserver.failed" ]; then
    echo "test-wine: the wineserver of $build/wineprefix misbehaved during the run:" >&2
    sed 's/^/  /' "$build/wineserver.failed" >&2
  fi
done
exit $status
