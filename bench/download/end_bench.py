#!/usr/bin/env python3
"""End benchmark: how long after a recording's last media a download ends, when the server
sends StreamEOF and then no status (nginx drops its last Play.Stop now and then) and keeps the
connection open.

A scripted server (tests/downloader/scripted_server.py) says the stream is recorded, sends 4 s
of media as fast as it can, then StreamEOF, and waits for the client to leave. Each round runs
zarn.exe (through dl_host.exe), an earlier zarn.exe (--zarn-before) and ffmpeg, in turn, each
against a server of its own; the figure is the time from the server's last media to the
client's exit. Goal: at most 0.5 s. ffmpeg is capped at --cap seconds (it may wait for ever).

usage:
  python3 bench/download/end_bench.py --wine build/wine-run \\
      --dl-host build/tests/downloader/dl_host.exe --zarn build/bin/zarn.exe \\
      --work build/bench/end-work [--zarn-before OLD/zarn.exe] [--rounds 5]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "downloader"))
import dltest  # noqa: E402
from scripted_server import (ScriptedRtmpServer, T_AUDIO, T_VIDEO, UC_STREAM_EOF,  # noqa: E402
                             UC_STREAM_IS_RECORDED, audio_payload, video_payload)

STREAM_ID = 1
FRAMES = 100  # 4 s at 25 frames per second


class LastMedia:
    """The script of one round; remembers when its last media went out."""

    def __init__(self):
        self.sent_at = None

    def __call__(self, ctx):
        ctx.user_control(UC_STREAM_IS_RECORDED, STREAM_ID)
        ctx.media(T_VIDEO, 0, video_payload(0, 40, sequence_header=True))
        for i in range(FRAMES):
            ctx.media(T_VIDEO, i * 40, video_payload(i, 2000, keyframe=i % 25 == 0))
            ctx.media(T_AUDIO, i * 40, audio_payload(i))
        self.sent_at = time.monotonic()
        ctx.user_control(UC_STREAM_EOF, STREAM_ID)


def one_round(cmd_of, cap):
    """Runs one client against a fresh server; seconds from the last media to its exit."""
    script = LastMedia()
    server = ScriptedRtmpServer(script, end="none").start()
    proc = subprocess.Popen(cmd_of(server.url("vod/clip")), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    capped = False
    try:
        proc.wait(timeout=cap + 30)
    except subprocess.TimeoutExpired:
        pass
    ended = time.monotonic()
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    server.close()
    if script.sent_at is None:
        raise RuntimeError("the client never played the stream")
    after = ended - script.sent_at
    if after > cap:
        after, capped = cap, True
    return after, capped


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wine", required=True)
    ap.add_argument("--dl-host", required=True)
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--zarn-before")
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cap", type=float, default=10.0)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "end.flv")
    dltest.keep_wineserver(os.path.abspath(args.wine), seconds=300)

    def zarn_cmd(zarn):
        return lambda url: dltest.host_command(os.path.abspath(args.wine), os.path.abspath(args.dl_host),
                                               os.path.abspath(zarn), url, dltest.winpath(out), timeout=60)

    clients = {"zarn.exe": zarn_cmd(args.zarn)}
    if args.zarn_before:
        clients["before"] = zarn_cmd(args.zarn_before)
    clients["ffmpeg"] = lambda url: ["timeout", str(args.cap + 5), "ffmpeg", "-nostdin", "-v", "error", "-y",
                                     "-rtmp_buffer", "36000000", "-i", url, "-c", "copy", "-f", "flv", out]
    results = {k: [] for k in clients}
    for rnd in range(args.rounds):
        order = list(clients) if rnd % 2 == 0 else list(clients)[::-1]
        for k in order:
            after, capped = one_round(clients[k], args.cap)
            results[k].append((after, capped))
            print("round %d %-9s ended %6.3f s after the last media%s" % (
                rnd + 1, k, after, " (capped: still waiting)" if capped else ""), flush=True)
    print("\nrecording's StreamEOF without a status, medians of %d rounds (goal <= 0.5 s):" % args.rounds)
    for k, rows in results.items():
        times = [t for t, _ in rows]
        print("  %-9s %6.3f s (max %6.3f s, %d of %d capped at %.0f s)" % (
            k, statistics.median(times), max(times), sum(1 for _, c in rows if c), len(rows), args.cap))
    if os.path.exists(out):
        os.remove(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
