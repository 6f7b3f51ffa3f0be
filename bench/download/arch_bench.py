#!/usr/bin/env python3
"""x64 beside x86: the download benchmark's main rows for both builds in one run, on one nginx
and the same files, each row with ffmpeg in the same run as its baseline.

Rows (run_bench.py's own measurements, per build):
  200 MB   zarn.exe alone (dl_host) and through the library (zarnget), medians of --rounds
           rounds alternating with ffmpeg: wall and CPU seconds
  N at once  --many downloads of a 98 MB file at once (zarnget -j N against N ffmpeg processes):
           wall, CPU and peak summed PSS
The report gives each figure for x86 and x64, the ratio x64 / x86, and each build's ratio to
ffmpeg, which shows how far the two runs' machine load differed. The programs run are stripped
copies of the build's, as the release bundle ships them (--unstripped: the build tree's own).

usage:
  python3 bench/download/arch_bench.py --x86 build --x64 build-x64 --work build/bench/arch-work \
      [--rounds 3] [--size-mb 200] [--many 32]
or `cmake --build build-x64 --target bench_download_arch` (x64 build, with ZARN_X86_BUILD).
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_bench  # noqa: E402
from run_bench import dltest, rtmpserver  # noqa: E402

ARCHES = ("x86", "x64")  # the report's column order


STRIP = {"x86": "i686-w64-mingw32-strip", "x64": "x86_64-w64-mingw32-strip"}
SHIPPED = ("zarn.exe", "zarnget.exe", "zarnlib.dll")


def shipped_copies(build, arch, work):
    """The build's three programs without their debug information, as the release bundle has
    them: Wine reads the sections of an image into memory, the debug ones too, so the build
    tree's RelWithDebInfo files would count their DWARF (some 9 MiB for the x64 zarn.exe, 2 for
    the x86 one) in every process's PSS."""
    folder = os.path.join(work, "shipped-" + arch)
    os.makedirs(folder, exist_ok=True)
    for name in SHIPPED:
        subprocess.run([STRIP[arch], "-o", os.path.join(folder, name), os.path.join(build, "bin", name)], check=True)
    return folder


def build_args(build, arch, common, work):
    """The run_bench arguments of one build folder."""
    args = argparse.Namespace(**vars(common))
    args.wine = os.path.join(build, "wine-run")
    args.dl_host = os.path.join(build, "tests", "downloader", "dl_host.exe")
    programs = os.path.join(build, "bin") if common.unstripped else shipped_copies(build, arch, work)
    args.zarn = os.path.join(programs, "zarn.exe")
    args.zarnget = os.path.join(programs, "zarnget.exe")
    args.zarnget_before = None
    return args


def start_wineserver(args):
    dltest.keep_wineserver(args.wine, seconds=600)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        pid = run_bench.wineserver_pid(args.wine)
        if pid is not None:
            return pid
        time.sleep(0.1)
    return None


def ratio(a, b):
    return a / b if b else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--x86", required=True, help="the x86 build folder")
    ap.add_argument("--x64", required=True, help="the x64 build folder")
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-mb", type=float, default=200)
    ap.add_argument("--many", type=int, default=32)
    ap.add_argument("--many-mb", type=float, default=98)
    ap.add_argument("--first", choices=ARCHES, default="x86",
                    help="the build measured first (run once each way to see the order's effect)")
    ap.add_argument("--unstripped", action="store_true",
                    help="run the build tree's programs with their debug information, not stripped copies")
    common = ap.parse_args()
    builds = {"x86": os.path.abspath(common.x86), "x64": os.path.abspath(common.x64)}
    work = os.path.abspath(common.work)
    args = {arch: build_args(builds[arch], arch, common, work) for arch in ARCHES}

    media = os.path.join(work, "media")
    os.makedirs(media, exist_ok=True)
    sample = os.path.join(media, "big.flv")
    run_bench.make_sample(sample, common.size_mb)
    run_bench.cut_sample(sample, os.path.join(media, "many.flv"), common.many_mb)
    print("file: %s, %.1f MB" % (sample, os.path.getsize(sample) / 1e6))

    servers = {arch: start_wineserver(args[arch]) for arch in ARCHES}
    run_bench.become_subreaper()  # after the wineservers have detached
    results = {}
    with rtmpserver.RtmpServer(os.path.join(work, "nginx"), media_dir=media, chunk_size=None) as srv:
        for arch in sorted(ARCHES, key=lambda a: a != common.first):
            print("\n---- %s (%s) ----" % (arch, builds[arch]), flush=True)
            run_bench.PREFIX = run_bench.wine_prefix(args[arch].wine)
            folder = os.path.join(work, arch)
            os.makedirs(folder, exist_ok=True)
            size = int(common.size_mb)
            rows = run_bench.through_library_rows(args[arch], srv, media, folder, servers[arch],
                                                  [(size, "big.flv")])
            many = run_bench.many_at_once_rows(args[arch], srv, "many.flv", folder, servers[arch], common.many)
            results[arch] = (rows[size][0], many)

    lines = ["", "x64 against x86, %d MB recorded file (medians of %d rounds) and %d at once (one run), "
             "%s measured first:" % (common.size_mb, common.rounds, common.many, common.first),
        "%-34s %12s %12s %6s %12s %12s" % ("", "x86", "x64", "x64/x86", "x86/ffmpeg", "x64/ffmpeg")]

    def row(label, key, index, scale=1.0, unit="s  "):
        x86, x64 = (results[a] for a in ARCHES)
        if key == "many":
            v86, v64 = x86[1]["zarnget"][index] * scale, x64[1]["zarnget"][index] * scale
            f86, f64 = x86[1]["ffmpeg"][index] * scale, x64[1]["ffmpeg"][index] * scale
        else:
            v86, v64 = x86[0][key][index], x64[0][key][index]
            f86, f64 = x86[0]["ffmpeg"][index], x64[0]["ffmpeg"][index]
        lines.append("%-34s %8.3f %s %8.3f %s %6.2f %12.2f %12.2f" % (
            label, v86, unit, v64, unit, ratio(v64, v86), ratio(v86, f86), ratio(v64, f64)))

    row("zarn.exe alone, wall", "zarn", 0)
    row("zarn.exe alone, CPU", "zarn", 1)
    row("through the library, wall", "zarnget", 0)
    row("through the library, CPU", "zarnget", 1)
    row("%d at once, wall" % common.many, "many", 0)
    row("%d at once, CPU" % common.many, "many", 1)
    row("%d at once, peak PSS" % common.many, "many", 2, scale=1 / 1024.0, unit="MiB")
    lines.append("  CPU counts the Wine process tree and the prefix's wineserver, as run_bench.py does; "
                 "ffmpeg is the same native program in both columns")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
