"""Shared pieces of the downloader tests and the download benchmark.

- HostRun / run_host: drive zarn.exe through dl_host.exe under Wine and collect dl_host's JSON
  lines (requests on the callback pipe, command answers, the exit code).
- split_command_line / request_args: read a request text the way the library does
  (CommandLineToArgvW splitting, "/key value" pairs, case-insensitive keys).
- parse_flv / decode_amf0: a small FLV reader to check a file tag by tag.
- probe_streams / probe_packets / decode_errors: ffprobe and ffmpeg checks of a media file.
"""

import json
import os
import re
import shutil
import socket
import struct
import subprocess
import threading
import time

# Request types on the callback pipe.
REQ_PARAM = 2
REQ_ERROR = 25
REQ_PROGRESS = 26
REQ_STOPPED = 27
REQ_COMPLETED = 28
END_TYPES = (REQ_ERROR, REQ_STOPPED, REQ_COMPLETED)
# error1 values that belong to the library and must never come from the downloader.
LIBRARY_ERROR_CODES = {8} | set(range(800, 824))


def documented_failure_codes():
    """The error1 values of the guide's table of the downloader's values (rows "| 1003 | ...")."""
    guide = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "host-guide.md")
    with open(guide, encoding="utf-8") as f:
        return {int(m.group(1)) for m in re.finditer(r"^\| (\d{4}) \|", f.read(), re.M)}


def fresh_path(folder, name):
    """folder/name, the folder created and no file left there from an earlier run."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        os.remove(path)
    return path


def winpath(path):
    """The Wine (Z: drive) form of a Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_prefix(wine_run):
    """The prefix that a build's wine-run script runs its programs in, or None."""
    try:
        with open(wine_run, encoding="utf-8") as f:
            return re.search(r'WINEPREFIX="?([^"\n]+)"?', f.read()).group(1)
    except (OSError, TypeError, AttributeError):
        return None


