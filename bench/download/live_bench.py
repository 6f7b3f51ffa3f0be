#!/usr/bin/env python3
"""Live and start-up benchmark of zarn.exe, each figure beside its baseline measured in the same
run (--zarn-before names an earlier build to run beside the current one):

  tls      a live stream at 8 and at 20 Mbit/s (a noisy 720p sample looped in real time), taken
           over rtmp:// and rtmps:// at the same time for --seconds: the media each file holds
           and the ratio TLS / plain (goal >= 0.95)
  start    launch to the first handshake byte: a listener notes when zarn.exe's first byte (C0+C1,
           or the TLS ClientHello) arrives; the time dl_host.exe reports for the launch is taken
           off; median of --rounds, plain and rtmps
  latency  publish to disk: a ~29 Mbit/s live stream taken by zarn.exe and by ffmpeg at once;
           every 20 ms the newest tag on disk of each file is read, and its lag is the time of
           the reading minus the time the publisher sent that tag (-re: its timestamp after the
           publisher's start). ffmpeg keeps the stream's timestamps (-copyts); zarn.exe's file
           starts at 0, so its offset is found by the payload of its first video tag in ffmpeg's
           file. Printed: the median lags and zarn - ffmpeg (goal <= 0.1 s), and the media each
           file holds
  cpu      the ~29 Mbit/s stream taken by zarn.exe and by ffmpeg at once for --seconds, --rounds
           times, the zarn.exe builds in turn: the CPU seconds of zarn.exe plus the prefix's
           wineserver (whose share of dl_host.exe, two progress reads a second, is in it) against
           ffmpeg's, and the median ratio of each build (goal <= 1.0)
  requests the same stream for --seconds under a wineserver of its own that traces every
           request (wineserver -d1; the prefix's server is replaced for it, so no suite may use
           the prefix meanwhile): the requests per MB taken, per build, and the most frequent

usage (from the build tree):
  python3 bench/download/live_bench.py --wine build/wine-run \\
      --dl-host build/tests/downloader/dl_host.exe --zarn build/bin/zarn.exe \\
      --work build/bench/download/work [--zarn-before OLD/zarn.exe] [--rows tls,start,latency,cpu,requests]
"""

import argparse
import collections
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_bench import ROOT, become_subreaper, process_cpu, wineserver_pid  # noqa: E402
from rtmps_bench import restore_ca_setting, saved_ca_setting, reg, SETTINGS_KEY  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "downloader"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402


class FlvTail:
    """Reads the tags of a growing FLV file as they land: (timestamp ms, payload) of each."""

    def __init__(self, path):
        self.path, self.offset, self.tags = path, 13, []

    def poll(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        at = 0
        while at + 11 <= len(data):
            size = int.from_bytes(data[at + 1:at + 4], "big")
            if at + 11 + size + 4 > len(data):
                break
            stamp = int.from_bytes(data[at + 4:at + 7], "big") | (data[at + 7] << 24)
            if data[at] in (8, 9):
                self.tags.append((stamp, data[at + 11:at + 11 + size]))
            at += 11 + size + 4
        self.offset += at

    def newest(self):
        return self.tags[-1][0] if self.tags else None


def media_ms(path):
    tail = FlvTail(path)
    tail.poll()
    stamps = [t for t, _ in tail.tags]
    return max(stamps) - min(stamps) if stamps else 0


def publish(sample, url):
    return subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", sample,
                             "-c", "copy", "-f", "flv", url], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def tls_rows(args, srv, work, zarns):
    lines = ["", "live over rtmps:// against rtmp://, both at once for %d s (media held, s):" % args.seconds]
    for rate in (8, 20):
        sample = os.path.join(work, "live-%dm.flv" % rate)
        if not os.path.exists(sample):
            rtmpserver.make_recording(sample, duration=6, size="1280x720", video_bitrate="%dM" % rate,
                                      preset="ultrafast", video_filter="noise=alls=100:allf=t")
        name = "tls%d" % rate
        publisher = publish(sample, srv.live_url(name))
        try:
            rtmpserver.wait_for_live(srv.live_url(name), timeout=20)
            for label, zarn in zarns:
                paths = {k: os.path.join(work, "%s-%s-%s.flv" % (name, label, k)) for k in ("plain", "tls")}
                urls = {"plain": srv.live_url(name), "tls": srv.tls_url("good", "live", name)}
                runs = [dltest.start_host(args.wine, args.dl_host, zarn, urls[k], dltest.winpath(paths[k]),
                                          timeout=args.seconds + 30, stop_after=args.seconds, iid=i + 1)
                        for i, k in enumerate(("plain", "tls"))]
                for run in runs:
                    run.finish()
                held = {k: media_ms(p) / 1000.0 for k, p in paths.items()}
                lines.append("  %2d Mbit/s  %-7s plain %6.2f  tls %6.2f  tls / plain %.3f" % (
                    rate, label, held["plain"], held["tls"], held["tls"] / held["plain"] if held["plain"] else 0))
        finally:
            stop(publisher)
    return lines


