#!/usr/bin/env python3
"""MP4 benchmark: the 200 MB recorded file of run_bench.py downloaded by zarn.exe as FLV
(format 0), fragmented MP4 (format 1) and MP4 with the moov first (format 2), and the user's
alternative to format 1, "FLV, then ffmpeg -c copy to MP4", all in the same run:

    MP4 speed       = FLV wall / format-1 wall                        (goal >= 0.9)
    direct vs remux = (FLV wall + remux wall) / format-1 wall         (goal > 1: MP4 direct faster)
    rewrite         = (format-2 wall - format-1 wall) per GB of file  (the fast-start finish)
    format 2 / FLV  = format-2 wall / FLV wall                        (goal <= 1.15)

With --zarn-before OLD_ZARN_EXE each round also downloads format 2 with that zarn.exe (an
earlier build kept aside), so that its format 2 / FLV is measured in the same run.

Rounds alternate their order; the figures are medians. Each MP4 is checked against the FLV
download with ffprobe (packet counts per stream). With --large-gb N (off by default: it needs
about 3 N GB of disk) a loop of the sample past 4 GB is downloaded in formats 1 and 2 once,
untimed beyond its wall time, and both files are checked the same way, the fast-start one
needing 64-bit chunk offsets.

usage (from the build tree, after building zarn and dl_host):
  python3 bench/download/mp4_bench.py --wine build/wine-run \
      --dl-host build/tests/downloader/dl_host.exe --zarn build/bin/zarn.exe \
      --work build/bench/download/work [--rounds 3] [--size-mb 200] [--large-gb 4.5]
or `cmake --build BUILD --target bench_mp4`.
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_bench  # noqa: E402  (also puts scripts/ and tests/downloader/ on the path)
from run_bench import dltest, rtmpserver  # noqa: E402


def download(args, url, out, fmt, server_pid=None, zarn=None):
    if os.path.exists(out):
        os.remove(out)
    cmd = dltest.host_command(args.wine, args.dl_host, zarn or args.zarn, url, dltest.winpath(out), fmt=fmt, timeout=3600)
    wall, cpu, code, stdout = run_bench.timed(cmd, server_pid, orphans=1)
    if code != 0 or '"type":28' not in stdout:
        print(stdout[-3000:])
        raise RuntimeError("format %d download failed (exit %d)" % (fmt, code))
    return wall, cpu


def remux(flv, mp4):
    if os.path.exists(mp4):
        os.remove(mp4)
    wall, _, code, _ = run_bench.timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", flv, "-c", "copy", mp4])
    if code != 0:
        raise RuntimeError("ffmpeg -c copy failed")
    return wall


def has_co64(path):
    """True when the file's moov (read from the start) holds a co64 box."""
    with open(path, "rb") as f:
        while True:
            header = f.read(8)
            if len(header) < 8:
                return False
            size, kind = struct.unpack(">I4s", header)
            if kind == b"moov":
                return b"co64" in f.read(size - 8)
            if size == 1:
                size = struct.unpack(">Q", f.read(8))[0] - 8
            f.seek(size - 8, 1)


