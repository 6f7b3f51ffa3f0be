#!/usr/bin/env python3
"""A throw-away RTMP server on loopback: Debian's nginx with its RTMP module, plus ffmpeg helpers.

Used by the downloader tests, the download benchmark and the demo. Nothing here is installed or
left behind: the nginx configuration, its pid file, logs and the served media live in a work
directory the caller names, and every process this module starts is stopped again by `stop()`,
by leaving a `with` block, at interpreter exit, on SIGTERM/SIGINT, and (through the Linux
parent-death signal) even when the Python process itself is killed.

Library API
-----------
    import rtmpserver

    with rtmpserver.RtmpServer(workdir, chunk_size=4096, ping=None, ping_timeout=None,
                               play_time_fix=None) as srv:
        srv.port                      # the loopback port nginx listens on (picked free)
        srv.media_dir                 # workdir/media: the folder the "vod" application plays
        srv.vod_url("a.flv")          # rtmp://127.0.0.1:PORT/vod/a.flv
        srv.live_url("cam")           # rtmp://127.0.0.1:PORT/live/cam
        srv.url("app", "stream")      # any other combination (wrong apps in tests)
        srv.error_log()               # text of nginx's error log so far

    RtmpServer(...) arguments (all keyword, all optional except workdir):
        workdir        folder for nginx.conf, nginx.pid, error.log, temp paths, media/
        media_dir      folder the "vod" application plays (default workdir/media)
        port           port to listen on (default: a free one, found by binding port 0)
        chunk_size     nginx "chunk_size" (outgoing chunk size); None leaves nginx's default (4096)
        ping           nginx "ping" value such as "5s" (None: nginx's default)
        ping_timeout   nginx "ping_timeout" value such as "3s" (None: nginx's default)
        play_time_fix  True/False sets "play_time_fix on/off" in the vod application
        extra_server   extra text placed inside rtmp { server { ... } }
        tls_fronts     {name: (certificate file, key file)}: for each, nginx's stream module
                       terminates TLS on a port of its own and passes the bytes to the RTMP port
                       (srv.tls_ports[name], srv.tls_url(name, app, stream, host="localhost"))
        start_timeout  seconds to wait for nginx to accept connections (default 15)
    start() / stop() may also be called directly; stop() is idempotent.

    rtmpserver.make_recording(path, duration=3.0, video=True, audio=True, size="320x240",
                              rate=25, ts_offset=None, video_bitrate=None, audio_bitrate="64k",
                              preset="veryfast", gop=None, video_filter=None, extra_args=())
        Writes an FLV file (H.264 and/or AAC from ffmpeg's lavfi test sources) and returns its
        path.  ts_offset (seconds) is passed as -output_ts_offset, e.g. 20000 puts every
        timestamp past 0xFFFFFF milliseconds.  video_filter (e.g. "noise=alls=40:allf=t") is
        applied to the test picture; noise makes a high bitrate real instead of padding.

    pub = rtmpserver.LivePublisher(url, duration=None, video=True, audio=True, size="320x240",
                                   rate=25, stream_loop=False, extra_args=())
        pub.start()          ffmpeg -re publishing test sources to url in real time
        pub.wait(timeout)    waits for ffmpeg to end (duration given); returns its exit code
        pub.stop()           ends it (SIGINT, then SIGKILL); idempotent; also a context manager
    rtmpserver.wait_for_live(url, timeout=10)
        Waits until a live stream can be read (ffprobe succeeds); returns True/False.

    rtmpserver.make_ca(folder, name)  -> (certificate .pem, key)     a test CA (also name.der)
    rtmpserver.make_certificate(folder, name, hosts, ca, days=30) -> (certificate, key)
        A TLS server certificate for the host names or addresses in hosts, issued by ca (a
        make_ca result), valid from now for days (-1: expired since yesterday).  openssl does
        the work; everything lands in folder.

    rtmpserver.free_port()           a currently free loopback TCP port
    rtmpserver.find_rtmp_module()    path of ngx_rtmp_module.so (raises RuntimeError if absent)
    rtmpserver.stop_all()            stops every process this module has started

Command line
------------
    rtmpserver.py serve WORKDIR [--port N] [--chunk-size N] [--ping 5s] [--ping-timeout 3s]
                        [--play-time-fix on|off]
        starts nginx, prints "vod=rtmp://..." and "live=rtmp://..." lines, runs until
        SIGINT/SIGTERM
    rtmpserver.py make OUT.flv [--duration S] [--no-audio] [--no-video] [--size WxH]
                        [--ts-offset S] [--video-bitrate B] [--preset P]
    rtmpserver.py publish URL [--duration S] [--no-audio] [--no-video]
        publishes in real time until done or SIGINT/SIGTERM

Works as root (nginx runs single-process, "master_process off", so it never switches user)
and as an ordinary user (every path nginx writes lies in the work directory).
"""