def first_byte_s(args, zarn, scheme):
    """Seconds from zarn.exe's launch to its first byte at a listener (None: none came)."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(30)
    port = listener.getsockname()[1]
    arrived = []

    def accept():
        try:
            conn, _ = listener.accept()
            with conn:
                conn.settimeout(20)
                if conn.recv(1):
                    arrived.append(time.monotonic())
        except OSError:
            pass

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    began = time.monotonic()
    run = dltest.run_host(args.wine, args.dl_host, zarn, "%s://localhost:%d/app/stream" % (scheme, port),
                          dltest.winpath(os.path.join(args.work, "start.flv")), timeout=30,
                          env={"ZARN_RECONNECT_ATTEMPTS": "0"})
    thread.join(30)
    listener.close()
    launched = run.event("launched")
    if not arrived or launched is None:
        return None
    return arrived[0] - began - launched["time"]


def start_rows(args, zarns):
    lines = ["", "launch to the first handshake byte (median of %d, s):" % args.rounds]
    for scheme in ("rtmp", "rtmps"):
        for label, zarn in zarns:
            times = [t for t in (first_byte_s(args, zarn, scheme) for _ in range(args.rounds)) if t is not None]
            lines.append("  %-6s %-7s %s" % (scheme, label, "%.3f" % statistics.median(times) if times else "none"))
    return lines


def zarn_cpu(seen, marker):
    """Notes the CPU seconds of every running process whose command line holds marker."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
        except OSError:
            continue
        if marker in line and b"zarn" in line and b"dl_host" not in line:
            seen[pid] = max(seen.get(pid, 0.0), process_cpu(int(pid)))


def latency_rows(args, srv, work, zarns):
    sample = live_sample(work)
    lines = ["", "publish to disk over %d s (median lag of the newest tag on disk, s):" % args.seconds]
    for label, zarn in zarns:
        url = srv.live_url("lat")
        publisher = publish(sample, url)
        started = time.monotonic()  # -re: a tag with timestamp T leaves the publisher at about started + T
        try:
            rtmpserver.wait_for_live(url, timeout=20)
            paths = {"zarn": os.path.join(work, "lat-zarn.flv"), "ffmpeg": os.path.join(work, "lat-ffmpeg.flv")}
            for p in paths.values():
                if os.path.exists(p):
                    os.remove(p)
            ffmpeg = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-rtmp_live", "live", "-i", url,
                                       "-c", "copy", "-copyts", "-f", "flv", "-y", paths["ffmpeg"]],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            host = dltest.start_host(args.wine, args.dl_host, zarn, url, dltest.winpath(paths["zarn"]),
                                     timeout=args.seconds + 30, stop_after=args.seconds)
            tails = {k: FlvTail(p) for k, p in paths.items()}
            readings = {k: [] for k in paths}
            cpu = {}
            end = time.monotonic() + args.seconds - 1
            while time.monotonic() < end:
                zarn_cpu(cpu, b"lat-zarn.flv")
                for k, tail in tails.items():
                    tail.poll()
                    if tail.newest() is not None:
                        readings[k].append((time.monotonic(), tail.newest()))
                time.sleep(0.02)
            host.finish()
            stop(ffmpeg)
        finally:
            stop(publisher)
        first_zarn = next((payload for stamp, payload in tails["zarn"].tags[:50] if len(payload) > 64), None)
        offset = next((stamp for stamp, payload in tails["ffmpeg"].tags if payload == first_zarn), None)
        if offset is None:
            lines.append("  %-7s zarn's first tag not found in ffmpeg's file" % label)
            continue
        # The publisher loops the sample: its timestamps keep rising, so stamp / 1000 is its send time.
        lag = {"ffmpeg": [t - started - s / 1000.0 for t, s in readings["ffmpeg"]],
               "zarn": [t - started - (s + offset) / 1000.0 for t, s in readings["zarn"]]}
        med = {k: statistics.median(v) for k, v in lag.items() if v}
        held = {k: media_ms(p) / 1000.0 for k, p in paths.items()}
        lines.append("  %-7s zarn %.3f  ffmpeg %.3f  zarn - ffmpeg %+.3f   zarn.exe CPU %.2f s   media held: zarn "
                     "%.2f ffmpeg %.2f (zarn's first tag is ffmpeg's at %.3f s)" % (
                         label, med.get("zarn", 0), med.get("ffmpeg", 0), med.get("zarn", 0) - med.get("ffmpeg", 0),
                         sum(cpu.values()), held["zarn"], held["ffmpeg"], offset / 1000.0))
    return lines


