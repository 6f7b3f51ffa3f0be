#!/usr/bin/env python3
"""RTMPT download benchmark: the same recorded file through the tests' RTMPT gateway
(tests/downloader/rtmpt_gateway.py, HTTP in front of nginx's RTMP port) against the plain
rtmp:// download in the same run, on loopback. Rounds alternate their order; the medians are
printed with the ratio

    RTMPT / RTMP = RTMP wall / RTMPT wall      (goal >= 0.8)

and the requests the tunnel made. With --ffmpeg, ffmpeg's own rtmp:// and rtmpt:// clients
take the same two routes in the same rounds: their ratio is what the gateway alone costs, since
ffmpeg's client is the same program on both. CPU is counted as run_bench.py counts it (process tree plus the
prefix's wineserver). The gateway is Python: what it costs (one answer of at most
--answer-kb per request, copied twice) is part of the RTMPT figure, so the ratio is a lower
bound for a server that answers in native code.

usage (from the build tree):
  python3 bench/download/rtmpt_bench.py --wine build/wine-run \\
      --dl-host build/tests/downloader/dl_host.exe --zarn build/bin/zarn.exe \\
      --work build/bench/download/work [--rounds 3] [--size-mb 100] [--answer-kb 1024] [--ffmpeg]
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_bench import (ROOT, become_subreaper, make_sample, media_duration, packet_counts,  # noqa: E402
                       timed, wineserver_pid)

sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "downloader"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402
from rtmpt_gateway import Gateway  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wine", required=True)
    ap.add_argument("--dl-host", required=True)
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-mb", type=float, default=100)
    ap.add_argument("--answer-kb", type=int, default=1024)
    ap.add_argument("--ffmpeg", action="store_true", help="also ffmpeg's clients on both routes")
    args = ap.parse_args()

    work = os.path.abspath(args.work)
    media = os.path.join(work, "media")
    os.makedirs(media, exist_ok=True)
    sample = os.path.join(media, "big.flv")
    make_sample(sample, args.size_mb)
    print("file: %s, %.1f MB, %.1f s" % (sample, os.path.getsize(sample) / 1e6, media_duration(sample)))
    dltest.keep_wineserver(args.wine, seconds=120)
    server_pid = wineserver_pid(args.wine)
    become_subreaper()

    names = ["rtmp", "rtmpt"] + (["ffmpeg-rtmp", "ffmpeg-rtmpt"] if args.ffmpeg else [])
    outputs = {name: os.path.join(work, name + ".flv") for name in names}
    results = {name: [] for name in outputs}
    with rtmpserver.RtmpServer(os.path.join(work, "nginx-rtmpt"), media_dir=media, chunk_size=None) as srv:
        gateway = Gateway(srv.port, answer_limit=args.answer_kb << 10)
        urls = {"rtmp": srv.vod_url("big.flv"), "rtmpt": gateway.url("vod/big.flv")}
        urls["ffmpeg-rtmp"], urls["ffmpeg-rtmpt"] = urls["rtmp"], urls["rtmpt"]
        order = names
        try:
            for rnd in range(args.rounds):
                for name in (order if rnd % 2 == 0 else order[::-1]):
                    out = outputs[name]
                    if os.path.exists(out):
                        os.remove(out)
                    before = gateway.count("idle") + gateway.count("send")
                    busy_before, gaps_before = gateway.timings()
                    if name.startswith("ffmpeg"):
                        # The buffer ours asks for too: with ffmpeg's default nginx paces the stream.
                        command = ["ffmpeg", "-nostdin", "-v", "error", "-rtmp_buffer", "36000000", "-i", urls[name],
                                   "-c", "copy", "-f", "flv", "-y", out]
                        wall, cpu, code, stdout = timed(command)
                        stdout = '"type":28' if code == 0 else stdout  # the completion the check below looks for
                    else:
                        command = dltest.host_command(args.wine, args.dl_host, args.zarn, urls[name],
                                                      dltest.winpath(out), timeout=900)
                        wall, cpu, code, stdout = timed(command, server_pid, 1)
                    requests = gateway.count("idle") + gateway.count("send") - before
                    busy, gaps = (now - then for now, then in zip(gateway.timings(), (busy_before, gaps_before)))
                    size = os.path.getsize(out) if os.path.exists(out) else 0
                    ok = code == 0 and size > 0 and '"type":28' in stdout
                    split = "  gateway answering %6.3f s, client's turns %6.3f s" % (busy, gaps) if requests else ""
                    print("round %d %-12s wall %7.3f s  cpu %7.3f s  %8.1f MB  %6d requests  %s%s" % (
                        rnd + 1, name, wall, cpu, size / 1e6, requests, "ok" if ok else "FAILED (exit %d)" % code,
                        split), flush=True)
                    if not ok:
                        print(stdout[-2000:])
                        return 1
                    results[name].append((wall, cpu, size))
        finally:
            gateway.stop()

    print()
    print("%-7s %10s %14s %18s" % ("", "wall s", "bytes/s", "CPU s per 100 MB"))
    summary = {}
    for name, rows in results.items():
        wall, cpu, size = (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows),
                           rows[-1][2])
        summary[name] = wall
        print("%-7s %10.3f %14.0f %18.3f" % (name, wall, size / wall, cpu / (size / 100e6)))
    print("RTMPT / RTMP (RTMP wall / RTMPT wall):   %.2f  (goal >= 0.8)" % (summary["rtmp"] / summary["rtmpt"]))
    if args.ffmpeg:
        print("ffmpeg's RTMPT / RTMP, the gateway's own share:   %.2f" % (
            summary["ffmpeg-rtmp"] / summary["ffmpeg-rtmpt"]))
    # nginx's RTMP module drops a message now and then when its output queue is full (see
    # run_bench.py): counts, not identity, are shown.
    for name in outputs:
        print("packets %-6s %s" % (name, packet_counts(outputs[name])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
