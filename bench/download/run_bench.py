#!/usr/bin/env python3
"""Download benchmark: zarn.exe (under Wine, driven by dl_host) against ffmpeg, same file, same run.

A recorded H.264 + AAC file of at least 200 MB (made once into the work dir, reused after) is
served by nginx's RTMP module on loopback with nginx's default settings. Each round downloads it
once with zarn.exe and once with ffmpeg (-rtmp_buffer 36000000 -i URL -c copy -f flv), in
alternating order; the medians are printed:

  wall time, bytes/s, CPU seconds per 100 MB, and the ratios
    speed ratio = ffmpeg wall / zarn wall                 (goal >= 1.0)
    CPU ratio   = zarn CPU per 100 MB / ffmpeg CPU per 100 MB   (goal <= 1.0)
  and whether zarn's download takes under a tenth of the file's duration.
After the timed rounds, one more (untimed) zarn download runs through a capturing proxy and its
file is compared message by message with what nginx really sent: at this size nginx's RTMP
module now and then drops a message when its output queue is full, so a packet count a little
below the source's can be nginx's doing, for any client.

zarn's CPU is the rusage of the whole wine-run process tree (wine, dl_host.exe, and zarn.exe,
which Wine starts detached and this script adopts as child subreaper), plus the CPU the prefix's
wineserver spent meanwhile (read from /proc); the cost of
starting a Windows program under Wine alone (dl_host with a refused launch) is measured in the
same run and printed beside it.

usage (from the build tree, after building zarn and dl_host):
  python3 bench/download/run_bench.py --wine build/wine-run \
      --dl-host build/tests/downloader/dl_host.exe --zarn build/bin/zarn.exe \
      --work build/bench/download/work [--rounds 3] [--size-mb 200]
or `cmake --build BUILD --target bench_download`.
"""

import argparse
import ctypes
import os
import re
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "downloader"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402

# ~32 Mbit/s of noisy 720p: 60 s give about 240 MB.
BITRATE = "30M"
SECONDS_PER_MB = 60.0 / 230.0


def make_sample(path, size_mb):
    if os.path.isfile(path) and os.path.getsize(path) >= size_mb * 1e6:
        return
    seconds = max(10.0, size_mb * SECONDS_PER_MB * 1.1)
    while True:
        print("making a %.0f s recording (once) ..." % seconds, flush=True)
        rtmpserver.make_recording(path + ".part", duration=seconds, size="1280x720", rate=30,
                                  video_bitrate=BITRATE, audio_bitrate="128k", preset="ultrafast",
                                  gop=60, video_filter="noise=alls=40:allf=t")
        if os.path.getsize(path + ".part") >= size_mb * 1e6:
            os.replace(path + ".part", path)
            return
        seconds *= 1.3


def media_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                          path], capture_output=True, text=True, timeout=60)
    return float(out.stdout.strip())


def packet_counts(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                          "stream=codec_type,nb_read_packets", "-of", "csv=p=0", path],
                         capture_output=True, text=True, timeout=300)
    return sorted(tuple(line.split(",")) for line in out.stdout.split())


def wineserver_pid(wine_run):
    """The wineserver serving the build's prefix (found by its working directory)."""
    try:
        with open(wine_run, encoding="utf-8") as f:
            prefix = re.search(r'WINEPREFIX="?([^"\n]+)"?', f.read()).group(1)
        st = os.stat(prefix)
    except (OSError, AttributeError):
        return None
    want = "server-%x-%x" % (st.st_dev, st.st_ino)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid) as f:
                if not f.read().startswith("wineserver"):
                    continue
            if os.readlink("/proc/%s/cwd" % pid).endswith(want):
                return int(pid)
        except OSError:
            continue
    return None