def live_sample(work):
    sample = os.path.join(work, "live-29m.flv")
    if not os.path.exists(sample):
        rtmpserver.make_recording(sample, duration=10, size="1280x720", video_bitrate="29M", preset="ultrafast",
                                  video_filter="noise=alls=100:allf=t")
    return sample


def take_live(args, srv, work, zarn, name, with_ffmpeg):
    """Publishes the 29 Mbit/s sample and takes it with zarn.exe (and ffmpeg) for --seconds: the CPU
    seconds of zarn.exe, of the wineserver over the download, of ffmpeg, and the MB zarn took."""
    url = srv.live_url(name)
    publisher = publish(live_sample(work), url)
    try:
        rtmpserver.wait_for_live(url, timeout=20)
        paths = {"zarn": os.path.join(work, name + "-zarn.flv"), "ffmpeg": os.path.join(work, name + "-ffmpeg.flv")}
        for p in paths.values():
            if os.path.exists(p):
                os.remove(p)
        server_pid = wineserver_pid(args.wine)
        server_before = process_cpu(server_pid)
        ffmpeg = None
        if with_ffmpeg:
            ffmpeg = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-rtmp_live", "live", "-i", url,
                                       "-c", "copy", "-f", "flv", "-y", paths["ffmpeg"]],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        host = dltest.start_host(args.wine, args.dl_host, zarn, url, dltest.winpath(paths["zarn"]),
                                 timeout=args.seconds + 30, stop_after=args.seconds)
        marker = (name + "-zarn.flv").encode()
        cpu, ffmpeg_cpu = {}, 0.0
        while host.proc.poll() is None:
            zarn_cpu(cpu, marker)
            if ffmpeg is not None:
                ffmpeg_cpu = max(ffmpeg_cpu, process_cpu(ffmpeg.pid))
            time.sleep(0.1)
        host.finish()
        if ffmpeg is not None:
            ffmpeg_cpu = max(ffmpeg_cpu, process_cpu(ffmpeg.pid))
            stop(ffmpeg)
        server_cpu = process_cpu(server_pid) - server_before
        size = os.path.getsize(paths["zarn"]) if os.path.exists(paths["zarn"]) else 0
        return sum(cpu.values()), server_cpu, ffmpeg_cpu, size / 1e6
    finally:
        stop(publisher)


def cpu_rows(args, srv, work, zarns):
    lines = ["", "live CPU at ~29 Mbit/s over %d s, zarn.exe + wineserver against ffmpeg taking the same stream "
             "(medians of %d rounds):" % (args.seconds, args.rounds)]
    ratios = {label: [] for label, _ in zarns}
    env, server, log = own_server(args)
    try:
        for rnd in range(args.rounds):
            for label, zarn in (zarns if rnd % 2 == 0 else zarns[::-1]):
                zarn_s, server_s, ffmpeg_s, mb = take_live(args, srv, work, zarn, "cpu", True)
                print("  round %d %-7s zarn.exe %.2f s + wineserver %.2f s; ffmpeg %.2f s; %.1f MB" % (
                    rnd + 1, label, zarn_s, server_s, ffmpeg_s, mb), flush=True)
                if ffmpeg_s > 0:
                    ratios[label].append((zarn_s + server_s) / ffmpeg_s)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        server.wait()
        log.close()
    for label, values in ratios.items():
        lines.append("  %-7s (zarn.exe + wineserver) / ffmpeg %.2f" % (
            label, statistics.median(values) if values else float("nan")))
    if len(zarns) == 2 and all(ratios.values()):
        lines.append("  now / before %.2f" % (statistics.median(ratios["now"]) / statistics.median(ratios["before"])))
    return lines


