"""zarnget.exe with the real zarnlib.dll and zarn.exe against a local nginx RTMP server: URL
lists, --json events, exit statuses, Ctrl+C in a live download, -j and -v through the registry
(and the user's values restored), and the progress lines written to a pipe.

    python3 test_zarnget_downloads.py WINE_RUN BIN_DIR WORK_DIR [unittest options]
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "downloader"))

import rtmpserver  # noqa: E402
from dltest import CaptureProxy  # noqa: E402
from fault_proxy import Fault, FaultProxy  # noqa: E402
from scripted_server import T_AUDIO, T_VIDEO, ScriptedRtmpServer, audio_payload, video_payload  # noqa: E402
from zarnget_cli import (ZarngetCli, delete_setting, downloader_processes, json_events,  # noqa: E402
                         media_seconds, probe, read_setting, winpath, write_setting)

CLI = None
WORK = None
SERVER = None
CLIP_SECONDS = 3.0
DOWNLOADER_ERRORS_FROM = 1000  # zarn.exe's own error1 codes start above the library's


def setUpModule():
    global SERVER
    SERVER = rtmpserver.RtmpServer(os.path.join(WORK, "server")).start()
    for name, seconds in (("clip.flv", CLIP_SECONDS), ("short.flv", 2.0)):
        rtmpserver.make_recording(os.path.join(SERVER.media_dir, name), duration=seconds)
    CLI.keep_wineserver()
    # Without a library that runs downloads every test would wait out its time; say so once.
    probe_dir = os.path.join(WORK, "smoke")
    shutil.rmtree(probe_dir, ignore_errors=True)
    result = CLI.run(["-d", probe_dir, SERVER.vod_url("short.flv")], timeout=45)
    if result.returncode != 0:
        raise RuntimeError("zarnget could not download a recording at all:\n" + result.stdout + result.stderr)


def tearDownModule():
    if SERVER is not None:
        SERVER.stop()
    rtmpserver.stop_all()


class ZarngetDownloadTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(WORK, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="zg-%s-" % self._testMethodName[5:20], dir=WORK)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.marker = os.path.basename(self.dir)
        self.addCleanup(self.assertNoDownloaderLeft)

    def assertNoDownloaderLeft(self):
        self.assertEqual([], downloader_processes(self.marker), "zarn.exe left running")

    def assertValidMedia(self, path, min_seconds, max_seconds=None, container="flv"):
        info = probe(path)
        self.assertIsNotNone(info, "ffprobe cannot read %s" % path)
        self.assertEqual(container, info["format"])
        self.assertEqual({"video": "h264", "audio": "aac"}, info["codecs"])
        self.assertGreaterEqual(info["duration"], min_seconds)
        if max_seconds is not None:
            self.assertLessEqual(info["duration"], max_seconds)
        return info

    def live(self, name, duration):
        url = SERVER.live_url(name)
        publisher = rtmpserver.LivePublisher(url, duration=duration).start()
        self.addCleanup(publisher.stop)
        self.assertTrue(rtmpserver.wait_for_live(url, timeout=20), "the live stream did not come up")
        return url

    def by_id(self, events):
        per = {}
        for event in events:
            per.setdefault(event["id"], []).append(event)
        return per

    # -----------------------------------------------------------------------------------------

    def test_url_list_with_outputs_titles_and_comments(self):
        named = os.path.join(self.dir, "my clips", "first one.flv")
        os.makedirs(os.path.dirname(named))
        listing = os.path.join(self.dir, "urls.txt")
        with open(listing, "w", encoding="utf-8") as f:
            f.write("# two recordings\n\n")
            f.write('%s "%s" "A ""quoted"" title"\n' % (SERVER.vod_url("clip.flv"), winpath(named)))
            f.write("   %s\n" % SERVER.vod_url("short.flv"))
        result = CLI.run(["-i", listing, "-d", self.dir])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        default = os.path.join(self.dir, "short.flv")
        downloads = ((1, SERVER.vod_url("clip.flv"), named), (2, SERVER.vod_url("short.flv"), default))
        for number, url, path in downloads:
            self.assertIn("[%d] queued  %s -> %s" % (number, url, winpath(path)), lines)
            self.assertTrue(any(re.match(r"\[%d\] completed  \S+ \S+ in \d\d:\d\d  %s$"
                                         % (number, re.escape(winpath(path))), line) for line in lines),
                            result.stdout)
        self.assertValidMedia(named, CLIP_SECONDS - 0.5, CLIP_SECONDS + 0.5)
        self.assertValidMedia(default, 1.5, 2.5)

    def test_mp4_by_option_or_by_the_outputs_extension(self):
        mp4 = "mov,mp4,m4a,3gp,3g2,mj2"  # ffprobe's name of the MP4 family
        cases = [
            (["-f", "mp4", "-d", self.dir], os.path.join(self.dir, "short.mp4"), mp4),
            (["-f", "mp4-faststart", "-o", os.path.join(self.dir, "fast")], os.path.join(self.dir, "fast.mp4"), mp4),
            (["-o", os.path.join(self.dir, "by-name.mp4")], os.path.join(self.dir, "by-name.mp4"), mp4),
            (["-f", "flv", "-o", os.path.join(self.dir, "flv-anyway.mp4")], os.path.join(self.dir, "flv-anyway.mp4"),
             "flv"),
        ]
        for arguments, path, container in cases:
            with self.subTest(arguments=arguments):
                result = CLI.run(arguments + [SERVER.vod_url("short.flv")])
                self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                self.assertValidMedia(path, 1.5, 2.5, container)

    def test_json_events_and_the_mixed_exit_status(self):
        good = SERVER.vod_url("clip.flv")
        missing = SERVER.vod_url("no-such-stream.flv")
        result = CLI.run(["--json", "-d", self.dir, good, missing])
        self.assertEqual(8, result.returncode, "one completed, one not found: " + result.stdout + result.stderr)
        self.assertEqual("", result.stderr)
        events = json_events(result.stdout)  # every line is one JSON object
        per = self.by_id(events)
        self.assertEqual([1, 2], sorted(per))
        ok, bad = per[1], per[2]

        kinds = [e["event"] for e in ok]
        self.assertEqual("completed", kinds[-1])
        self.assertLess(kinds.index("started"), kinds.index("progress"))
        progress = [e for e in ok if e["event"] == "progress"]
        sizes = [e["downloadedBytes"] for e in progress]
        self.assertEqual(sorted(sizes), sizes)
        self.assertGreater(sizes[-1], 10000)
        for e in progress:
            self.assertEqual({"event", "id", "url", "output", "downloadedBytes", "progress", "elapsedTime",
                              "speed"}, set(e))
            self.assertGreaterEqual(e["progress"], 0)
            self.assertLessEqual(e["progress"], 100)
        output = winpath(os.path.join(self.dir, "clip.flv"))
        self.assertTrue(all(e["url"] == good and e["output"] == output for e in ok))
        self.assertIn({"event": "paramChanged", "id": 1, "url": good, "output": output, "param": 1}, ok)

        failed = bad[-1]
        self.assertEqual("failed", failed["event"])
        self.assertGreater(failed["error1"], DOWNLOADER_ERRORS_FROM)
        self.assertNotIn("reported error", failed["meaning"], "a downloader code without words")
        self.assertEqual(missing, failed["url"])
        self.assertValidMedia(os.path.join(self.dir, "clip.flv"), CLIP_SECONDS - 0.5)

    def test_refused_connection_fails_with_words(self):
        port = rtmpserver.free_port()
        url = "rtmp://127.0.0.1:%d/vod/clip.flv" % port
        # With the default reconnects: a refused first connection is not tried again.
        result = CLI.run(["-o", os.path.join(self.dir, "x.flv"), url])
        self.assertEqual(4, result.returncode, result.stdout + result.stderr)
        # The failure is on standard error, not on standard output.
        self.assertNotIn("failed", result.stdout)
        summary = [line for line in result.stderr.splitlines() if line.startswith("[1] failed")]
        self.assertEqual(1, len(summary), result.stderr)
        self.assertRegex(summary[0], r"^\[1\] failed  error \d+/\d+: \w.* %s$" % re.escape(winpath(
            os.path.join(self.dir, "x.flv"))))
        # The library's words: the socket error by name beside its number.
        self.assertIn("error 1003/10061: ", summary[0])
        self.assertIn("Windows error 10061 WSAECONNREFUSED", summary[0])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "x.flv")))

    def test_each_kind_of_failure_has_its_exit_status(self):
        refused = "rtmp://127.0.0.1:%d/vod/clip.flv" % rtmpserver.free_port()
        missing = SERVER.vod_url("no-such-stream.flv")
        clip = os.path.join(SERVER.media_dir, "clip.flv")
        # A break after a third of the clip, with no reconnect to make up for it.
        with FaultProxy(SERVER.port, [Fault(cut_after_bytes=os.path.getsize(clip) // 3, down_seconds=30)]) as proxy:
            cases = [
                ("not reached", [refused], 4),
                ("not found", [missing], 5),
                ("unknown application", [SERVER.url("no-such-app", "clip.flv")], 6),
                ("encrypted RTMP", ["rtmpe://127.0.0.1:%d/vod/clip.flv" % SERVER.port], 2),
                ("incomplete", [proxy.url("vod/clip.flv")], 7),
                ("all alike", [missing, SERVER.vod_url("no-such-stream-2.flv")], 5),
                ("mixed", [missing, refused], 8),
            ]
            for name, urls, status in cases:
                with self.subTest(name):
                    folder = os.path.join(self.dir, name.replace(" ", "-"))
                    result = CLI.run(["-d", folder] + urls, env={"ZARN_RECONNECT_ATTEMPTS": "0"})
                    self.assertEqual(status, result.returncode, result.stdout + result.stderr)
                    failed = [line for line in result.stderr.splitlines() if re.match(r"\[\d\] failed", line)]
                    self.assertEqual(len(urls), len(failed), result.stderr)

    def test_an_existing_output_is_replaced_only_when_asked(self):
        output = os.path.join(self.dir, "short.flv")
        with open(output, "wb") as f:
            f.write(b"keep me")
        url = SERVER.vod_url("short.flv")
        result = CLI.run(["-d", self.dir, url])
        self.assertEqual(3, result.returncode, result.stdout + result.stderr)
        self.assertEqual("zarnget: %s exists already; -c continues it, -y replaces it\n" % winpath(output),
                         result.stderr)
        with open(output, "rb") as f:
            self.assertEqual(b"keep me", f.read())
        result = CLI.run(["-y", "-d", self.dir, url])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertValidMedia(output, 1.5)

    def test_continue_says_what_it_continued_or_why_not(self):
        url = SERVER.vod_url("clip.flv")
        output = os.path.join(self.dir, "clip.flv")
        # A download with -c that stops after a second leaves a file -c can continue.
        result = CLI.run(["-c", "--stop", "1", "-o", output, url])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertIn("[1] no clip.flv to continue: downloading from the start", result.stdout)
        result = CLI.run(["-c", "-o", output, url])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"(?m)^\[1\] continuing clip\.flv from 0:0[01]$")
        self.assertNotIn("cannot continue", result.stdout + result.stderr)
        self.assertValidMedia(output, CLIP_SECONDS - 0.5)

        # A file of its own is not continued: it moves aside, and the user is told where.
        stranger = os.path.join(self.dir, "other.flv")
        shutil.copy(os.path.join(SERVER.media_dir, "short.flv"), stranger)
        result = CLI.run(["-c", "-o", stranger, url])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        kept = os.path.join(self.dir, "other.partial.flv")
        self.assertIn("[1] cannot continue other.flv (the downloader continues only what a download with -c "
                      "left of a recorded stream): kept as %s, downloading from the start" % winpath(kept),
                      result.stdout)
        self.assertTrue(os.path.exists(kept))
        self.assertValidMedia(stranger, CLIP_SECONDS - 0.5)

    def test_a_run_that_cannot_start_reports_the_librarys_reason_once(self):
        # zarnget and the library without zarn.exe beside them: the library reports the
        # item's failure and then its own (822, 200); zarnget shows one summary with the latter.
        lone = os.path.join(self.dir, "lone")
        os.makedirs(lone)
        for name in ("zarnget.exe", "zarnlib.dll"):
            shutil.copy(os.path.join(os.path.dirname(CLI.exe), name), lone)
        cli = ZarngetCli(CLI.wine_run, lone)
        url = SERVER.vod_url("short.flv")
        result = cli.run(["-o", os.path.join(self.dir, "a.flv"), url])
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        summaries = [line for line in result.stderr.splitlines() if line.startswith("[1]")]
        self.assertEqual(["[1] failed  error 822/200: the downloader zarn.exe could not be found or started  %s"
                          % winpath(os.path.join(self.dir, "a.flv"))], summaries, result.stderr)
        self.assertEqual([], [line for line in result.stdout.splitlines() if not re.match(r"\[1\] (queued|started|\d)",
                                                                                           line)], result.stdout)

        result = cli.run(["--json", "-o", os.path.join(self.dir, "b.flv"), url])
        self.assertEqual(1, result.returncode, result.stdout + result.stderr)
        failures = [(e["error1"], e["error2"]) for e in json_events(result.stdout) if e["event"] == "failed"]
        self.assertEqual([(8, 0), (822, 200)], failures)

    def test_ctrl_c_stops_a_live_download_and_keeps_a_valid_file(self):
        # To zarnget.exe alone, and to the launcher's whole process group as a terminal's
        # Ctrl+C (which must not reach the downloader).
        for way, launcher in (("exe", False), ("terminal", True)):
            with self.subTest(way=way):
                self.interrupt_live_download(way, launcher)

    def interrupt_live_download(self, way, launcher):
        url = self.live("ctrlc-" + way, duration=None)
        output = os.path.join(self.dir, way + ".flv")
        proc = CLI.start(["--json", "-o", output, url], launcher=launcher)
        lines = []
        enough = threading.Event()

        def read():
            for line in proc.stdout:
                lines.append(line)
                if '"progress"' in line and json_events(line)[0]["downloadedBytes"] >= 150000:
                    enough.set()
            enough.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        self.addCleanup(self.end_started, proc, reader)
        self.assertTrue(enough.wait(60), "no progress from the live download")
        self.assertIsNone(proc.poll(), "zarnget ended before Ctrl+C: " + "".join(lines))
        CLI.interrupt(proc, whole_group=launcher)
        self.assertEqual(130, proc.wait(timeout=60), proc.stderr.read())
        reader.join(30)
        events = json_events("".join(lines))
        self.assertEqual("stopped", events[-1]["event"], events[-3:])
        self.assertValidMedia(output, 0)
        self.assertGreaterEqual(os.path.getsize(output), 150000)
        self.assertGreater(media_seconds(output), 1.0)

    def end_started(self, proc, reader):
        """Ends what a failed test left running (the launcher forwards SIGTERM to zarnget),
        then lets the reader reach the end of the output before the pipes are closed."""
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for pid in downloader_processes(self.marker, "zarnget.exe"):
            os.kill(pid, signal.SIGKILL)
        reader.join(20)
        proc.stdout.close()
        proc.stderr.close()

    def test_downloads_start_in_the_order_given(self):
        # The library starts downloads registered in one clock tick newest first; zarnget
        # registers its URLs a tick apart, so that with one place they run in the order given.
        folder = os.path.join(self.dir, "in-order")
        os.makedirs(folder)
        urls = [SERVER.vod_url("short.flv?n=%d" % i) for i in range(5)]
        outputs = [os.path.join(folder, "o%d.flv" % i) for i in range(5)]
        args = ["--json", "-j", "1", "-i", "-"]
        listing = "".join('%s "%s"\n' % (url, winpath(out)) for url, out in zip(urls, outputs))
        result = CLI.run(args, stdin=listing)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        started = [event["id"] for event in json_events(result.stdout) if event["event"] == "started"]
        self.assertEqual(sorted(started), started)
        self.assertEqual(5, len(started))

    def test_j_and_v_apply_for_the_run_and_the_users_values_come_back(self):
        saved = {name: read_setting(CLI, name) for name in ("DownloadThreads", "LogLevel", "PreLaunchWait")}
        self.addCleanup(self.restore_settings, saved)
        write_setting(CLI, "DownloadThreads", "REG_DWORD", 5)
        delete_setting(CLI, "LogLevel")
        # zarnget runs without the pause before each launch, and leaves the user's value alone.
        write_setting(CLI, "PreLaunchWait", "REG_DWORD", 300)
        token = "run%d" % os.getpid()
        urls = [SERVER.vod_url("short.flv?%s=a" % token), SERVER.vod_url("short.flv?%s=b" % token)]

        def most_at_once(extra, folder):
            os.makedirs(folder)
            result = CLI.run(["--json", "-d", folder] + extra + urls)
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
            running = most = 0
            for event in json_events(result.stdout):
                if event["event"] == "started":
                    running += 1
                elif event["event"] == "completed":
                    running -= 1
                most = max(most, running)
            return most

        # With the user's five places both run at once; -j 1 runs them one after the other.
        self.assertEqual(2, most_at_once([], os.path.join(self.dir, "together")))
        self.assertEqual(1, most_at_once(["-j", "1", "-v", "6"], os.path.join(self.dir, "one")))

        self.assertEqual(("REG_DWORD", "0x5"), read_setting(CLI, "DownloadThreads"))
        self.assertIsNone(read_setting(CLI, "LogLevel"))
        self.assertEqual(("REG_DWORD", "0x12c"), read_setting(CLI, "PreLaunchWait"))
        log = os.path.join(CLI.prefix, "drive_c", "users", os.environ.get("USER", "root"), "AppData",
                           "Roaming", "Quorvel", "logs", "zarnlib.log")
        with open(log, "rb") as f:
            text = f.read().decode("utf-16-le", errors="replace")
        self.assertIn("[TRACE]", text)
        # The query's values are masked in the log; the key still tells this run's line apart.
        masked = urls[0][:-len("=a")] + "=***"
        self.assertIn("Url: '%s'" % masked, text, "the -v 6 run logged no trace line of its own")
        self.assertNotIn("Url: '%s'" % urls[0], text, "a query value was logged in clear")

    def test_connection_flags_reach_the_server_through_the_library(self):
        # Blanks, a backslash and a quote in the values: escaped by zarnget, quoted by the
        # library on zarn.exe's command line, unescaped by zarn.exe.
        def script(ctx):
            ctx.media(T_VIDEO, 0, video_payload(0, 40, sequence_header=True))
            for i in range(10):
                ctx.media(T_VIDEO, i * 40, video_payload(i, 200, keyframe=i == 0))
                ctx.media(T_AUDIO, i * 40, audio_payload(i))

        saved = {"LogLevel": read_setting(CLI, "LogLevel")}
        self.addCleanup(self.restore_settings, saved)
        secret = "tk%d" % os.getpid()
        server = ScriptedRtmpServer(script).start()
        page = 'http://example.com/a b.html?sid=%s' % secret
        conn = 'C:\\dir "%s" x' % secret
        out = os.path.join(self.dir, "flags.flv")
        result = CLI.run(["-v", "6", "-o", out, "--pageurl", page, "--flashver", "LNX 11,1", "--conn", "S:" + conn,
                          "--conn", "B:1", "--app", "vod", server.url("other/stream")])
        server.join()
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertEqual(server.connect_command.get("app"), "vod")
        self.assertEqual(server.connect_command.get("pageUrl"), page)
        self.assertEqual(server.connect_command.get("flashVer"), "LNX 11,1")
        self.assertEqual(server.connect_arguments, [conn, True])
        log = os.path.join(CLI.prefix, "drive_c", "users", os.environ.get("USER", "root"), "AppData",
                           "Roaming", "Quorvel", "logs", "zarnlib.log")
        with open(log, "rb") as f:
            text = f.read().decode("utf-16-le", errors="replace")
        lines = [line for line in text.splitlines() if "Url: '" in line and "example.com" in line]
        self.assertTrue(lines, "no trace line of this run")
        self.assertIn("conn=*** conn=*** app=***", lines[-1])
        self.assertNotIn(secret, text, "a secret reached the log")
        self.assertNotIn(secret, result.stdout + result.stderr, "zarnget printed a secret")

    def restore_settings(self, saved):
        for name, value in saved.items():
            if value is None:
                delete_setting(CLI, name)
            else:
                data = value[1]
                if value[0] == "REG_DWORD":
                    data = int(data, 16)
                write_setting(CLI, name, value[0], data)

    def test_live_lines_on_a_console(self):
        # -j 1: the second download is shown waiting while the first runs; lines are redrawn
        # in place (cursor up) and the summaries stay. The first comes through a proxy at 15 KB/s,
        # so that it runs for seconds with its percentage known, long enough for a time left.
        proxy = CaptureProxy(SERVER.port, os.devnull, rate=15000)
        urls = ["rtmp://127.0.0.1:%d/vod/clip.flv" % proxy.port, SERVER.vod_url("short.flv")]
        status, text = CLI.run_on_terminal(["-j", "1", "-d", self.dir] + urls)
        self.assertEqual(0, status, text)
        self.assertRegex(text, r"\[\d\] (clip|short)\.flv  waiting")
        self.assertRegex(text, r"\x1b\[\d+A")
        self.assertRegex(text, r"\[\d\] \w+\.flv  \[[=> ]*\] +\d+%  ")
        self.assertRegex(text, r"\[\d\] clip\.flv  \[[=> ]*\] +\d+%  .*  \d\d:\d\d  ETA \d\d:\d\d",
                         "the time left of the slow download, whose percentage is known")
        self.assertNotIn("queued", text, "plain lines on a console")
        # Wine's console is 80 columns wide whatever the terminal's size and wraps longer
        # lines itself, so the paths at the end of the summaries are not compared here.
        self.assertEqual(["1", "2"], sorted(re.findall(r"\[(\d)\] completed  \d+(?:\.\d+)? \w+ in \d\d:\d\d  Z:", text)))

    def test_a_reconnect_shows_on_the_download_line(self):
        clip = os.path.join(SERVER.media_dir, "clip.flv")
        plan = [Fault(cut_after_bytes=os.path.getsize(clip) // 3, down_seconds=3)]
        with FaultProxy(SERVER.port, plan) as proxy:
            result = CLI.run(["-d", self.dir, proxy.url("vod/clip.flv")])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        # Waits of 1 and 2 s while the server is down: progress lines a second apart see them.
        reconnecting = [line for line in lines if re.search(r"  clip\.flv  reconnecting \([12]/5\)$", line)]
        self.assertTrue(reconnecting, lines)
        self.assertRegex(lines[-1], r"^\[1\] completed  ")
        self.assertValidMedia(os.path.join(self.dir, "clip.flv"), CLIP_SECONDS - 0.5)

    def test_plain_progress_lines_on_a_pipe(self):
        # Long enough that a download joining late on a busy machine still gets 3 s of it.
        url = self.live("plain", duration=10)
        result = CLI.run(["-d", self.dir, url])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        text = result.stdout
        self.assertNotIn("\x1b", text)
        self.assertNotIn("\r", text)
        lines = text.splitlines()
        self.assertEqual("[1] queued  %s -> %s" % (url, winpath(os.path.join(self.dir, "plain.flv"))), lines[0])
        self.assertEqual("[1] started  %s" % winpath(os.path.join(self.dir, "plain.flv")), lines[1])
        size = r"\d+(?:\.\d+)? (?:B|KiB|MiB)"
        # A live stream has no percentage: the media time the file holds instead.
        pattern = re.compile(r"^\[1\] %s  (?:%s/s|-)  (\d\d):(\d\d)(?:  media (\d+):(\d\d))?  plain\.flv$"
                             % (size, size))
        progress = [pattern.match(line) for line in lines[2:-1]]
        self.assertTrue(all(progress), lines)
        elapsed = [int(m.group(1)) * 60 + int(m.group(2)) for m in progress]
        self.assertGreaterEqual(len(elapsed), 3, lines)
        self.assertEqual(sorted(elapsed), elapsed)
        media = [int(m.group(3)) * 60 + int(m.group(4)) for m in progress if m.group(3)]
        self.assertGreaterEqual(len(media), 2, lines)
        self.assertEqual(sorted(media), media)
        self.assertGreater(media[-1], 0, lines)
        # One line a second, not one per notification (the downloader reports twice a second).
        self.assertLessEqual(len(elapsed), elapsed[-1] + 3, lines)
        self.assertRegex(lines[-1], r"^\[1\] completed  ")
        self.assertValidMedia(os.path.join(self.dir, "plain.flv"), 3.0)


def main():
    global CLI, WORK
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    CLI = ZarngetCli(sys.argv[1], sys.argv[2])
    WORK = os.path.abspath(sys.argv[3])
    missing = [n for n in ("zarnget.exe", "zarnlib.dll", "zarn.exe")
               if not os.path.isfile(os.path.join(sys.argv[2], n))]
    if missing:
        sys.exit("not built: " + ", ".join(missing))
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)


if __name__ == "__main__":
    main()