import argparse
import atexit
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

MODULE_CANDIDATES = (
    "/usr/lib/nginx/modules/ngx_rtmp_module.so",
    "/usr/share/nginx/modules/ngx_rtmp_module.so",
)
MODULE_CONF_DIR = "/usr/share/nginx/modules-available"
STREAM_MODULE_CANDIDATES = (
    "/usr/lib/nginx/modules/ngx_stream_module.so",
    "/usr/share/nginx/modules/ngx_stream_module.so",
)

# ---------------------------------------------------------------------------------------------
# Child process bookkeeping: every Popen of this module goes through _spawn and is remembered
# until it has been reaped, so stop_all() (atexit, SIGTERM) can end whatever is left.

_children = set()
_children_lock = threading.Lock()
_handlers_installed = False
_pdeathsig_prefix = None


def _parent_death_prefix():
    """A command prefix that makes the child get SIGTERM when this process dies (Linux's
    parent-death signal), or [] where setpriv cannot do it. setpriv sets it and then execs the
    command, so no Python code runs between fork and exec (unsafe with threads)."""
    global _pdeathsig_prefix
    if _pdeathsig_prefix is None:
        _pdeathsig_prefix = []
        setpriv = shutil.which("setpriv")
        if setpriv:
            try:
                probe = subprocess.run([setpriv, "--pdeathsig", "TERM", "--", "true"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, timeout=10)
                if probe.returncode == 0:
                    _pdeathsig_prefix = [setpriv, "--pdeathsig", "TERM", "--"]
            except (OSError, subprocess.TimeoutExpired):
                pass
    return _pdeathsig_prefix


def _on_signal(signum, _frame):
    stop_all()
    # Leave with the conventional status of a signal death, running atexit/finally blocks.
    raise SystemExit(128 + signum)


def _install_handlers():
    global _handlers_installed
    if _handlers_installed:
        return
    _handlers_installed = True
    atexit.register(stop_all)
    if threading.current_thread() is not threading.main_thread():
        return
    for sig in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(sig) in (signal.SIG_DFL, None):
            signal.signal(sig, _on_signal)


def _spawn(args, **kwargs):
    _install_handlers()
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    # The kernel ties the parent-death signal to the thread that forked: from a worker thread
    # that ends early it would kill the child, so only the main thread asks for it.
    if threading.current_thread() is threading.main_thread():
        args = _parent_death_prefix() + list(args)
    proc = subprocess.Popen(args, **kwargs)
    with _children_lock:
        _children.add(proc)
    return proc


def _end(proc, first_signal=signal.SIGTERM, grace=5.0):
    """Ends one child: first_signal, then SIGKILL after grace seconds; always reaps it."""
    if proc is None:
        return None
    try:
        if proc.poll() is None:
            try:
                proc.send_signal(first_signal)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=grace)
        return proc.returncode
    finally:
        with _children_lock:
            _children.discard(proc)


def stop_all():
    """Stops every process this module started and has not reaped yet."""
    with _children_lock:
        left = list(_children)
    for proc in left:
        try:
            _end(proc, grace=3.0)
        except Exception:  # noqa: BLE001 - cleanup must go on with the others
            pass


# ---------------------------------------------------------------------------------------------
# Helpers