def own_server(args, log_path=None):
    """Replaces the prefix's wineserver by one that lives until killed (whose CPU is then all of
    the row's); with log_path, one that traces every request into it."""
    env = dict(os.environ, WINEPREFIX=re.search(r'WINEPREFIX="?([^"\n]+)"?', open(args.wine).read()).group(1))
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    log = open(log_path or os.devnull, "w")
    server = subprocess.Popen(["wineserver", "-f", "-p"] + (["-d1"] if log_path else []), env=env,
                              stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    subprocess.run([args.wine, "cmd.exe", "/c", "exit", "0"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return env, server, log


def request_rows(args, srv, work, zarns):
    """Counts the requests of zarn.exe's download thread (the one that receives) from its first
    receive to its last, so that start-up (registry, DLL loading) stays out of the figure."""
    lines = ["", "wineserver requests of the download thread at ~29 Mbit/s over %d s:" % args.seconds]
    request = re.compile(r"^([0-9a-f]{4}): (\w+)\(")
    for label, zarn in zarns:
        log_path = os.path.join(work, "requests-%s.log" % label)
        env, server, log = own_server(args, log_path)
        try:
            _, _, _, mb = take_live(args, srv, work, zarn, "req", False)
        finally:
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
            server.wait()
            log.close()
        calls = []  # (thread, request) of every request, replies left out
        with open(log_path, errors="replace") as f:
            for line in f:
                found = request.match(line)
                if found and ") = " not in line:
                    calls.append(found.groups())
        os.remove(log_path)
        receives = collections.Counter(thread for thread, name in calls if name == "recv_socket")
        if not receives:
            lines.append("  %-7s no receive seen" % label)
            continue
        reader = receives.most_common(1)[0][0]
        at = [i for i, (thread, name) in enumerate(calls) if thread == reader and name == "recv_socket"]
        names = collections.Counter(name for thread, name in calls[at[0]:at[-1] + 1] if thread == reader)
        total = sum(names.values())
        top = ", ".join("%s %d" % item for item in names.most_common(6))
        lines.append("  %-7s %d requests for %d receives (%.2f each), %.1f MB, %.1f per MB (%s)" % (
            label, total, len(at), total / len(at), mb, total / mb if mb else 0, top))
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wine", required=True)
    ap.add_argument("--dl-host", required=True)
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--zarn-before", help="an earlier zarn.exe, measured in the same run")
    ap.add_argument("--work", required=True)
    ap.add_argument("--rows", default="tls,start,latency")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=20)
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    become_subreaper()
    zarns = [("now", args.zarn)] + ([("before", args.zarn_before)] if args.zarn_before else [])
    rows = args.rows.split(",")
    pki = os.path.join(args.work, "live-pki")
    ca = rtmpserver.make_ca(pki, "bench-ca")
    cert = rtmpserver.make_certificate(pki, "localhost", ["localhost"], ca)
    saved = saved_ca_setting(args.wine)
    code, out = reg(args.wine, "add", SETTINGS_KEY, "/v", "TlsCaFile", "/t", "REG_SZ", "/d",
                    dltest.winpath(ca[0]), "/f")
    if code != 0:
        sys.exit("reg add failed: " + out)
    srv = rtmpserver.RtmpServer(os.path.join(args.work, "live-nginx"), media_dir=args.work,
                                tls_fronts={"good": cert}).start()
    report = []
    try:
        if "tls" in rows:
            report += tls_rows(args, srv, args.work, zarns)
        if "start" in rows:
            report += start_rows(args, zarns)
        if "latency" in rows:
            report += latency_rows(args, srv, args.work, zarns)
        if "cpu" in rows:
            report += cpu_rows(args, srv, args.work, zarns)
        if "requests" in rows:
            report += request_rows(args, srv, args.work, zarns)
    finally:
        srv.stop()
        rtmpserver.stop_all()
        restore_ca_setting(args.wine, saved)
    print("\n".join(report))


if __name__ == "__main__":
    main()
