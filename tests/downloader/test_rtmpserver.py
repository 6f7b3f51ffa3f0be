"""scripts/rtmpserver.py, which the downloader tests, the benchmark and the demo share: it must
serve what it is asked to and leave no process behind, however its user ends.

usage: test_rtmpserver.py WORK_DIR [unittest args]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "rtmpserver.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import rtmpserver  # noqa: E402

WORK = None


def probe(url_or_path, entries="stream=codec_type,start_time"):
    # A long buffer, or nginx paces a play that starts late in time to the clock.
    rtmp = ["-rtmp_buffer", "36000000", "-rw_timeout", "10000000"] if "://" in url_or_path else []
    out = subprocess.run(["ffprobe", "-v", "error", *rtmp, "-show_entries", entries,
                          "-of", "json", url_or_path], capture_output=True, text=True, timeout=60)
    return json.loads(out.stdout or "{}")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie that nobody reaps still answers kill(0); it has stopped all the same.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Serving(unittest.TestCase):
    def test_recordings_and_a_live_stream(self):
        with rtmpserver.RtmpServer(os.path.join(WORK, "serve"), chunk_size=128) as srv:
            cases = [
                ("av.flv", dict(), ["audio", "video"], 0.0),
                ("audio.flv", dict(video=False), ["audio"], 0.0),
                ("video.flv", dict(audio=False), ["video"], 0.0),
                ("late.flv", dict(ts_offset=20000), ["audio", "video"], 20000.0),
            ]
            for name, options, kinds, start in cases:
                with self.subTest(sample=name):
                    path = rtmpserver.make_recording(os.path.join(srv.media_dir, name), duration=1, **options)
                    streams = probe(path).get("streams", [])
                    self.assertEqual(sorted(s["codec_type"] for s in streams), kinds)
                    self.assertGreaterEqual(min(float(s["start_time"]) for s in streams), start - 0.1)
                    served = probe(srv.vod_url(name)).get("streams", [])
                    # (ffprobe may list the script data of a short play as a "data" stream)
                    self.assertEqual(sorted(s["codec_type"] for s in served if s["codec_type"] != "data"),
                                     kinds, srv.error_log()[-1000:])
            with rtmpserver.LivePublisher(srv.live_url("cam"), duration=30) as pub:
                self.assertTrue(rtmpserver.wait_for_live(srv.live_url("cam"), timeout=20))
                self.assertTrue(pub.running())
            self.assertFalse(pub.running())

    def test_configuration_options(self):
        srv = rtmpserver.RtmpServer(os.path.join(WORK, "conf"), port=1, chunk_size=1048576, ping="5s",
                                    ping_timeout="3s", play_time_fix=False)
        text = srv.config_text()
        for line in ("chunk_size 1048576;", "ping 5s;", "ping_timeout 3s;", "play_time_fix off;",
                     "daemon off;", "listen 127.0.0.1:1;"):
            self.assertIn(line, text)
        self.assertNotIn("chunk_size", rtmpserver.RtmpServer(WORK, port=1, chunk_size=None).config_text())
        self.assertNotIn("/var/", text, "every path nginx writes belongs in the work dir")


class Cleanup(unittest.TestCase):
    def test_nothing_left_behind_when_the_user_is_killed(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                work = os.path.join(WORK, "kill-" + sig.name)
                shutil.rmtree(work, ignore_errors=True)
                user = subprocess.Popen([sys.executable, SCRIPT, "serve", work], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
                line = user.stdout.readline()
                self.assertTrue(line.startswith("vod="), line)
                with open(os.path.join(work, "nginx.pid")) as f:
                    nginx = int(f.read().strip())
                self.assertTrue(alive(nginx))
                user.send_signal(sig)
                user.wait(timeout=30)
                user.stdout.close()
                deadline = time.monotonic() + 15
                while alive(nginx) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertFalse(alive(nginx), "nginx %d outlived its user" % nginx)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    WORK = os.path.abspath(sys.argv[1])
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
