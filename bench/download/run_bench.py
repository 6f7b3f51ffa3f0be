#!/usr/bin/env python3
"""Download benchmark: zarn.exe alone, through the library (zarnget), many at once and live, each
row against ffmpeg in the same run.

Recorded H.264 + AAC files (a sample of at least 200 MB made once into the work dir, a 20 MB cut
and a 1 GB loop of it) are served by nginx's RTMP module on loopback with nginx's default
settings; ffmpeg downloads with -rtmp_buffer 36000000 -i URL -c copy -f flv. Rows (--rows):

  alone    zarn.exe driven by dl_host against ffmpeg on the sample, alternating rounds; medians of
           wall time, bytes/s, CPU seconds per 100 MB, and the ratios
             speed ratio = ffmpeg wall / zarn wall                     (goal >= 1.0)
             CPU ratio   = zarn CPU per 100 MB / ffmpeg CPU per 100 MB   (goal <= 1.0)
           and whether zarn's download takes under a tenth of the file's duration. After the
           timed rounds, one more (untimed) zarn download runs through a capturing proxy and its
           file is compared message by message with what nginx really sent: at this size nginx's
           RTMP module now and then drops a message when its output queue is full, so a packet
           count a little below the source's can be nginx's doing, for any client.
  library  20 MB, 200 MB and 1 GB through zarnget.exe (the library end to end), zarn.exe alone
           and ffmpeg: what the library adds to zarn.exe's time (goal <= 100 ms; zarnget sets the
           library's PreLaunchWait to 0), and zarnget / ffmpeg wall (goals <= 1.0 at 20 MB and
           <= 0.7 from 200 MB up); --zarnget-before runs an earlier build beside it
  many     32 downloads of a 98 MB file at once: zarnget -j 32 against 32 ffmpeg processes;
           wall, CPU and peak summed PSS (goals: each below ffmpeg's)
  live     a live stream published from the sample in real time for 60 s, taken by zarnget and
           ffmpeg at once: CPU of the downloader side against ffmpeg's (goal <= 1.0)

zarn's CPU is the rusage of the whole wine-run process tree (wine, dl_host.exe or zarnget.exe, and
zarn.exe, which Wine starts detached and this script adopts as child subreaper), plus the CPU the
prefix's wineserver spent meanwhile (read from /proc); the cost of starting a Windows program
under Wine alone (dl_host with a refused launch) is measured in the same run and printed beside
it.

usage (from the build tree, after building zarn, zarnget and dl_host):
  python3 bench/download/run_bench.py --wine build/wine-run \
      --dl-host build/tests/downloader/dl_host.exe --zarn build/bin/zarn.exe \
      --work build/bench/download/work [--rounds 3] [--size-mb 200] [--rows alone,library,many,live]
or `cmake --build BUILD --target bench_download`.
"""

import argparse
import ctypes
import os
import re
import resource
import statistics
import subprocess
import shutil
import sys
import threading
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


# ---------------------------------------------------------------------------------------------
# Rows through the library (zarnget), 32 at once, and live: helpers


def cut_sample(source, path, size_mb):
    """A copy of the first size_mb of source (stream copy, made once)."""
    if os.path.isfile(path) and os.path.getsize(path) > 0:
        return
    seconds = size_mb * 1e6 / os.path.getsize(source) * media_duration(source)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-t", "%.2f" % seconds, "-c", "copy",
                    "-f", "flv", path + ".part"], check=True, timeout=300)
    os.replace(path + ".part", path)


def loop_sample(source, path, size_mb):
    """source played over and over (stream copy, timestamps going on) until size_mb, made once."""
    if os.path.isfile(path) and os.path.getsize(path) >= size_mb * 1e6:
        return
    loops = int(size_mb * 1e6 // os.path.getsize(source))
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", str(loops), "-i", source, "-c", "copy",
                    "-f", "flv", path + ".part"], check=True, timeout=600)
    os.replace(path + ".part", path)