def wineserver_trouble(wine_run):
    """What the suite's watch of the prefix's wineserver noted (cmake/wineserver.sh), or ""."""
    prefix = wine_prefix(wine_run)
    if prefix is None:
        return ""
    try:
        with open(os.path.join(os.path.dirname(prefix), "wineserver.failed"), encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def keep_wineserver(wine_run, seconds=30):
    """Starts the prefix's wineserver detached from our pipes, lingering `seconds` after its
    last client.  Without it, the wineserver that Wine spawns on demand inherits dl_host's stdout
    and holds it open for its linger time after every run.  Harmless when one already runs."""
    prefix = wine_prefix(wine_run)
    if prefix is None:
        return
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run(["wineserver", "-p%d" % seconds], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def require_node_media_server(app):
    """Fails the calling test, naming what is missing, when node-media-server cannot run: a
    missing prerequisite must not pass as a skipped case."""
    missing = [what for what, there in (("node", shutil.which("node")), (app, os.path.isfile(app))) if not there]
    if missing:
        raise AssertionError("missing: %s (scripts/setup.sh installs node-media-server)" % ", ".join(missing))


# ---------------------------------------------------------------------------------------------
# Request texts


def split_command_line(text):
    """Splits like CommandLineToArgvW (for arguments after the program name)."""
    args, i, n = [], 0, len(text)
    while True:
        while i < n and text[i] in " \t":
            i += 1
        if i >= n:
            return args
        cur, quoted = [], False
        while i < n:
            c = text[i]
            if c in " \t" and not quoted:
                break
            if c == "\\":
                j = i
                while j < n and text[j] == "\\":
                    j += 1
                count = j - i
                if j < n and text[j] == '"':
                    cur.append("\\" * (count // 2))
                    if count % 2:
                        cur.append('"')
                        i = j + 1
                    else:
                        i = j
                else:
                    cur.append("\\" * count)
                    i = j
                continue
            if c == '"':
                if quoted and i + 1 < n and text[i + 1] == '"':
                    cur.append('"')
                    i += 2
                    continue
                quoted = not quoted
                i += 1
                continue
            cur.append(c)
            i += 1
        args.append("".join(cur))


def request_args(text):
    """{key (lower case): value} of "/key value" or "-key value" pairs; the last one wins."""
    tokens = split_command_line(text)
    result, i = {}, 0
    while i < len(tokens):
        tok = tokens[i]
        if len(tok) > 1 and tok[0] in "/-":
            nxt = tokens[i + 1] if i + 1 < len(tokens) else None
            if nxt is not None and not (nxt and nxt[0] in "/-"):
                result[tok[1:].lower()] = nxt
                i += 2
                continue
            result.setdefault(tok[1:].lower(), None)
        i += 1
    return result


# ---------------------------------------------------------------------------------------------
# dl_host


def host_environment(extra=None):
    """Our environment plus `extra`, with a UTF-8 locale: Wine turns the Unix command line into
    the Windows one through the locale's character set, and non-ASCII paths must survive."""
    env = dict(os.environ, **(extra or {}))
    current = env.get("LC_ALL") or env.get("LC_CTYPE") or env.get("LANG") or ""
    if "UTF-8" not in current.upper().replace("UTF8", "UTF-8"):
        env["LC_ALL"] = "C.UTF-8"
    return env


class HostRun:
    """One dl_host run, started in the background; its stdout is read line by line as it comes."""

    def __init__(self, cmd, timeout, env=None):
        self.cmd = cmd
        self.timeout = timeout
        self.lines = []
        self.raw = []
        self._cond = threading.Condition()
        self._done = False
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=host_environment(env))
        self._stderr = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._err_reader = threading.Thread(target=self._read_err, daemon=True)
        self._err_reader.start()
        self.rc = None
        self.wall = None

    def _read(self):
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", errors="replace").strip()
            with self._cond:
                self.raw.append(text)
                try:
                    self.lines.append(json.loads(text))
                except ValueError:
                    pass  # Wine noise on stdout; kept in raw for the failure message
                self._cond.notify_all()
        with self._cond:
            self._done = True
            self._cond.notify_all()

    def _read_err(self):
        for raw in self.proc.stderr:
            self._stderr.append(raw.decode("utf-8", errors="replace"))

    def wait_for(self, predicate, timeout):
        """Waits until predicate(lines) is true or dl_host has ended; returns predicate's value."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = predicate(self.lines)
                if value or self._done:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    return value
                self._cond.wait(left)

    def finish(self):
        """Waits for dl_host to end (it bounds itself; this adds a margin) and returns self."""
        try:
            self.rc = self.proc.wait(timeout=self.timeout + 30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.rc = self.proc.wait()
        # The last line is "exit" or "timeout"; do not wait for end of file, which a wineserver
        # spawned with our pipes would delay.
        self.wait_for(lambda lines: any(l.get("event") in ("exit", "timeout") for l in lines), 5)
        self._reader.join(1)
        self._err_reader.join(1)
        for reader, stream in ((self._reader, self.proc.stdout), (self._err_reader, self.proc.stderr)):
            if not reader.is_alive():
                stream.close()
        self.wall = time.monotonic() - self.started
        for retry in self.events("launch-retry"):
            print("wine-retry: dl_host: the launch of zarn.exe failed with %s (Wine's process creation, see dl_host.cpp) and was "
                  "tried once more" % retry.get("code"), flush=True)
        return self

    # -- views of the lines
    @property
    def requests(self):
        return [l for l in self.lines if "type" in l and "event" not in l]

    def of_type(self, req_type):
        return [l for l in self.requests if l["type"] == req_type]

    def events(self, name):
        return [l for l in self.lines if l.get("event") == name]

    def event(self, name):
        found = self.events(name)
        return found[0] if found else None

    @property
    def end_reports(self):
        return [l for l in self.requests if l["type"] in END_TYPES]

    @property
    def exit_code(self):
        ev = self.event("exit")
        return None if ev is None else ev["code"]

    @property
    def stderr(self):
        return "".join(self._stderr)

    def how_it_ended(self):
        """What dl_host's stderr says of its end when that is not its own word on it; None when it
        said how it ended (or is still running)."""
        if self.rc is None or "dl_host: exit " in self.stderr or "dl_host: crashed" in self.stderr:
            return None
        if "dl_host: started" not in self.stderr:
            return "dl_host never reached its main: the process was ended before it (Wine, a kill)"
        return "dl_host did not return from its main: the process was ended from outside (Wine, a kill)"

    def describe(self, last=40):
        shown = self.raw if len(self.raw) <= last else ["..."] + self.raw[-last:]
        text = "dl_host rc=%s, %d lines:\n%s\nstderr:\n%s" % (
            self.rc, len(self.raw), "\n".join(shown), self.stderr[-2000:])
        ending = self.how_it_ended()
        if ending:
            text += "\n" + ending
        trouble = wineserver_trouble(getattr(self, "wine_run", None))
        return text + ("\nthe prefix's wineserver misbehaved (cmake/wine_prefix.py):\n" + trouble if trouble else "")


def host_command(wine, dl_host, zarn, url, output, timeout=60, title="test", fmt=0, iid=1,
                 key=None, omit=(), stop_after=None, stop_on_progress=None,
                 silent_after_stop=False, command=None, command_after=None, hold_first_progress=False):
    cmd = [wine, dl_host, "--exe", winpath(zarn), "--url", url, "--output", output,
           "--title", title, "--format", str(fmt), "--iid", str(iid), "--timeout", str(timeout)]
    if key is not None:
        cmd += ["--key", key]
    for name in omit:
        cmd += ["--omit", name]
    if stop_after is not None:
        cmd += ["--stop-after", str(stop_after)]
    if stop_on_progress is not None:
        cmd += ["--stop-on-progress", str(stop_on_progress)]
    if silent_after_stop:
        cmd += ["--silent-after-stop"]
    for text in ([command] if isinstance(command, str) else command or []):
        cmd += ["--command", text]
    if command_after is not None:
        cmd += ["--command-after", str(command_after)]
    if hold_first_progress:
        cmd += ["--hold-first-progress"]
    return cmd


def start_host(wine, dl_host, zarn, url, output, timeout=60, env=None, **options):
    """Starts dl_host + zarn.exe; output is a Windows path (see winpath). env: extra
    environment variables, which Wine hands on to the Windows programs."""
    run = HostRun(host_command(wine, dl_host, zarn, url, output, timeout=timeout, **options), timeout, env)
    run.wine_run = wine
    return run


def run_host(*args, **kwargs):
    return start_host(*args, **kwargs).finish()


def find_zarn_process(command_line_text):
    """The process id of the Wine process running the zarn.exe whose command line holds the
    text, or None. The text must be unique on the machine, not only in this run: give the whole
    Windows path of the output (winpath), which holds the build folder. Other suites (another
    build, another clone) run the same cases at the same time, and a file name alone once
    found, and killed, another suite's zarn.exe."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().decode("utf-8", errors="replace")
        except OSError:
            continue
        if "zarn.exe" in line and command_line_text in line and "dl_host" not in line:
            return int(pid)
    return None


class PeakMemory:
    """The highest resident memory (VmHWM of /proc, in bytes) that the zarn.exe of one run
    reached. The Wine process is found by a text of its command line (its output path, unique
    to the run) and read every 20 ms until stop(); the figure is the last one read before the
    process ended, so it can miss at most the last 20 ms."""

    def __init__(self, command_line_text):
        self.text = command_line_text
        self.peak = 0
        self.found = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _find(self):
        pid = find_zarn_process(self.text)
        return None if pid is None else str(pid)

    def _watch(self):
        pid = None
        while not self._stop.is_set():
            pid = pid or self._find()
            if pid is not None:
                try:
                    with open("/proc/%s/status" % pid) as f:
                        for line in f:
                            if line.startswith("VmHWM:"):
                                self.peak = max(self.peak, int(line.split()[1]) * 1024)
                                self.found = True
                except OSError:
                    pid = None  # ended; a later process of the same run is looked for again
            self._stop.wait(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join(2)
        return self.peak


# ---------------------------------------------------------------------------------------------
# AMF0 and FLV


class AmfError(ValueError):
    pass


def decode_amf0(data):
    """All AMF0 values in data, in order (objects and ECMA arrays as dicts)."""
    values, pos = [], 0
    while pos < len(data):
        value, pos = _amf0_value(data, pos)
        values.append(value)
    return values


def _need(data, pos, n):
    if pos + n > len(data):
        raise AmfError("AMF0 value cut short at %d" % pos)


def _amf0_string(data, pos, long=False):
    width = 4 if long else 2
    _need(data, pos, width)
    n = int.from_bytes(data[pos:pos + width], "big")
    pos += width
    _need(data, pos, n)
    return data[pos:pos + n].decode("utf-8", errors="replace"), pos + n


def _amf0_properties(data, pos):
    obj = {}
    while True:
        _need(data, pos, 3)
        if data[pos:pos + 3] == b"\x00\x00\x09":
            return obj, pos + 3
        key, pos = _amf0_string(data, pos)
        obj[key], pos = _amf0_value(data, pos)


def _amf0_value(data, pos):
    _need(data, pos, 1)
    marker = data[pos]
    pos += 1
    if marker == 0x00:
        _need(data, pos, 8)
        return struct.unpack(">d", data[pos:pos + 8])[0], pos + 8
    if marker == 0x01:
        _need(data, pos, 1)
        return data[pos] != 0, pos + 1
    if marker == 0x02:
        return _amf0_string(data, pos)
    if marker == 0x03:
        return _amf0_properties(data, pos)
    if marker in (0x05, 0x06):
        return None, pos
    if marker == 0x08:
        _need(data, pos, 4)
        return _amf0_properties(data, pos + 4)
    if marker == 0x0A:
        _need(data, pos, 4)
        count = int.from_bytes(data[pos:pos + 4], "big")
        pos += 4
        items = []
        for _ in range(count):
            item, pos = _amf0_value(data, pos)
            items.append(item)
        return items, pos
    if marker == 0x0B:
        _need(data, pos, 10)
        return struct.unpack(">d", data[pos:pos + 8])[0], pos + 10
    if marker == 0x0C:
        return _amf0_string(data, pos, long=True)
    raise AmfError("unsupported AMF0 marker 0x%02x at %d" % (marker, pos - 1))


class FlvTag:
    def __init__(self, tag_type, timestamp, data, offset):
        self.type = tag_type
        self.timestamp = timestamp
        self.data = data
        self.offset = offset

    @property
    def script_name(self):
        if self.type != 18:
            return None
        try:
            values = decode_amf0(self.data)
        except AmfError:
            return None
        return values[0] if values and isinstance(values[0], str) else None

    def script_values(self):
        return decode_amf0(self.data)

    def __repr__(self):
        return "FlvTag(type=%d, ts=%d, size=%d, at=%d)" % (self.type, self.timestamp,
                                                           len(self.data), self.offset)


class FlvFile:
    def __init__(self):
        self.has_audio = self.has_video = False
        self.tags = []
        self.errors = []

    def media(self, tag_type):
        return [t for t in self.tags if t.type == tag_type]

    def scripts(self):
        return [t for t in self.tags if t.type == 18]


def parse_flv(path):
    """Reads an FLV file tag by tag; every deviation from the format goes to .errors."""
    flv = FlvFile()
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 13 or data[:3] != b"FLV":
        flv.errors.append("no FLV header (size %d)" % len(data))
        return flv
    if data[3] != 1:
        flv.errors.append("version %d" % data[3])
    flags = data[4]
    flv.has_audio, flv.has_video = bool(flags & 4), bool(flags & 1)
    if flags & ~5:
        flv.errors.append("reserved header flags set: 0x%02x" % flags)
    header_size = int.from_bytes(data[5:9], "big")
    if header_size != 9:
        flv.errors.append("header size %d" % header_size)
    pos = header_size
    if int.from_bytes(data[pos:pos + 4], "big") != 0:
        flv.errors.append("PreviousTagSize0 is not 0")
    pos += 4
    while pos < len(data):
        if pos + 11 > len(data):
            flv.errors.append("truncated tag header at %d" % pos)
            break
        tag_type = data[pos] & 0x1F
        if data[pos] & 0xE0:
            flv.errors.append("reserved/filter bits set in tag at %d" % pos)
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        timestamp = int.from_bytes(data[pos + 4:pos + 7], "big") | (data[pos + 7] << 24)
        stream_id = int.from_bytes(data[pos + 8:pos + 11], "big")
        if stream_id != 0:
            flv.errors.append("stream id %d in tag at %d" % (stream_id, pos))
        if tag_type not in (8, 9, 18):
            flv.errors.append("tag type %d at %d" % (tag_type, pos))
        body_end = pos + 11 + size
        if body_end + 4 > len(data):
            flv.errors.append("truncated tag at %d (size %d)" % (pos, size))
            break
        prev = int.from_bytes(data[body_end:body_end + 4], "big")
        if prev != 11 + size:
            flv.errors.append("PreviousTagSize %d after tag at %d, expected %d" % (prev, pos, 11 + size))
        flv.tags.append(FlvTag(tag_type, timestamp, data[pos + 11:body_end], pos))
        pos = body_end + 4
    return flv


# ---------------------------------------------------------------------------------------------
# What a server really sent


class CaptureProxy:
    """A loopback TCP proxy for one connection that copies the server's bytes to a file, so a
    download can be compared with what the server sent rather than with the source file
    (nginx's RTMP module drops messages when its output queue is full)."""

    def __init__(self, target_port, capture_path, rate=None):
        """rate: the server's bytes reach the client at this many bytes a second at most."""
        self.target_port = target_port
        self.capture_path = capture_path
        self.rate = rate
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(60)
        self.port = self.listener.getsockname()[1]
        self._done = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        try:
            client, _ = self.listener.accept()
            server = socket.create_connection(("127.0.0.1", self.target_port), timeout=60)
        except OSError:
            self._done.set()
            return
        with client, server, open(self.capture_path, "wb") as capture:
            upstream = threading.Thread(target=self._pump, args=(client, server, None), daemon=True)
            upstream.start()
            self._pump(server, client, capture, self.rate)
            upstream.join(10)
        self.listener.close()
        self._done.set()

    @staticmethod
    def _pump(source, sink, capture, rate=None):
        try:
            while True:
                data = source.recv(1 << 20 if rate is None else 4096)
                if not data:
                    break
                if capture is not None:
                    capture.write(data)
                sink.sendall(data)
                if rate is not None:
                    time.sleep(len(data) / rate)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def wait(self, timeout=30):
        return self._done.wait(timeout)


def captured_media(capture_path):
    """[(type, payload)] of the audio and video messages in a captured server-to-client stream."""
    from scripted_server import HANDSHAKE_SIZE, ChunkReader  # the same chunk parser

    class FileSocket:
        def __init__(self, f):
            self.f = f

        def recv(self, n):
            return self.f.read(n)

    media = []
    with open(capture_path, "rb") as f:
        f.read(1 + 2 * HANDSHAKE_SIZE)
        reader = ChunkReader(FileSocket(f))
        try:
            while True:
                mtype, _, _, payload = reader.read_message()
                if mtype in (8, 9):
                    media.append((mtype, payload))
        except EOFError:
            pass
    return media


# ---------------------------------------------------------------------------------------------
# ffprobe / ffmpeg


def probe_streams(path):
    """[(codec_type, codec_name)] of the file's streams, sorted."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name",
                          "-of", "json", path], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        return None
    return sorted((s.get("codec_type"), s.get("codec_name"))
                  for s in json.loads(out.stdout).get("streams", []))


def probe_packets(path):
    """{codec_type: [dts, ...]} in file order, or None when ffprobe fails."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=codec_type,dts",
                          "-of", "json", path], capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        return None
    result = {}
    for p in json.loads(out.stdout).get("packets", []):
        result.setdefault(p["codec_type"], []).append(int(p["dts"]))
    return result


def normalised(packets):
    """Packets with the file's earliest dts subtracted, so rebased downloads compare equal."""
    if not packets:
        return packets
    base = min(min(v) for v in packets.values() if v)
    return {k: [t - base for t in v] for k, v in packets.items()}


def decode_errors(path):
    """ffmpeg's complaints when decoding the whole file ("" when it decodes cleanly)."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                         capture_output=True, text=True, timeout=120)
    text = out.stderr.strip()
    if out.returncode != 0 and not text:
        text = "ffmpeg exit code %d" % out.returncode
    return text


def ffmpeg_download(url, path, timeout=120, extra=()):
    """ffmpeg's own download of url (the reference). Returns (exit code, stderr)."""
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-rtmp_buffer", "36000000", *extra,
           "-i", url, "-c", "copy", "-f", "flv", path]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    return out.returncode, out.stderr
