"""Running zarnget.exe under Wine as a user would, for the zarnget tests.

    cli = ZarngetCli(wine_run, bin_dir)
    result = cli.run(["-d", folder, url])          # waits; .returncode .stdout .stderr
    proc = cli.start(["--json", url])              # Popen with text pipes
    cli.interrupt(proc)                            # Ctrl+C
"""

import ctypes
import fcntl
import json
import os
import pty
import re
import select
import signal
import struct
import subprocess
import termios
import time

# The downloader waits this long for a live stream to come back after its publisher ends;
# the tests' publishers end for good, so one second is plenty.
TEST_ENV = {"ZARN_REPUBLISH_WAIT": "1"}


def _die_with_parent():
    """Runs in the child before exec: the kernel sends it SIGTERM should the test die first,
    so a failed or killed test leaves no zarnget.exe behind (Wine ends the program on it)."""
    try:
        ctypes.CDLL("libc.so.6").prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def winpath(path):
    """The Windows form (drive Z:) of a Linux path inside the Wine prefix."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "zarnget")


class ZarngetCli:
    """zarnget.exe through wine-run, or (launcher=True) through ./zarnget as a user types it."""

    def __init__(self, wine_run, bin_dir):
        self.wine_run = os.path.abspath(wine_run)
        self.exe = os.path.join(os.path.abspath(bin_dir), "zarnget.exe")
        self.build = os.path.dirname(self.wine_run)
        self.prefix = os.path.join(self.build, "wineprefix")

    def keep_wineserver(self, seconds=10):
        """Starts the prefix's wineserver and its background services with no pipes of ours.
        Started on demand by zarnget, they would inherit its standard output and error and
        keep them open until they exit, seconds after zarnget has ended."""
        env = dict(os.environ, WINEPREFIX=self.prefix)
        subprocess.run(["wineserver", "-p%d" % seconds], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([self.wine_run, self.exe, "--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def _env(self, extra):
        env = dict(os.environ, ZARNGET_BUILD=self.build, **TEST_ENV)
        env.update(extra or {})
        return env

    def _command(self, args, launcher):
        return ([LAUNCHER] if launcher else [self.wine_run, self.exe]) + list(args)

    def run(self, args, timeout=60, cwd=None, env=None, stdin=None, launcher=False):
        return subprocess.run(self._command(args, launcher), cwd=cwd, env=self._env(env),
                              input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                              text=True, encoding="utf-8", errors="replace",
                              preexec_fn=_die_with_parent)

    def start(self, args, cwd=None, env=None, launcher=False):
        # The launcher gets a process group of its own, so that a Ctrl+C for the whole group
        # (what a terminal sends) reaches it and not this test.
        return subprocess.Popen(self._command(args, launcher), cwd=cwd, env=self._env(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, encoding="utf-8",
                                errors="replace", bufsize=1, start_new_session=launcher,
                                preexec_fn=_die_with_parent)

    def run_on_terminal(self, args, timeout=60, columns=100):
        """Runs zarnget with a pseudo-terminal as its console; returns (exit status, output).
        Wine's console draws that terminal itself, so the output is what a user's terminal
        receives, escape sequences included."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
        proc = subprocess.Popen(self._command(args, False), env=self._env(None), stdin=slave,
                                stdout=slave, stderr=slave, start_new_session=True,
                                preexec_fn=_die_with_parent)
        os.close(slave)
        chunks = []
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        data = os.read(master, 65536)
                    except OSError:  # the terminal's last writer has gone
                        break
                    if not data:
                        break
                    chunks.append(data)
                elif proc.poll() is not None:
                    break
        finally:
            if proc.poll() is None:
                proc.kill()
            status = proc.wait(timeout=30)
            os.close(master)
        text = b"".join(chunks).decode("utf-8", errors="replace")
        return status, re.sub(r"\x1b\[\?25[lh]", "", text)  # Wine's cursor hide/show noise

    @staticmethod
    def interrupt(proc, whole_group=False):
        """Ctrl+C. Wine turns SIGINT into a CTRL_C_EVENT for the console handlers of the
        process (wine-run execs wine, so the pid is zarnget.exe's). whole_group sends it to
        every process of the group, as a terminal does."""
        if whole_group:
            os.killpg(proc.pid, signal.SIGINT)
        else:
            os.kill(proc.pid, signal.SIGINT)

    def reg(self, *args):
        """`reg` inside the prefix; returns (exit code, output)."""
        proc = subprocess.run([self.wine_run, "reg"] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60,
                              text=True, errors="replace")
        return proc.returncode, proc.stdout


SETTINGS_KEY = "HKCU\\Software\\Quorvel\\ZARN"


def read_setting(cli, name):
    """The value of a setting as reg prints it ("REG_DWORD", "0x5"), or None when absent."""
    code, out = cli.reg("query", SETTINGS_KEY, "/v", name)
    if code != 0:
        return None
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 3 and words[0].lower() == name.lower():
            return words[1], " ".join(words[2:])
    return None


def write_setting(cli, name, reg_type, data):
    code, out = cli.reg("add", SETTINGS_KEY, "/v", name, "/t", reg_type, "/d", str(data), "/f")
    if code != 0:
        raise RuntimeError("reg add failed: " + out)


def delete_setting(cli, name):
    cli.reg("delete", SETTINGS_KEY, "/v", name, "/f")


def json_events(stdout):
    """Every line of --json output as a parsed object (a line that is no JSON raises)."""
    return [json.loads(line) for line in stdout.splitlines() if line.strip()]


def probe(path):
    """ffprobe's view of a media file: {"duration": s, "codecs": {"video": .., "audio": ..}},
    or None when ffprobe cannot read it."""
    proc = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                           "format=duration,format_name:stream=codec_type,codec_name",
                           "-of", "json", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=60)
    if proc.returncode != 0:
        return None
    info = json.loads(proc.stdout)
    codecs = {s.get("codec_type"): s.get("codec_name") for s in info.get("streams", [])}
    fmt = info.get("format", {})
    return {"duration": float(fmt.get("duration", 0) or 0), "format": fmt.get("format_name"),
            "codecs": codecs}


def downloader_processes(marker, program="zarn.exe"):
    """Pids of running processes of program whose command line holds marker."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().decode(errors="replace")
        except OSError:
            continue
        if program in cmdline and marker in cmdline:
            found.append(int(pid))
    return found


def media_seconds(path):
    """The time of the last video packet in a media file: what it really holds, whatever
    duration its metadata claims."""
    proc = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "packet=pts_time", "-of", "csv=p=0", path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)
    times = [float(t) for t in proc.stdout.split() if t.strip() not in ("", "N/A")]
    return max(times) if times else 0.0