def free_port():
    """A loopback TCP port that is free right now (the kernel's pick for port 0)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def find_rtmp_module():
    for path in MODULE_CANDIDATES:
        if os.path.isfile(path):
            return path
    # Debian's packaging names the module in a load_module snippet; resolve it against the
    # nginx prefix when the file is not in the usual place.
    if os.path.isdir(MODULE_CONF_DIR):
        for name in sorted(os.listdir(MODULE_CONF_DIR)):
            if "rtmp" not in name:
                continue
            with open(os.path.join(MODULE_CONF_DIR, name), encoding="utf-8") as f:
                for line in f:
                    words = line.strip().rstrip(";").split()
                    if len(words) == 2 and words[0] == "load_module":
                        for base in ("", "/usr/share/nginx", "/usr/lib/nginx", "/etc/nginx"):
                            path = os.path.join(base, words[1]) if base else words[1]
                            if os.path.isabs(path) and os.path.isfile(path):
                                return path
    raise RuntimeError("ngx_rtmp_module.so not found (install libnginx-mod-rtmp)")


def find_stream_module():
    for path in STREAM_MODULE_CANDIDATES:
        if os.path.isfile(path):
            return path
    raise RuntimeError("ngx_stream_module.so not found (install libnginx-mod-stream)")


def _can_connect(port, timeout=0.5):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout):
            return True
    except OSError:
        return False


# ---------------------------------------------------------------------------------------------
# nginx


class RtmpServer:
    """nginx with the RTMP module on 127.0.0.1; see the module docstring."""

    def __init__(self, workdir, media_dir=None, port=None, chunk_size=4096, ping=None,
                 ping_timeout=None, play_time_fix=None, extra_server="", tls_fronts=None,
                 start_timeout=15.0):
        self.workdir = os.path.abspath(workdir)
        self.media_dir = os.path.abspath(media_dir or os.path.join(self.workdir, "media"))
        self.port = port
        self.chunk_size = None if chunk_size is None else int(chunk_size)
        self.ping = ping
        self.ping_timeout = ping_timeout
        self.play_time_fix = play_time_fix
        self.extra_server = extra_server
        self.start_timeout = start_timeout
        self.tls_fronts = dict(tls_fronts or {})
        self.tls_ports = {}
        self.conf_path = os.path.join(self.workdir, "nginx.conf")
        self.error_log_path = os.path.join(self.workdir, "error.log")
        self.proc = None

    # -- URLs
    def url(self, app, stream):
        return "rtmp://127.0.0.1:%d/%s/%s" % (self.port, app, stream)

    def tls_url(self, front, app, stream, host="localhost"):
        return "rtmps://%s:%d/%s/%s" % (host, self.tls_ports[front], app, stream)

    def vod_url(self, name):
        return self.url("vod", name)

    def live_url(self, name):
        return self.url("live", name)

    # -- configuration
    def config_text(self):
        server_lines = ["listen 127.0.0.1:%d;" % self.port]
        if self.chunk_size is not None:
            server_lines.append("chunk_size %d;" % self.chunk_size)
        if self.ping is not None:
            server_lines.append("ping %s;" % self.ping)
        if self.ping_timeout is not None:
            server_lines.append("ping_timeout %s;" % self.ping_timeout)
        vod_lines = ["play %s;" % self.media_dir]
        if self.play_time_fix is not None:
            vod_lines.append("play_time_fix %s;" % ("on" if self.play_time_fix else "off"))
        tmp = os.path.join(self.workdir, "tmp")
        stream = []
        if self.tls_fronts:
            stream = ["stream {"]
            for name, (cert, key) in sorted(self.tls_fronts.items()):
                stream += ["  server {",
                           "    listen 127.0.0.1:%d ssl;" % self.tls_ports[name],
                           "    ssl_certificate %s;" % os.path.abspath(cert),
                           "    ssl_certificate_key %s;" % os.path.abspath(key),
                           "    proxy_pass 127.0.0.1:%d;" % self.port,
                           "  }"]
            stream.append("}")
        return "\n".join([
            "load_module %s;" % find_rtmp_module(),
            *(["load_module %s;" % find_stream_module()] if self.tls_fronts else []),
            "daemon off;",
            "master_process off;",
            "worker_processes 1;",
            "pid %s;" % os.path.join(self.workdir, "nginx.pid"),
            "error_log %s info;" % self.error_log_path,
            "events { worker_connections 256; }",
            # An http block only to keep every temp path nginx might create inside the work dir.
            "http {",
            "  access_log off;",
            "  client_body_temp_path %s/client_body;" % tmp,
            "  proxy_temp_path %s/proxy;" % tmp,
            "  fastcgi_temp_path %s/fastcgi;" % tmp,
            "  uwsgi_temp_path %s/uwsgi;" % tmp,
            "  scgi_temp_path %s/scgi;" % tmp,
            "}",
            "rtmp {",
            "  access_log %s;" % os.path.join(self.workdir, "access.log"),
            "  server {",
            *("    " + line for line in server_lines),
            *("    " + line for line in self.extra_server.splitlines() if line.strip()),
            "    application vod {",
            *("      " + line for line in vod_lines),
            "    }",
            "    application live {",
            "      live on;",
            "    }",
            "  }",
            "}",
            *stream,
            "",
        ])

    # -- life cycle
    def start(self):
        if self.proc is not None:
            return self
        os.makedirs(self.media_dir, exist_ok=True)
        os.makedirs(os.path.join(self.workdir, "tmp"), exist_ok=True)
        if self.port is None:
            self.port = free_port()
        for name in self.tls_fronts:
            self.tls_ports.setdefault(name, free_port())
        with open(self.conf_path, "w", encoding="utf-8") as f:
            f.write(self.config_text())
        self._log_file = open(os.path.join(self.workdir, "nginx.out"), "ab")
        # -p keeps relative defaults in the work dir; -e sends the errors of the start-up phase
        # (before the configuration is read) there too instead of /var/log/nginx.
        self.proc = _spawn(["nginx", "-p", self.workdir + "/", "-e", self.error_log_path,
                            "-c", self.conf_path],
                           stdout=self._log_file, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                code = self.proc.returncode
                self.stop()
                raise RuntimeError("nginx exited with %s at start:\n%s" % (code, self.error_log()))
            if all(_can_connect(port) for port in [self.port, *self.tls_ports.values()]):
                return self
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("nginx did not accept connections within %.0f s:\n%s"
                           % (self.start_timeout, self.error_log()))

    def stop(self):
        proc, self.proc = self.proc, None
        # SIGTERM is nginx's fast shutdown: it drops its RTMP sessions and exits at once.
        _end(proc, first_signal=signal.SIGTERM)
        log = getattr(self, "_log_file", None)
        if log is not None:
            log.close()
            self._log_file = None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def error_log(self):
        try:
            with open(self.error_log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


# ---------------------------------------------------------------------------------------------
# Test certificates


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, timeout=60, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder, name):
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
             "-days", "30", "-subj", "/CN=%s" % name,
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _openssl("x509", "-in", cert, "-outform", "DER", "-out", os.path.join(folder, name + ".der"))
    return cert, key


def make_certificate(folder, name, hosts, ca, days=30):
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    request, extensions = os.path.join(folder, name + ".csr"), os.path.join(folder, name + ".ext")
    names = ",".join(("IP:" if host.replace(".", "").isdigit() else "DNS:") + host for host in hosts)
    with open(extensions, "w", encoding="utf-8") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % names)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
             "-subj", "/CN=%s" % hosts[0])
    _openssl("x509", "-req", "-in", request, "-CA", ca[0], "-CAkey", ca[1], "-CAcreateserial",
             "-out", cert, "-days", str(days), "-extfile", extensions)
    return cert, key


# ---------------------------------------------------------------------------------------------
# ffmpeg


def _source_args(video, audio, size, rate, duration, video_filter=None):
    args = []
    if video:
        source = "testsrc=size=%s:rate=%d" % (size, rate)
        args += ["-f", "lavfi", "-i", source + ("," + video_filter if video_filter else "")]
    if audio:
        args += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"]
    if duration is not None:
        args += ["-t", "%g" % duration]
    return args


def _codec_args(video, audio, rate, video_bitrate, audio_bitrate, preset, gop, tune=None):
    args = []
    if video:
        args += ["-c:v", "libx264", "-preset", preset, "-pix_fmt", "yuv420p",
                 "-g", str(gop or rate)]
        if tune:
            args += ["-tune", tune]
        if video_bitrate:
            args += ["-b:v", str(video_bitrate), "-maxrate", str(video_bitrate),
                     "-bufsize", str(video_bitrate)]
    if audio:
        args += ["-c:a", "aac", "-b:a", str(audio_bitrate)]
    return args


def make_recording(path, duration=3.0, video=True, audio=True, size="320x240", rate=25,
                   ts_offset=None, video_bitrate=None, audio_bitrate="64k", preset="veryfast",
                   gop=None, video_filter=None, extra_args=()):
    """Writes an FLV recording from ffmpeg's test sources and returns its path."""
    if not (video or audio):
        raise ValueError("a recording needs audio, video or both")
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    cmd += _source_args(video, audio, size, rate, duration, video_filter)
    cmd += _codec_args(video, audio, rate, video_bitrate, audio_bitrate, preset, gop)
    if ts_offset is not None:
        cmd += ["-output_ts_offset", "%g" % ts_offset]
    cmd += list(extra_args) + ["-f", "flv", path]
    proc = _spawn(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        _, err = proc.communicate(timeout=max(120.0, duration * 10))
    finally:
        _end(proc)
    if proc.returncode != 0:
        raise RuntimeError("ffmpeg failed (%s): %s" % (proc.returncode, err.decode(errors="replace")))
    return path


class LivePublisher:
    """ffmpeg publishing test sources to an RTMP URL in real time (-re)."""

    def __init__(self, url, duration=None, video=True, audio=True, size="320x240", rate=25,
                 extra_args=(), log_path=None):
        self.url = url
        self.duration = duration
        self.video = video
        self.audio = audio
        self.size = size
        self.rate = rate
        self.extra_args = list(extra_args)
        self.log_path = log_path
        self.proc = None
        self._log = None

    def command(self):
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re"]
        cmd += _source_args(self.video, self.audio, self.size, self.rate, self.duration)
        cmd += _codec_args(self.video, self.audio, self.rate, None, "64k", "ultrafast", None,
                           tune="zerolatency" if self.video else None)
        return cmd + self.extra_args + ["-f", "flv", self.url]

    def start(self):
        if self.proc is None:
            self._log = open(self.log_path, "ab") if self.log_path else subprocess.DEVNULL
            self.proc = _spawn(self.command(), stdout=subprocess.DEVNULL, stderr=self._log)
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait(self, timeout=None):
        """Waits for the publisher to end on its own; returns its exit code (None on timeout)."""
        if self.proc is None:
            return None
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        code = self.proc.returncode
        self.stop()
        return code

    def stop(self):
        proc, self.proc = self.proc, None
        # SIGINT lets ffmpeg close the stream (FCUnpublish/deleteStream) like a real encoder.
        code = _end(proc, first_signal=signal.SIGINT)
        if self._log not in (None, subprocess.DEVNULL):
            self._log.close()
        self._log = None
        return code

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


def wait_for_live(url, timeout=10.0):
    """True once ffprobe can read the live stream at url, False after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        left = max(1.0, deadline - time.monotonic())
        proc = _spawn(["ffprobe", "-v", "quiet", "-rw_timeout", str(int(left * 1e6)),
                       "-show_entries", "stream=codec_type", "-of", "csv=p=0", url],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            out, _ = proc.communicate(timeout=left + 2)
        except subprocess.TimeoutExpired:
            out = b""
        finally:
            _end(proc)
        if proc.returncode == 0 and out.strip():
            return True
        time.sleep(0.2)
    return False


# ---------------------------------------------------------------------------------------------
# Command line


def _main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="cmd", required=True)
    serve = sub.add_parser("serve", help="run nginx until SIGINT/SIGTERM")
    serve.add_argument("workdir")
    serve.add_argument("--port", type=int)
    serve.add_argument("--chunk-size", type=int, default=4096)
    serve.add_argument("--ping")
    serve.add_argument("--ping-timeout")
    serve.add_argument("--play-time-fix", choices=("on", "off"))
    make = sub.add_parser("make", help="write an FLV recording")
    make.add_argument("out")
    make.add_argument("--duration", type=float, default=3.0)
    make.add_argument("--no-audio", action="store_true")
    make.add_argument("--no-video", action="store_true")
    make.add_argument("--size", default="320x240")
    make.add_argument("--ts-offset", type=float)
    make.add_argument("--video-bitrate")
    make.add_argument("--preset", default="veryfast")
    pub = sub.add_parser("publish", help="publish test sources in real time")
    pub.add_argument("url")
    pub.add_argument("--duration", type=float)
    pub.add_argument("--no-audio", action="store_true")
    pub.add_argument("--no-video", action="store_true")
    args = parser.parse_args(argv)

    signal.signal(signal.SIGINT, _on_signal)
    _install_handlers()
    if args.cmd == "serve":
        ptf = None if args.play_time_fix is None else args.play_time_fix == "on"
        with RtmpServer(args.workdir, port=args.port, chunk_size=args.chunk_size, ping=args.ping,
                        ping_timeout=args.ping_timeout, play_time_fix=ptf) as srv:
            print("vod=%s" % srv.vod_url(""), flush=True)
            print("live=%s" % srv.live_url(""), flush=True)
            print("media=%s" % srv.media_dir, flush=True)
            while srv.running():
                time.sleep(0.5)
            print(srv.error_log(), file=sys.stderr)
            return 1
    if args.cmd == "make":
        make_recording(args.out, duration=args.duration, video=not args.no_video,
                       audio=not args.no_audio, size=args.size, ts_offset=args.ts_offset,
                       video_bitrate=args.video_bitrate, preset=args.preset)
        print(args.out)
        return 0
    with LivePublisher(args.url, duration=args.duration, video=not args.no_video,
                       audio=not args.no_audio) as p:
        return p.wait()


if __name__ == "__main__":
    sys.exit(_main())
