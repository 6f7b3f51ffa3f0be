#!/usr/bin/env python3
"""Reconnect benchmark: the 200 MB recorded file of run_bench.py downloaded by zarn.exe straight
from nginx and through a proxy that cuts the connection after every 50 MB, in the same run.

The file is served with a keyframe index (a copy of run_bench's sample made with ffmpeg's
add_keyframe_index), so nginx seeks to the position of each resumed play and every connection
counts its 50 MB anew. Each round runs three downloads, in alternating order: direct, through the proxy without
cuts (what the proxy itself costs), and cut; the medians give

    time ratio = cut wall / (direct wall + backoff waits)     (goal <= 1.3)

where the backoff waits are those zarn.exe announced (1 s per reconnect: each resume delivers
media again, so the waits never grow). The cut download's file is compared with the direct one,
media tag by media tag (nginx drops a message now and then when its output queue is full; a
difference seen also between two direct downloads is nginx's).

usage (from the build tree, after building zarn and dl_host):
  python3 bench/download/reconnect_bench.py --wine build/wine-run \
      --dl-host build/tests/downloader/dl_host.exe --zarn build/bin/zarn.exe \
      --work build/bench/download/work [--rounds 2] [--size-mb 200] [--cut-mb 50]
or `cmake --build BUILD --target bench_reconnect`.
"""

import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_bench  # noqa: E402  (also puts scripts/ and tests/downloader/ on the path)
from run_bench import dltest, rtmpserver  # noqa: E402
from fault_proxy import Fault, FaultProxy  # noqa: E402

RECONNECT = 0x10000  # HRTMP_PARAM_RECONNECT


def indexed_copy(sample, path):
    if os.path.isfile(path) and os.path.getmtime(path) >= os.path.getmtime(sample):
        return
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", sample, "-c", "copy", "-flvflags",
                    "add_keyframe_index", path + ".part.flv"], check=True, timeout=600)
    os.replace(path + ".part.flv", path)


def media_digest(path):
    """(number of media tags, digest of their types, timestamps and bytes)."""
    digest, count = hashlib.sha256(), 0
    for tag in dltest.parse_flv(path).tags:
        if tag.type in (8, 9):
            count += 1
            digest.update(b"%d %d %d " % (tag.type, tag.timestamp, len(tag.data)))
            digest.update(tag.data)
    return count, digest.hexdigest()


def backoff_seconds(stdout):
    """The waits zarn announced: reconnect n waits 2^(n-1) s (capped at 30 s)."""
    waits = 0.0
    for line in stdout.splitlines():
        try:
            request = json.loads(line)
        except ValueError:
            continue
        if request.get("type") != dltest.REQ_PARAM:
            continue
        param = int(dltest.request_args(request["text"]).get("param") or 0)
        if param & ~0xFFFF == RECONNECT and param & 0xFF00:
            waits += min(2 ** (((param >> 8) & 0xFF) - 1), 30)
    return waits


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wine", required=True)
    ap.add_argument("--dl-host", required=True)
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--size-mb", type=float, default=200)
    ap.add_argument("--cut-mb", type=float, default=50)
    args = ap.parse_args()

    work = os.path.abspath(args.work)
    media = os.path.join(work, "media")
    os.makedirs(media, exist_ok=True)
    sample = os.path.join(media, "big.flv")
    run_bench.make_sample(sample, args.size_mb)
    indexed = os.path.join(media, "big-indexed.flv")
    indexed_copy(sample, indexed)
    size = os.path.getsize(indexed)
    cut = int(args.cut_mb * 1e6)
    cuts = int((size - 1) // cut)
    print("file: %s, %.1f MB; a cut after every %.0f MB: %d cuts" % (indexed, size / 1e6, cut / 1e6, cuts))

    dltest.keep_wineserver(args.wine, seconds=120)
    direct_out = os.path.join(work, "reconnect-direct.flv")
    cut_out = os.path.join(work, "reconnect-cut.flv")
    results = {"direct": [], "proxied": [], "cut": []}
    digests = {}
    with rtmpserver.RtmpServer(os.path.join(work, "nginx-reconnect"), media_dir=media, chunk_size=None) as srv:
        for rnd in range(args.rounds):
            order = ("direct", "proxied", "cut")
            for name in (order if rnd % 2 == 0 else order[::-1]):
                out = direct_out if name == "direct" else cut_out
                if os.path.exists(out):
                    os.remove(out)
                plan = [Fault(cut_after_bytes=cut)] * (cuts + 2) if name == "cut" else []
                proxy = FaultProxy(srv.port, plan) if name != "direct" else None
                url = proxy.url("vod/big-indexed.flv") if proxy else srv.vod_url("big-indexed.flv")
                cmd = dltest.host_command(args.wine, args.dl_host, args.zarn, url, dltest.winpath(out), timeout=900)
                wall, _, code, stdout = run_bench.timed(cmd)
                connections = proxy.connections if proxy else 1
                if proxy:
                    proxy.close()
                ok = code == 0 and '"type":28' in stdout
                waits = backoff_seconds(stdout)
                print("round %d %-6s wall %7.3f s  waits %4.1f s  connections %d  %8.1f MB  %s" % (
                    rnd + 1, name, wall, waits, connections, os.path.getsize(out) / 1e6 if os.path.exists(out) else 0,
                    "ok" if ok else "FAILED (exit %d)" % code), flush=True)
                if not ok:
                    print(stdout[-3000:])
                    return 1
                results[name].append((wall, waits))
                digests.setdefault(name, []).append(media_digest(out))

    direct = statistics.median(w for w, _ in results["direct"])
    proxied = statistics.median(w for w, _ in results["proxied"])
    cut_wall = statistics.median(w for w, _ in results["cut"])
    waits = statistics.median(s for _, s in results["cut"])
    print()
    print("direct download:                %8.3f s" % direct)
    print("through the proxy, no cuts:     %8.3f s" % proxied)
    print("through the proxy, cut every %3.0f MB: %8.3f s  (of which backoff waits %.1f s)" % (
        cut / 1e6, cut_wall, waits))
    print("time ratio cut / (direct + waits):  %.2f  (goal <= 1.3)" % (cut_wall / (direct + waits)))
    print("time ratio cut / (proxied + waits): %.2f  (the proxy's own cost left out)" % (
        cut_wall / (proxied + waits)))
    same_direct = len(set(digests["direct"] + digests["proxied"])) == 1
    same = digests["cut"][-1] == digests["direct"][-1]
    print("file through the cuts vs the direct one: %s (%d vs %d media tags)%s" % (
        "identical" if same else "DIFFERENT", digests["cut"][-1][0], digests["direct"][-1][0],
        "" if same_direct else "; the direct downloads differ among themselves too (nginx dropped messages)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
