#!/usr/bin/env python3
"""Download benchmark over a long link: nginx (RTMP, and HTTP for curl) in one network
namespace, the clients in another, joined by two `vde_switch --hub` and a `wirefilter -d` between
them (each direction delayed by half the round trip; this kernel has no netem). Every row runs
curl (nginx's HTTP), ffmpeg, zarn.exe (through dl_host.exe) and zarnget.exe (the library) on the
same file in the same run (--rounds times, medians); --zarn-before adds an earlier zarn.exe beside them. Rows (--rows):

  rtt100, rtt300   the recorded file (--size-mb, 250 by default) over 100 and 300 ms round trips;
                   goals: zarnget at most ffmpeg's time, zarn.exe within 0.9 of curl's MB/s
  loss             100 ms and 1 % loss (nftables `numgen random mod 100 < 1 drop` on the client's
                   input), 20 MB; goal: zarnget at most ffmpeg's time

Wine's sockets are made by its wineserver, so the benchmark needs a prefix of its own whose
wineserver it starts inside the clients' namespace (--wine names that prefix's launcher; the
tests' prefix must not be in use). Namespaces, switches, the filter and every process started
are removed at the end, also when the run fails. Needs root (ip netns), vde2, nftables, curl.

usage:
  python3 bench/download/network_bench.py --wine WINE_RUN --dl-host .../dl_host.exe \\
      --zarn build/bin/zarn.exe --zarnget build/bin/zarnget.exe --work DIR [--zarn-before OLD]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_bench import ROOT, ffmpeg_command, make_sample, zarnget_command  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "downloader"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402

SERVER_NS, CLIENT_NS = "zarnbench_s", "zarnbench_c"
SERVER_IP, CLIENT_IP = "10.77.0.1", "10.77.0.2"
RTMP_PORT, HTTP_PORT = 1935, 8080


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=60)


def in_ns(ns, *args):
    return ["ip", "netns", "exec", ns] + list(args)


class Link:
    """The two namespaces and what joins them; every part it made is undone by close()."""

    def __init__(self, work):
        self.dir = os.path.join(work, "link")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.pidfiles, self.namespaces, self.filter_pid = [], [], None

    def _daemon(self, name, command):
        pidfile = os.path.join(self.dir, name + ".pid")
        sh(*command(pidfile))
        self.pidfiles.append(pidfile)

    def open(self, rtt_ms):
        for ns in (SERVER_NS, CLIENT_NS):
            sh("ip", "netns", "add", ns)
            self.namespaces.append(ns)
        for side in ("s", "c"):
            sock = os.path.join(self.dir, "sw_" + side)
            self._daemon("sw_" + side, lambda p, sock=sock: ["vde_switch", "--hub", "-s", sock, "-d", "-p", p])
        self.set_delay(rtt_ms)
        for side, ns, ip in (("s", SERVER_NS, SERVER_IP), ("c", CLIENT_NS, CLIENT_IP)):
            tap = "zbtap" + side
            self._daemon("tap_" + side, lambda p, ns=ns, side=side, tap=tap: in_ns(
                ns, "vde_plug2tap", "-d", "-P", p, "-s", os.path.join(self.dir, "sw_" + side), tap))
            deadline = time.monotonic() + 5
            while sh(*in_ns(ns, "ip", "link", "show", tap), check=False).returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("no %s in %s" % (tap, ns))
                time.sleep(0.05)
            sh(*in_ns(ns, "ip", "addr", "add", ip + "/24", "dev", tap))
            sh(*in_ns(ns, "ip", "link", "set", tap, "up"))
            sh(*in_ns(ns, "ip", "link", "set", "lo", "up"))
        return self

    def set_delay(self, rtt_ms):
        self._kill_filter()
        pidfile = os.path.join(self.dir, "filter.pid")
        sh("wirefilter", "-v", "%s:%s" % (os.path.join(self.dir, "sw_s"), os.path.join(self.dir, "sw_c")),
           "-d", str(rtt_ms // 2), "--daemon", "--pidfile", pidfile)
        time.sleep(0.3)
        with open(pidfile) as f:
            self.filter_pid = int(f.read().split()[0])

    def set_loss(self, percent):
        table = ["nft", "add", "table", "inet", "zarnbench"]
        sh(*in_ns(CLIENT_NS, *table))
        sh(*in_ns(CLIENT_NS, "nft", "add", "chain", "inet", "zarnbench", "input",
                  "{ type filter hook input priority 0 ; }"))
        if percent:
            sh(*in_ns(CLIENT_NS, "nft", "add", "rule", "inet", "zarnbench", "input", "meta", "l4proto", "tcp",
                      "numgen", "random", "mod", "100", "<", str(percent), "drop"))

    def clear_loss(self):
        sh(*in_ns(CLIENT_NS, "nft", "delete", "table", "inet", "zarnbench"), check=False)

    def _kill_filter(self):
        if self.filter_pid:
            try:
                os.kill(self.filter_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            self.filter_pid = None

    def close(self):
        self._kill_filter()
        for pidfile in reversed(self.pidfiles):
            try:
                with open(pidfile) as f:
                    os.kill(int(f.read().split()[0]), signal.SIGTERM)
            except (OSError, ValueError):
                pass
        for ns in self.namespaces:
            sh("ip", "netns", "del", ns, check=False)
        self.pidfiles, self.namespaces = [], []


def wine_prefix(launcher):
    with open(launcher, encoding="utf-8") as f:
        for line in f:
            if line.startswith("export WINEPREFIX="):
                return line.split("=", 1)[1].strip().strip('"')
    raise RuntimeError("no WINEPREFIX in " + launcher)


def nginx_config(work, media):
    """rtmpserver's configuration, listening on the server's address, plus HTTP for curl."""
    srv = rtmpserver.RtmpServer(os.path.join(work, "net-nginx"), media_dir=media, port=RTMP_PORT)
    os.makedirs(os.path.join(srv.workdir, "tmp"), exist_ok=True)
    text = srv.config_text().replace("listen 127.0.0.1:%d;" % RTMP_PORT, "listen %s:%d;" % (SERVER_IP, RTMP_PORT))
    text = text.replace("  access_log off;", "  access_log off;\n  server { listen %s:%d; root %s; }"
                        % (SERVER_IP, HTTP_PORT, media), 1)
    with open(srv.conf_path, "w", encoding="utf-8") as f:
        f.write(text)
    return srv


def wait_port(port, timeout=10):
    deadline = time.monotonic() + timeout
    probe = "import socket; socket.create_connection(('%s', %d), timeout=1)" % (SERVER_IP, port)
    while time.monotonic() < deadline:
        if subprocess.run(in_ns(CLIENT_NS, "python3", "-c", probe), stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.2)
    raise RuntimeError("port %d not reachable" % port)


def timed(command, env=None):
    began = time.monotonic()
    subprocess.run(in_ns(CLIENT_NS, *command), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=1800)
    return time.monotonic() - began


def row(args, name, media_name, out_dir):
    url = "rtmp://%s:%d/vod/%s" % (SERVER_IP, RTMP_PORT, media_name)
    outs = {}
    results = []
    clients = [("curl", lambda o: ["curl", "-s", "-o", o, "http://%s:%d/%s" % (SERVER_IP, HTTP_PORT, media_name)]),
               ("ffmpeg", lambda o: ffmpeg_command(url, o)),
               ("zarn.exe", lambda o: dltest.host_command(args.wine, args.dl_host, args.zarn, url, dltest.winpath(o),
                                                          timeout=1800)),
               ("zarnget", lambda o: zarnget_command(args.wine, args.zarnget, ["-o", dltest.winpath(o), url]))]
    if args.zarn_before:
        clients.append(("zarn.exe before", lambda o: dltest.host_command(
            args.wine, args.dl_host, args.zarn_before, url, dltest.winpath(o), timeout=1800)))
    times = {label: [] for label, _ in clients}
    sizes = {}
    for round_ in range(args.rounds):
        # Each round in another order, so that no client always goes first on a warm link.
        for label, command in clients[round_ % len(clients):] + clients[:round_ % len(clients)]:
            out = os.path.join(out_dir, "%s-%s.flv" % (name, label.replace(" ", "_").replace(".", "_")))
            if os.path.exists(out):
                os.remove(out)
            times[label].append(timed(command(out)))
            sizes[label] = os.path.getsize(out) if os.path.exists(out) else 0
    results = [(label, statistics.median(times[label]), sizes[label]) for label, _ in clients]
    ffmpeg_time = dict((l, s) for l, s, _ in results)["ffmpeg"]
    curl_rate = next(b / s for l, s, b in results if l == "curl")
    lines = ["", "%s (%s, median of %d):" % (name, media_name, args.rounds)]
    for label, seconds, size in results:
        lines.append("  %-16s %7.2f s  %6.1f MB/s   time / ffmpeg's %.2f   MB/s / curl's %.2f" % (
            label, seconds, size / 1e6 / seconds, seconds / ffmpeg_time, size / seconds / curl_rate))
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wine", required=True)
    ap.add_argument("--dl-host", required=True)
    ap.add_argument("--zarn", required=True)
    ap.add_argument("--zarnget", required=True)
    ap.add_argument("--zarn-before")
    ap.add_argument("--work", required=True)
    ap.add_argument("--size-mb", type=float, default=250)
    ap.add_argument("--rows", default="rtt100,rtt300,loss")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    args.work = os.path.abspath(args.work)
    media = os.path.join(args.work, "net-media")
    os.makedirs(media, exist_ok=True)
    sample = os.path.join(media, "sample.flv")
    make_sample(sample, args.size_mb)
    small = os.path.join(media, "small.flv")
    if not os.path.exists(small):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", sample, "-c", "copy", "-fs", "20000000",
                        small], check=True)
    out_dir = os.path.join(args.work, "net-out")
    os.makedirs(out_dir, exist_ok=True)
    rows = args.rows.split(",")
    prefix_env = dict(os.environ)
    link = Link(args.work)
    nginx = None
    report = []
    try:
        link.open(100)
        srv = nginx_config(args.work, media)
        nginx = subprocess.Popen(in_ns(SERVER_NS, "nginx", "-p", srv.workdir + "/", "-e", srv.error_log_path,
                                       "-c", srv.conf_path), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        wait_port(RTMP_PORT)
        wait_port(HTTP_PORT)
        # The prefix's wineserver must live in the clients' namespace: Wine makes sockets there.
        # One running elsewhere for this prefix (a run before) is ended first.
        subprocess.run(["wineserver", "-k"], env=dict(prefix_env, WINEPREFIX=wine_prefix(args.wine)),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        for name, rtt in (("rtt100", 100), ("rtt300", 300)):
            if name in rows:
                link.set_delay(rtt)
                report += row(args, "%d ms round trip" % rtt, "sample.flv", out_dir)
        if "loss" in rows:
            link.set_delay(100)
            link.set_loss(1)
            report += row(args, "100 ms round trip, 1 % loss", "small.flv", out_dir)
            link.clear_loss()
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait(10)
        link.close()
    print("\n".join(report))


if __name__ == "__main__":
    main()