def zarnget_command(wine, zarnget, args):
    """zarnget.exe under the build's wine-run (no terminal, so plain output lines)."""
    return [wine, zarnget, "-q"] + list(args)


def ffmpeg_command(url, out, extra=()):
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", "-rtmp_buffer", "36000000"] + list(extra) + [
        "-i", url, "-c", "copy", "-f", "flv", out]


def process_pss_kib(pid):
    """Proportional set size of a process (shared pages split between their users), 0 if gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# The Wine prefix whose processes pids_named looks at (set by main from --wine); other builds on
# the machine run programs of the same names in prefixes of their own.
PREFIX = None


def wine_prefix(wine_run):
    with open(wine_run, encoding="utf-8") as f:
        return re.search(r'WINEPREFIX="?([^"\n]+)"?', f.read()).group(1)


def pids_named(names):
    """Processes of PREFIX whose command name is one of names (Wine names a Windows process after
    its exe)."""
    found = []
    marker = ("WINEPREFIX=%s" % PREFIX).encode() + b"\0" if PREFIX else b""
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if f.read().strip() not in names:
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if marker in f.read():
                        found.append(int(pid))
            except OSError:
                pass
    return found


def wait_until_gone(names, timeout=10.0):
    """Waits (bounded) until no process of these names runs: Wine ends a Windows program a little
    after its parent has seen it end."""
    deadline = time.monotonic() + timeout
    while pids_named(names) and time.monotonic() < deadline:
        time.sleep(0.05)


class MemorySampler:
    """Samples the summed PSS of the processes pids() names, every interval; .peak_kib."""

    def __init__(self, pids, interval=0.1):
        self.pids, self.interval, self.peak_kib = pids, interval, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.peak_kib = max(self.peak_kib, sum(process_pss_kib(pid) for pid in self.pids()))
            self._stop.wait(self.interval)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def server_alive(pid):
    return pid is not None and os.path.exists("/proc/%d" % pid)


def run_together(commands, server_pid=None, orphans=0, memory_pids=None):
    """Starts every command at once and waits for all: (wall, CPU of all their process trees
    [+ wineserver], exit codes, peak summed PSS in KiB of memory_pids() or of the commands)."""
    before, server_before = children_cpu(), process_cpu(server_pid)
    start = time.monotonic()
    procs = [subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
             for cmd in commands]
    pids = memory_pids or (lambda: [p.pid for p in procs])
    with MemorySampler(pids) as memory:
        codes = [os.waitstatus_to_exitcode(os.wait4(p.pid, 0)[1]) for p in procs]
        wall = time.monotonic() - start
        if orphans:
            wait_until_gone(("zarn.exe",))
        reap_orphans(orphans, timeout=10)
        reap_orphans(0)  # any other adopted process that has ended
    for p in procs:
        p.returncode = 0  # reaped above; keeps Popen from waiting again
    cpu = children_cpu() - before + process_cpu(server_pid) - server_before
    return wall, cpu, codes, memory.peak_kib


def zarn_side_pids(server_pid):
    return lambda: pids_named(("zarn.exe", "zarnget.exe")) + ([server_pid] if server_pid else [])


def through_library_rows(args, srv, media, work, server_pid, sizes):
    """zarnget, zarn.exe alone (dl_host) and ffmpeg on recorded files of each size, alternating."""
    rows = {}
    for size_mb, name in sizes:
        url = srv.vod_url(name)
        outs = {k: os.path.join(work, "%s-%d.flv" % (k, size_mb)) for k in ("zarnget", "zarn", "ffmpeg")}
        if args.zarnget_before:
            outs["before"] = os.path.join(work, "before-%d.flv" % size_mb)
        cmds = {
            "zarnget": (zarnget_command(args.wine, args.zarnget, ["-o", dltest.winpath(outs["zarnget"]), url]), 1),
            "zarn": (dltest.host_command(args.wine, args.dl_host, args.zarn, url, dltest.winpath(outs["zarn"]),
                                         timeout=600), 1),
            "ffmpeg": (ffmpeg_command(url, outs["ffmpeg"]), 0),
        }
        if args.zarnget_before:
            cmds["before"] = (zarnget_command(args.wine, args.zarnget_before,
                                              ["-o", dltest.winpath(outs["before"]), url]), 1)
        results = {k: [] for k in cmds}
        rounds = args.rounds if size_mb < 500 else max(1, args.rounds - 1)
        for rnd in range(rounds):
            order = list(cmds) if rnd % 2 == 0 else list(cmds)[::-1]
            for k in order:
                if os.path.exists(outs[k]):
                    os.remove(outs[k])
                cmd, orphans = cmds[k]
                wall, cpu, code, _ = timed(cmd, server_pid if orphans else None, orphans)
                size = os.path.getsize(outs[k]) if os.path.exists(outs[k]) else 0
                print("%5d MB round %d %-8s wall %7.3f s  cpu %7.3f s  %8.1f MB  %s" % (
                    size_mb, rnd + 1, k, wall, cpu, size / 1e6, "ok" if code == 0 and size else "FAILED %d" % code),
                    flush=True)
                if code != 0 or not size:
                    raise RuntimeError("%s failed on %s" % (k, name))
                results[k].append((wall, cpu))
        counts = {k: packet_counts(outs[k]) for k in ("zarnget", "ffmpeg")}
        counts["source"] = packet_counts(os.path.join(media, name))
        rows[size_mb] = ({k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v))
                          for k, v in results.items()}, counts)
        for out in outs.values():
            if os.path.exists(out):
                os.remove(out)
    return rows


def many_at_once_rows(args, srv, name, work, server_pid, count=32):
    """count downloads of one file at once: zarnget -j count against count ffmpeg processes."""
    url = srv.vod_url(name)
    folder = os.path.join(work, "many")
    results = {}
    kinds = ("zarnget", "ffmpeg") + (("before",) if args.zarnget_before else ())
    for k in kinds:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        if k in ("zarnget", "before"):
            exe = args.zarnget if k == "zarnget" else args.zarnget_before
            cmds = [zarnget_command(args.wine, exe, ["-j", str(count), "-d", dltest.winpath(folder)] + [url] * count)]
            wall, cpu, codes, peak = run_together(cmds, server_pid, orphans=count,
                                                  memory_pids=zarn_side_pids(server_pid))
        else:
            cmds = [ffmpeg_command(url, os.path.join(folder, "f%02d.flv" % i)) for i in range(count)]
            wall, cpu, codes, peak = run_together(cmds)
        files = [os.path.join(folder, f) for f in os.listdir(folder)]
        sizes = sorted(os.path.getsize(f) for f in files)
        ok = all(c == 0 for c in codes) and len(files) == count and sizes[0] > 0.9 * sizes[-1]
        print("%d at once %-8s wall %7.3f s  cpu %7.3f s  peak PSS %7.1f MiB  %d files %s" % (
            count, k, wall, cpu, peak / 1024, len(files), "ok" if ok else "FAILED %s" % codes), flush=True)
        if not ok:
            raise RuntimeError("%d at once: %s failed" % (count, k))
        results[k] = (wall, cpu, peak)
    shutil.rmtree(folder, ignore_errors=True)
    return results


def live_row(args, srv, source, work, server_pid, seconds):
    """One live stream, published from source in real time for `seconds`, taken by zarnget and
    by ffmpeg at the same time: the CPU each side spent over that minute."""
    url = srv.live_url("bench")
    publisher = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", source,
                                  "-t", str(seconds), "-c", "copy", "-f", "flv", url],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        rtmpserver.wait_for_live(url, timeout=15)
        zarn_out, ffmpeg_out = os.path.join(work, "live-zarn.flv"), os.path.join(work, "live-ffmpeg.flv")
        # The publisher's end completes the download at once (no republish wait).
        env = dict(os.environ, ZARN_REPUBLISH_WAIT="0")
        reap_orphans(0)  # what earlier rows left, so that nothing of theirs is counted here
        server_before = process_cpu(server_pid)
        zarnget = subprocess.Popen(zarnget_command(args.wine, args.zarnget, ["-o", dltest.winpath(zarn_out), url]),
                                   env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        # ffmpeg does not end when the publisher leaves; it gives up reading 3 s after the last data.
        ffmpeg = subprocess.Popen(ffmpeg_command(url, ffmpeg_out, ["-rtmp_live", "live", "-rw_timeout", "3000000"]),
                                  stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The CPU of each Windows process, read from /proc while it runs (the last tenth of a
        # second of each is lost): zarnget.exe and zarn.exe apart.
        seen = {}
        while zarnget.poll() is None:
            for name in ("zarnget.exe", "zarn.exe"):
                for pid in pids_named((name,)):
                    seen[pid] = (name, max(seen.get(pid, (name, 0.0))[1], process_cpu(pid)))
            time.sleep(0.1)
        _, _, ffmpeg_usage = os.wait4(ffmpeg.pid, 0)
        ffmpeg.returncode = 0
        wait_until_gone(("zarn.exe",))
        reap_orphans(1, timeout=10)
        ffmpeg_cpu = ffmpeg_usage.ru_utime + ffmpeg_usage.ru_stime
        server_cpu = process_cpu(server_pid) - server_before
        host_cpu = sum(cpu for name, cpu in seen.values() if name == "zarnget.exe")
        tree_cpu = sum(cpu for _, cpu in seen.values())
        sizes = [os.path.getsize(p) if os.path.exists(p) else 0 for p in (zarn_out, ffmpeg_out)]
        print("live %d s  zarnget.exe + zarn.exe %.3f s (zarnget.exe %.3f s) + wineserver %.3f s;  ffmpeg %.3f s;  "
              "files %.1f / %.1f MB" % (seconds, tree_cpu, host_cpu, server_cpu, ffmpeg_cpu, sizes[0] / 1e6,
                                         sizes[1] / 1e6), flush=True)
        for p in (zarn_out, ffmpeg_out):
            if os.path.exists(p):
                os.remove(p)
        return tree_cpu, host_cpu, server_cpu, ffmpeg_cpu, sizes
    finally:
        publisher.terminate()
        publisher.wait()



def alone_rows(args, srv, sample, duration, work, server_pid):
    """zarn.exe alone (dl_host) against ffmpeg on the big file, then the untimed proxy check."""
    zarn_out = os.path.join(work, "zarn.flv")
    ffmpeg_out = os.path.join(work, "ffmpeg.flv")
    results = {"zarn": [], "ffmpeg": []}
    url = srv.vod_url("big.flv")
    zarn_cmd = dltest.host_command(args.wine, args.dl_host, args.zarn, url, dltest.winpath(zarn_out),
                                   timeout=600)
    ffmpeg_cmd = ffmpeg_command(url, ffmpeg_out)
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
                raise RuntimeError("%s failed" % name)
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
    lines = ["", "zarn.exe alone (dl_host) against ffmpeg, %.0f MB recorded file:" % (size / 1e6),
             "%-8s %10s %14s %18s" % ("", "wall s", "bytes/s", "CPU s per 100 MB")]
    for name in ("zarn", "ffmpeg"):
        wall, rate, cpu100 = summary[name]
        lines.append("%-8s %10.3f %14.0f %18.3f" % (name, wall, rate, cpu100))
    speed_ratio = summary["ffmpeg"][0] / summary["zarn"][0]
    cpu_ratio = summary["zarn"][2] / summary["ffmpeg"][2]
    lines.append("speed ratio (ffmpeg wall / zarn wall): %.2f  (goal >= 1.0)" % speed_ratio)
    lines.append("CPU ratio (zarn / ffmpeg per 100 MB):  %.2f  (goal <= 1.0)" % cpu_ratio)
    lines.append("Wine start-up alone (refused launch): wall %.3f s, cpu %.3f s" % (
        statistics.median(s[0] for s in startup), statistics.median(s[1] for s in startup)))
    lines.append("nginx defaults: %.1f s file downloaded by zarn in %.3f s = %.3f of its duration (goal < 0.1)"
                 % (duration, summary["zarn"][0], summary["zarn"][0] / duration))
    lines.append("through a capturing proxy: nginx sent %d media messages, zarn wrote %d: %s (%s)" % (
        len(sent), len(written), "identical" if sent == written else "DIFFERENT",
        [l["type"] for l in run.end_reports]))
    for name in ("zarn", "ffmpeg"):
        lines.append("packets %-6s %s %s" % (name, counts[name],
                                             "= source" if counts[name] == counts["source"] else
                                             "!= source %s" % counts["source"]))
    for out in (zarn_out, ffmpeg_out, checked):
        if os.path.exists(out):
            os.remove(out)
    return lines


def library_lines(rows):
    lines = ["", "through the library (zarnget) against zarn.exe alone and ffmpeg, medians:",
             "%8s %10s %10s %10s %18s %16s %s" % ("file", "zarnget s", "alone s", "ffmpeg s", "library adds ms",
                                                   "zarnget/ffmpeg", "packets")]
    for size_mb, (medians, counts) in sorted(rows.items()):
        same = counts["zarnget"] == counts["source"]
        zarnget, alone, ffmpeg = medians["zarnget"][0], medians["zarn"][0], medians["ffmpeg"][0]
        added_ms = (zarnget - alone) * 1000
        lines.append("%5d MB %10.3f %10.3f %10.3f %18.0f %16.2f %s" % (
            size_mb, zarnget, alone, ffmpeg, added_ms, zarnget / ffmpeg,
            "zarnget's file = source" if same else "zarnget %s, ffmpeg %s, source %s (nginx drops a message "
            "now and then)" % (counts["zarnget"], counts["ffmpeg"], counts["source"])))
        if "before" in medians:
            before = medians["before"][0]
            lines.append("%8s %10.3f %10s %10s %18.0f %16.2f  (--zarnget-before)" % (
                "before", before, "", "", (before - alone) * 1000, before / ffmpeg))
    lines.append("  library adds = zarnget wall - zarn.exe alone wall (goal <= 100 ms; zarnget runs without the "
                 "library's pre-launch wait); zarnget/ffmpeg wall (goals <= 1.0 at 20 MB, <= 0.7 from 200 MB up)")
    return lines


def many_lines(results, count):
    z, f = results["zarnget"], results["ffmpeg"]
    lines = ["", "%d downloads at once (zarnget -j %d against %d ffmpeg processes):" % (count, count, count),
             "  wall      %7.3f s against %7.3f s: %.2f  (goal <= 1.0)" % (z[0], f[0], z[0] / f[0]),
             "  CPU       %7.3f s against %7.3f s: %.2f  (goal < 1.0; zarnget, zarn.exe and the wineserver)" % (
                 z[1], f[1], z[1] / f[1]),
             "  peak PSS  %7.1f MiB against %7.1f MiB: %.2f  (goal < 1.0; zarnget, zarn.exe and the wineserver)" % (
                 z[2] / 1024, f[2] / 1024, z[2] / f[2])]
    if "before" in results:
        b = results["before"]
        lines.append("  --zarnget-before: wall %.3f s (%.2f of ffmpeg's), CPU %.3f s (%.2f), peak PSS %.1f MiB (%.2f)" % (
            b[0], b[0] / f[0], b[1], b[1] / f[1], b[2] / 1024, b[2] / f[2]))
    return lines


def live_lines(result, seconds):
    tree, host, server, ffmpeg, sizes = result
    downloader = tree - host + server
    return ["", "live stream, %d s at %.1f Mbit/s, taken by both at once:" % (seconds, sizes[1] * 8 / 1e6 / seconds),
            "  downloader side (zarn.exe + wineserver) %.3f s against ffmpeg %.3f s: %.2f  (goal <= 1.0)" % (
                downloader, ffmpeg, downloader / ffmpeg),
            "  with zarnget.exe itself                %.3f s: %.2f" % (tree + server, (tree + server) / ffmpeg)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wine", required=True)
    ap.add_argument("--dl-host", required=True)
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--zarnget", help="zarnget.exe (default: beside zarn.exe)")
    ap.add_argument("--zarnget-before", help="an earlier zarnget.exe (with its zarnlib.dll and zarn.exe beside it), "
                    "run beside the current one in the library and many rows")
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-mb", type=float, default=200)
    ap.add_argument("--rows", default="alone,library,many,live",
                    help="which rows to run, comma-separated: alone, library, many, live")
    ap.add_argument("--many", type=int, default=32)
    ap.add_argument("--many-mb", type=float, default=98)
    ap.add_argument("--big-mb", type=float, default=1000)
    ap.add_argument("--live-seconds", type=int, default=60)
    args = ap.parse_args()
    args.wine, args.dl_host, args.zarn = (os.path.abspath(p) for p in (args.wine, args.dl_host, args.zarn))
    args.zarnget = os.path.abspath(args.zarnget or os.path.join(os.path.dirname(args.zarn), "zarnget.exe"))
    args.zarnget_before = os.path.abspath(args.zarnget_before) if args.zarnget_before else None
    rows = set(args.rows.split(","))
    global PREFIX
    PREFIX = wine_prefix(args.wine)

    work = os.path.abspath(args.work)
    media = os.path.join(work, "media")
    os.makedirs(media, exist_ok=True)
    sample = os.path.join(media, "big.flv")
    make_sample(sample, args.size_mb)
    duration = media_duration(sample)
    print("file: %s, %.1f MB, %.1f s" % (sample, os.path.getsize(sample) / 1e6, duration))
    sizes = [(20, "clip20.flv"), (int(args.size_mb), "big.flv"), (int(args.big_mb), "big1g.flv")]
    if "library" in rows:
        cut_sample(sample, os.path.join(media, "clip20.flv"), 20)
        loop_sample(sample, os.path.join(media, "big1g.flv"), args.big_mb)
    if "many" in rows:
        cut_sample(sample, os.path.join(media, "many.flv"), args.many_mb)

    dltest.keep_wineserver(args.wine, seconds=300)
    server_pid, deadline = None, time.monotonic() + 5
    while server_pid is None and time.monotonic() < deadline:  # it may still be starting up
        server_pid = wineserver_pid(args.wine)
        if server_pid is None:
            time.sleep(0.1)
    become_subreaper()  # after the wineserver has detached: it must not become our child
    print("wineserver of the prefix: %s" % ("pid %d (its CPU is counted)" % server_pid if server_pid
                                            else "not found (its CPU is not counted)"))
    report = []
    # nginx exactly as configured out of the box: no chunk_size, ping or play_time_fix lines.
    with rtmpserver.RtmpServer(os.path.join(work, "nginx"), media_dir=media, chunk_size=None) as srv:
        if "alone" in rows:
            report += alone_rows(args, srv, sample, duration, work, server_pid)
        if "library" in rows:
            report += library_lines(through_library_rows(args, srv, media, work, server_pid, sizes))
        if "many" in rows:
            report += many_lines(many_at_once_rows(args, srv, "many.flv", work, server_pid, args.many), args.many)
        if "live" in rows:
            report += live_lines(live_row(args, srv, sample, work, server_pid, args.live_seconds), args.live_seconds)
    if server_pid and not server_alive(server_pid):
        report.append("the wineserver ended during the run: the CPU figures that count it are wrong")
    print("\n".join(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