def process_cpu(pid):
    if pid is None:
        return 0.0
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def become_subreaper():
    """Wine starts a Windows child process detached (double fork); as a child subreaper we
    adopt and reap it, so its CPU time shows up in our RUSAGE_CHILDREN."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER


def reap_orphans(expect, timeout=2.0):
    """Reaps adopted descendants that have ended: at least `expect` of them, within timeout."""
    reaped, deadline = 0, time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return reaped
        if pid:
            reaped += 1
        elif reaped >= expect:
            return reaped
        else:
            time.sleep(0.01)
    return reaped


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(cmd, server_pid=None, orphans=0):
    """(wall seconds, CPU seconds of the whole process tree [+ wineserver], exit code, stdout)."""
    before, server_before = children_cpu(), process_cpu(server_pid)
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, _ = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    reap_orphans(orphans)
    cpu = children_cpu() - before + process_cpu(server_pid) - server_before
    return wall, cpu, proc.returncode, out.decode(errors="replace")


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
    duration = media_duration(sample)
    print("file: %s, %.1f MB, %.1f s" % (sample, os.path.getsize(sample) / 1e6, duration))

    dltest.keep_wineserver(args.wine, seconds=120)
    server_pid, deadline = None, time.monotonic() + 5
    while server_pid is None and time.monotonic() < deadline:  # it may still be starting up
        server_pid = wineserver_pid(args.wine)
        if server_pid is None:
            time.sleep(0.1)
    become_subreaper()  # after the wineserver has detached: it must not become our child
    print("wineserver of the prefix: %s" % ("pid %d (its CPU is counted)" % server_pid if server_pid
                                            else "not found (its CPU is not counted)"))
    zarn_out = os.path.join(work, "zarn.flv")
    ffmpeg_out = os.path.join(work, "ffmpeg.flv")
    results = {"zarn": [], "ffmpeg": []}
    # nginx exactly as configured out of the box: no chunk_size, ping or play_time_fix lines.
    with rtmpserver.RtmpServer(os.path.join(work, "nginx"), media_dir=media, chunk_size=None) as srv:
        url = srv.vod_url("big.flv")
        zarn_cmd = dltest.host_command(args.wine, args.dl_host, args.zarn, url, dltest.winpath(zarn_out),
                                       timeout=600)
        ffmpeg_cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-rtmp_buffer", "36000000", "-i", url,
                      "-c", "copy", "-f", "flv", ffmpeg_out]
        # What starting a Windows program under Wine costs by itself: a launch zarn refuses.
        refused = dltest.host_command(args.wine, args.dl_host, args.zarn, url, dltest.winpath(zarn_out),
                                      key="refuse", timeout=60)
        startup = [timed(refused, server_pid, orphans=1)[:2] for _ in range(2)]
        for rnd in range(args.rounds):
            order = (("zarn", zarn_cmd, zarn_out), ("ffmpeg", ffmpeg_cmd, ffmpeg_out))
            for name, cmd, out in (order if rnd % 2 == 0 else order[::-1]):
                if os.path.exists(out):
                    os.remove(out)
                wall, cpu, code, stdout = timed(cmd, *((server_pid, 1) if name == "zarn" else (None, 0)))
                size = os.path.getsize(out) if os.path.exists(out) else 0
                ok = code == 0 and size > 0 and (name != "zarn" or '"type":28' in stdout)
                print("round %d %-6s wall %7.3f s  cpu %7.3f s  %8.1f MB  %s" % (
                    rnd + 1, name, wall, cpu, size / 1e6, "ok" if ok else "FAILED (exit %d)" % code),
                    flush=True)
                if not ok:
                    print(stdout[-2000:])
                    return 1
                results[name].append((wall, cpu, size))

        # Not timed: one more download through a capturing proxy, to compare zarn's file with
        # what nginx really sent (nginx drops messages when its output queue fills).
        capture = os.path.join(work, "nginx-sent.bin")
        proxy = dltest.CaptureProxy(srv.port, capture)
        checked = os.path.join(work, "zarn-checked.flv")
        run = dltest.run_host(args.wine, args.dl_host, args.zarn,
                              "rtmp://127.0.0.1:%d/vod/big.flv" % proxy.port, dltest.winpath(checked),
                              timeout=600)
        proxy.wait()
        sent = dltest.captured_media(capture)
        written = [(t.type, t.data) for t in dltest.parse_flv(checked).tags if t.type in (8, 9)]
        os.remove(capture)

    counts = {name: packet_counts(out)
              for name, out in (("source", sample), ("zarn", zarn_out), ("ffmpeg", ffmpeg_out))}
    summary = {}
    for name, rows in results.items():
        wall = statistics.median(r[0] for r in rows)
        cpu = statistics.median(r[1] for r in rows)
        size = rows[-1][2]
        summary[name] = (wall, size / wall, cpu / (size / 100e6))
    print()
    print("%-8s %10s %14s %18s" % ("", "wall s", "bytes/s", "CPU s per 100 MB"))
    for name in ("zarn", "ffmpeg"):
        wall, rate, cpu100 = summary[name]
        print("%-8s %10.3f %14.0f %18.3f" % (name, wall, rate, cpu100))
    speed_ratio = summary["ffmpeg"][0] / summary["zarn"][0]
    cpu_ratio = summary["zarn"][2] / summary["ffmpeg"][2]
    print("speed ratio (ffmpeg wall / zarn wall): %.2f  (goal >= 1.0)" % speed_ratio)
    print("CPU ratio (zarn / ffmpeg per 100 MB):  %.2f  (goal <= 1.0)" % cpu_ratio)
    print("Wine start-up alone (refused launch): wall %.3f s, cpu %.3f s" % (
        statistics.median(s[0] for s in startup), statistics.median(s[1] for s in startup)))
    print("nginx defaults: %.1f s file downloaded by zarn in %.3f s = %.3f of its duration (goal < 0.1)"
          % (duration, summary["zarn"][0], summary["zarn"][0] / duration))
    print("through a capturing proxy: nginx sent %d media messages, zarn wrote %d: %s (%s)" % (
        len(sent), len(written), "identical" if sent == written else "DIFFERENT",
        [l["type"] for l in run.end_reports]))
    for name in ("zarn", "ffmpeg"):
        print("packets %-6s %s %s" % (name, counts[name],
                                      "= source" if counts[name] == counts["source"] else
                                      "!= source %s" % counts["source"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