def large_row(args, srv, sample, work):
    big = os.path.join(os.path.dirname(sample), "big-large.flv")
    run_bench.loop_sample(sample, big, args.large_gb * 1000)
    url = srv.vod_url(os.path.basename(big))
    reference = run_bench.packet_counts(big)
    lines = ["", "past 4 GB: %.2f GB recorded file" % (os.path.getsize(big) / 1e9)]
    for fmt in (1, 2):
        out = os.path.join(work, "mp4-large-%d.mp4" % fmt)
        wall, _ = download(args, url, out, fmt)
        counts = run_bench.packet_counts(out)
        lines.append("format %d: %.1f s, %.2f GB, packets %s%s" % (
            fmt, wall, os.path.getsize(out) / 1e9,
            "= source" if counts == reference else "%s != source %s" % (counts, reference),
            (", co64: %s" % has_co64(out)) if fmt == 2 else ""))
        os.remove(out)
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wine", required=True)
    ap.add_argument("--dl-host", required=True)
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-mb", type=float, default=200)
    ap.add_argument("--large-gb", type=float, default=0)
    ap.add_argument("--zarn-before", help="an earlier zarn.exe, whose format 2 is timed beside")
    args = ap.parse_args()
    args.wine, args.dl_host, args.zarn = (os.path.abspath(p) for p in (args.wine, args.dl_host, args.zarn))
    before = os.path.abspath(args.zarn_before) if args.zarn_before else None

    work = os.path.abspath(args.work)
    media = os.path.join(work, "media")
    os.makedirs(media, exist_ok=True)
    sample = os.path.join(media, "big.flv")
    run_bench.make_sample(sample, args.size_mb)
    print("file: %s, %.1f MB" % (sample, os.path.getsize(sample) / 1e6))
    dltest.keep_wineserver(args.wine, seconds=300)
    server_pid = run_bench.wineserver_pid(args.wine)
    run_bench.become_subreaper()  # zarn.exe, which Wine starts detached, is counted as our child
    outs = {0: os.path.join(work, "mp4bench.flv"), 1: os.path.join(work, "mp4bench-1.mp4"),
            2: os.path.join(work, "mp4bench-2.mp4"), "before": os.path.join(work, "mp4bench-2-before.mp4")}
    remuxed = os.path.join(work, "mp4bench-remuxed.mp4")
    walls = {"flv": [], "mp4": [], "faststart": [], "remux": [], "before": []}
    cpus = {"flv": [], "mp4": [], "faststart": [], "before": []}
    report = []
    with rtmpserver.RtmpServer(os.path.join(work, "nginx-mp4"), media_dir=media, chunk_size=None) as srv:
        url = srv.vod_url("big.flv")
        for rnd in range(args.rounds):
            order = ((0, "flv"), (1, "mp4"), (2, "faststart")) + (((2, "before"),) if before else ())
            for fmt, name in (order if rnd % 2 == 0 else order[::-1]):
                out = outs["before" if name == "before" else fmt]
                wall, cpu = download(args, url, out, fmt, server_pid, before if name == "before" else None)
                walls[name].append(wall)
                cpus[name].append(cpu)
                print("round %d %-9s wall %7.3f s  cpu %7.3f s  %8.1f MB" % (
                    rnd + 1, name, wall, cpu, os.path.getsize(out) / 1e6), flush=True)
            walls["remux"].append(remux(outs[0], remuxed))
            print("round %d remux     wall %7.3f s  (ffmpeg -c copy of the FLV)" % (rnd + 1, walls["remux"][-1]))
        counts = {fmt: run_bench.packet_counts(path) for fmt, path in outs.items() if os.path.exists(path)}
        if args.large_gb > 0:
            report += large_row(args, srv, sample, work)
    flv, mp4, fast, rem = (statistics.median(walls[k]) for k in ("flv", "mp4", "faststart", "remux"))
    size_gb = os.path.getsize(outs[1]) / 1e9
    lines = ["", "zarn.exe alone (dl_host), %.0f MB recorded file, medians of %d rounds:" % (
        os.path.getsize(outs[0]) / 1e6, args.rounds),
        "FLV (format 0):                   %8.3f s  (cpu %.3f s)" % (flv, statistics.median(cpus["flv"])),
        "fragmented MP4 (format 1):        %8.3f s  (cpu %.3f s)" % (mp4, statistics.median(cpus["mp4"])),
        "MP4, moov first (format 2):       %8.3f s  (cpu %.3f s)" % (fast, statistics.median(cpus["faststart"])),
        "FLV, then ffmpeg -c copy to MP4:  %8.3f s  (%.3f + %.3f)" % (flv + rem, flv, rem),
        "MP4 speed (FLV wall / format-1 wall):             %.2f  (goal >= 0.9)" % (flv / mp4),
        "direct vs remux ((FLV + remux) / format-1 wall):  %.2f  (goal > 1)" % ((flv + rem) / mp4),
        "fast-start rewrite: %.3f s for %.3f GB = %.2f s per GB (format 2 - format 1)" % (
            fast - mp4, size_gb, (fast - mp4) / size_gb),
        "format 2 / FLV wall:  %.2f  (goal <= 1.15)" % (fast / flv)]
    if before:
        old = statistics.median(walls["before"])
        lines.append("format 2 / FLV wall with the earlier zarn.exe:  %.2f  (%.3f s, cpu %.3f s)" % (
            old / flv, old, statistics.median(cpus["before"])))
    for fmt in (1, 2):
        lines.append("packets format %d %s" % (fmt, "= FLV download" if counts[fmt] == counts[0] else
                                                "!= FLV download %s vs %s" % (counts[fmt], counts[0])))
    # Each file is another download: nginx's RTMP module drops a message now and then when its
    # output queue fills on a play this fast (run_bench.py's capture shows it), for any client.
    lines.append("(packet counts of separate downloads; nginx drops a message now and then at this speed)")
    for path in list(outs.values()) + [remuxed]:
        if os.path.exists(path):
            os.remove(path)
    print("\n".join(lines + report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
