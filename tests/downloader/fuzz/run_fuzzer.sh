#!/bin/sh
# Runs one libFuzzer target from its seeds for a bounded time; exits non-zero on any finding
# (crash, sanitizer report, leak, timeout, memory over the limits) and leaves the input that
# found it in the work folder. New inputs go to the work folder, never to the seeds.
#   run_fuzzer.sh <fuzzer> <seed folder> <work folder> <default seconds>
# ZARN_FUZZ_SECONDS, when set, overrides the default seconds.
set -e
fuzzer=$1 seeds=$2 work=$3
seconds=${ZARN_FUZZ_SECONDS:-$4}
mkdir -p "$work/corpus"
cd "$work"
# rss: the limits in the code keep a run far below this; a single allocation over 256 MB is
# a finding of its own.
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work/corpus" "$seeds"
