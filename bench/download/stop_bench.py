#!/usr/bin/env python3
"""Stop benchmark: how long zarn.exe takes from "/stop" to its exit, against the goal of 500 ms
and against a program that exits at once after answering (Wine's floor for the same exchange).

A live stream of ffmpeg's test sources is published to nginx's RTMP module in real time;
dl_host starts zarn.exe on it and sends "/stop" after STOP_AFTER seconds, as the library does
(the decision first, then the command, and no more answers on the callback pipe). The
baseline, in the same rounds, is tests/downloader's fake_downloader.exe on "fake://stop": it
answers "/stop", reports stopped and returns from main, so its time is what Wine and dl_host
take for a stop without any downloader work. Rounds alternate the two; the figures are the
median and the worst of each, and the worst of zarn.exe against 500 ms.

This is where the 500 ms bound is measured: the test suites check that a stopped download
ends stopped with a finished file, not how fast, since a busy machine may take longer.

usage (from the build tree):
  python3 bench/download/stop_bench.py --wine build/wine-run \
      --dl-host build/tests/downloader/dl_host.exe --zarn build/bin/zarn.exe \
      --fake build/tests/downloader/fake_downloader.exe --work build/bench/download/stop-work [--rounds 10]
or `cmake --build BUILD --target bench_stop`.
"""

import argparse
import os
import shutil
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "downloader"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402

GOAL_S = 0.5
STOP_AFTER = 2.5


def stop_time(run):
    """Seconds from dl_host's "/stop" to the downloader's exit, or None if the run went wrong."""
    sent = [e for e in run.events("sent") if e["type"] == 3]
    exit_event = run.event("exit")
    if not sent or exit_event is None or [l["type"] for l in run.end_reports] != [dltest.REQ_STOPPED]:
        return None
    return exit_event["time"] - sent[0]["time"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--dl-host", required=True)
    parser.add_argument("--zarn", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    server = rtmpserver.RtmpServer(os.path.join(work, "nginx")).start()
    dltest.keep_wineserver(args.wine)
    url = server.live_url("stopbench")
    publisher = rtmpserver.LivePublisher(url, log_path=os.path.join(work, "publish.log")).start()
    try:
        if not rtmpserver.wait_for_live(url, timeout=20):
            sys.exit("stop_bench: the live stream did not come up")
        times = {"zarn.exe": [], "fake_downloader": []}
        failed = {"zarn.exe": 0, "fake_downloader": 0}
        for n in range(args.rounds):
            for name, exe, source in (("zarn.exe", args.zarn, url), ("fake_downloader", args.fake, "fake://stop")):
                out = dltest.winpath(os.path.join(work, "%s-%d.flv" % (name, n)))
                run = dltest.run_host(args.wine, args.dl_host, exe, source, out, stop_after=STOP_AFTER,
                                      silent_after_stop=True, timeout=40)
                seconds = stop_time(run)
                if seconds is None:
                    failed[name] += 1
                    print("stop_bench: %s round %d did not end as a stop:\n%s" % (name, n, run.describe(12)))
                else:
                    times[name].append(seconds)
    finally:
        publisher.stop()
        server.stop()
        rtmpserver.stop_all()

    print("\n/stop to exit, %d rounds each (seconds)" % args.rounds)
    print("%-16s %8s %8s %8s" % ("", "median", "worst", "failed"))
    for name in ("zarn.exe", "fake_downloader"):
        values = times[name]
        if values:
            print("%-16s %8.3f %8.3f %8d" % (name, statistics.median(values), max(values), failed[name]))
        else:
            print("%-16s %8s %8s %8d" % (name, "-", "-", failed[name]))
    if times["zarn.exe"] and times["fake_downloader"]:
        worst = max(times["zarn.exe"])
        print("zarn.exe worst / goal %.1f s: %.2f (goal <= 1.0); median over the baseline's: %.2f"
              % (GOAL_S, worst / GOAL_S, statistics.median(times["zarn.exe"]) / statistics.median(times["fake_downloader"])))


if __name__ == "__main__":
    main()
