#!/usr/bin/env python3
"""RTMPS download benchmark: the same recorded file (at least 200 MB) through nginx's stream
module terminating TLS in front of its RTMP module, against the plain rtmp:// download in the
same run and against ffmpeg's own rtmps:// download of the same URL. Rounds alternate their
order; the medians are printed with the ratios

    TLS / plain   = plain wall / zarn's TLS wall          (goal >= 0.5)
    TLS vs ffmpeg = ffmpeg's TLS wall / zarn's TLS wall    (goal >= 1.0)

The server's certificate comes from a CA made here, which zarn.exe trusts through the
TlsCaFile setting (written into the prefix for the run and put back) and ffmpeg through
-ca_file. CPU is counted as run_bench.py counts it (process tree plus the prefix's wineserver).

Under Wine, SChannel's record decryption is 32-bit GnuTLS/nettle; with nginx's default choice,
AES-GCM, nettle's i386 GHASH has no carry-less-multiply code and takes most of zarn.exe's CPU
(perf: about 80 % of zarn.exe's samples in libnettle, 60 % in _nettle_ghash_update), while ffmpeg
decrypts with 64-bit code. On Windows, SChannel's own AES-GCM is used instead.

usage (from the build tree):
  python3 bench/download/rtmps_bench.py --wine build/wine-run \\
      --dl-host build/tests/downloader/dl_host.exe --zarn build/bin/zarn.exe \\
      --work build/bench/download/work [--rounds 3] [--size-mb 200]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_bench import (ROOT, become_subreaper, make_sample, media_duration, packet_counts,  # noqa: E402
                       timed, wineserver_pid)

sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "downloader"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402

SETTINGS_KEY = "HKCU\\Software\\Quorvel\\ZARN"


def reg(wine, *args):
    """`reg` in the prefix: (exit code, output), through a file (Wine's system processes would
    hold a pipe open)."""
    with tempfile.TemporaryFile() as out:
        proc = subprocess.run([wine, "reg", *args], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=60)
        out.seek(0)
        return proc.returncode, out.read().decode(errors="replace")


def saved_ca_setting(wine):
    code, text = reg(wine, "query", SETTINGS_KEY, "/v", "TlsCaFile")
    for line in text.splitlines() if code == 0 else []:
        words = line.split(None, 2)
        if len(words) == 3 and words[0].lower() == "tlscafile":
            return words[2]
    return None


def restore_ca_setting(wine, value):
    if value is None:
        reg(wine, "delete", SETTINGS_KEY, "/v", "TlsCaFile", "/f")
    else:
        reg(wine, "add", SETTINGS_KEY, "/v", "TlsCaFile", "/t", "REG_SZ", "/d", value, "/f")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wine", required=True)
    ap.add_argument("--dl-host", required=True)
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-mb", type=float, default=200)
    args = ap.parse_args()

    work = os.path.abspath(args.work)
    media = os.path.join(work, "media")
    os.makedirs(media, exist_ok=True)
    sample = os.path.join(media, "big.flv")
    make_sample(sample, args.size_mb)
    print("file: %s, %.1f MB, %.1f s" % (sample, os.path.getsize(sample) / 1e6, media_duration(sample)))
    pki = os.path.join(work, "pki")
    ca = rtmpserver.make_ca(pki, "bench-ca")
    cert = rtmpserver.make_certificate(pki, "localhost", ["localhost"], ca)

    dltest.keep_wineserver(args.wine, seconds=120)
    server_pid, deadline = None, time.monotonic() + 5
    while server_pid is None and time.monotonic() < deadline:
        server_pid = wineserver_pid(args.wine)
        if server_pid is None:
            time.sleep(0.1)
    saved = saved_ca_setting(args.wine)
    reg(args.wine, "add", SETTINGS_KEY, "/v", "TlsCaFile", "/t", "REG_SZ", "/d", dltest.winpath(ca[0]), "/f")
    become_subreaper()
    try:
        return run_rounds(args, work, media, ca, cert, server_pid)
    finally:
        restore_ca_setting(args.wine, saved)


def run_rounds(args, work, media, ca, cert, server_pid):
    outputs = {name: os.path.join(work, name + ".flv") for name in ("plain", "tls", "ffmpeg_tls")}
    results = {name: [] for name in outputs}
    with rtmpserver.RtmpServer(os.path.join(work, "nginx-tls"), media_dir=media, chunk_size=None,
                               tls_fronts={"bench": cert}) as srv:
        plain_url, tls_url = srv.vod_url("big.flv"), srv.tls_url("bench", "vod", "big.flv")
        commands = {
            "plain": dltest.host_command(args.wine, args.dl_host, args.zarn, plain_url,
                                         dltest.winpath(outputs["plain"]), timeout=600),
            "tls": dltest.host_command(args.wine, args.dl_host, args.zarn, tls_url,
                                       dltest.winpath(outputs["tls"]), timeout=600),
            "ffmpeg_tls": ["ffmpeg", "-nostdin", "-v", "error", "-y", "-rtmp_buffer", "36000000",
                           "-tls_verify", "1", "-ca_file", ca[0], "-i", tls_url, "-c", "copy", "-f", "flv",
                           outputs["ffmpeg_tls"]],
        }
        order = ["plain", "tls", "ffmpeg_tls"]
        ffmpeg_works = True
        for rnd in range(args.rounds):
            for name in (order if rnd % 2 == 0 else order[::-1]):
                if name == "ffmpeg_tls" and not ffmpeg_works:
                    continue
                out = outputs[name]
                if os.path.exists(out):
                    os.remove(out)
                zarn = name != "ffmpeg_tls"
                wall, cpu, code, stdout = timed(commands[name], *((server_pid, 1) if zarn else (None, 0)))
                size = os.path.getsize(out) if os.path.exists(out) else 0
                ok = code == 0 and size > 0 and (not zarn or '"type":28' in stdout)
                print("round %d %-10s wall %7.3f s  cpu %7.3f s  %8.1f MB  %s" % (
                    rnd + 1, name, wall, cpu, size / 1e6, "ok" if ok else "FAILED (exit %d)" % code), flush=True)
                if not ok and not zarn:
                    print("ffmpeg's rtmps:// download does not work here: its row is left out")
                    ffmpeg_works = False
                    continue
                if not ok:
                    print(stdout[-2000:])
                    return 1
                results[name].append((wall, cpu, size))

    summary = {}
    print()
    print("%-11s %10s %14s %18s" % ("", "wall s", "bytes/s", "CPU s per 100 MB"))
    for name, rows in results.items():
        if not rows:
            continue
        wall, cpu, size = (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows),
                           rows[-1][2])
        summary[name] = wall
        print("%-11s %10.3f %14.0f %18.3f" % (name, wall, size / wall, cpu / (size / 100e6)))
    print("TLS / plain (plain wall / TLS wall):       %.2f  (goal >= 0.5)" % (summary["plain"] / summary["tls"]))
    if "ffmpeg_tls" in summary:
        print("TLS vs ffmpeg (ffmpeg wall / zarn wall):   %.2f  (goal >= 1.0)" % (
            summary["ffmpeg_tls"] / summary["tls"]))
    # nginx's RTMP module drops a message now and then when its output queue is full (see
    # run_bench.py), more often behind the slower TLS front: counts, not identity, are shown.
    for name in outputs:
        if results[name]:
            print("packets %-10s %s" % (name, packet_counts(outputs[name])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
