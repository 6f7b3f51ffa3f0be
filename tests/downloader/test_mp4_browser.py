"""zarn.exe's MP4 files play in a real browser: a 10 s stream downloaded through nginx as
fragmented MP4 (format 1) and as MP4 with the moov first (format 2) is played in a <video> of
headless Chromium (Debian's chromium, driven over its DevTools pipe by browser_play.py) at 16
times real time; each must play to its end with the stream's duration and every frame that
ffprobe finds decoded. The FLV download of the same stream is refused, as browsers do.

usage: test_mp4_browser.py WINE_RUN DL_HOST_EXE ZARN_EXE WORK_DIR [unittest args]
"""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import browser_play  # noqa: E402
import dltest  # noqa: E402
import rtmpserver  # noqa: E402

WINE = DL_HOST = ZARN = WORK = None
SECONDS = 10


def video_frames(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", path], capture_output=True, text=True, timeout=60)
    return int(out.stdout.strip())


class BrowserPlayback(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A missing browser fails the test: scripts/setup.sh installs it.
        cls.chromium = shutil.which("chromium")
        if cls.chromium is None:
            raise RuntimeError("chromium is not installed (scripts/setup.sh installs Debian's chromium)")
        shutil.rmtree(WORK, ignore_errors=True)
        media = os.path.join(WORK, "media")
        os.makedirs(media)
        rtmpserver.make_recording(os.path.join(media, "clip.flv"), duration=SECONDS)
        cls.server = rtmpserver.RtmpServer(os.path.join(WORK, "nginx"), media_dir=media).start()
        dltest.keep_wineserver(WINE)
        cls.files = {}
        cls.pages = os.path.join(WORK, "pages")
        os.makedirs(cls.pages)
        for name, fmt in (("fragmented.mp4", 1), ("faststart.mp4", 2), ("clip.flv", 0)):
            path = os.path.join(cls.pages, name)
            run = dltest.run_host(WINE, DL_HOST, ZARN, cls.server.vod_url("clip.flv"), dltest.winpath(path), fmt=fmt,
                                  timeout=60)
            if [l["type"] for l in run.end_reports] != [dltest.REQ_COMPLETED]:
                raise RuntimeError("download in format %d failed\n%s" % (fmt, run.describe()))
            cls.files[name] = path
        profile = os.path.join(WORK, "chromium-profile")  # fresh for each run
        results = browser_play.play_files(cls.chromium, profile, cls.pages, sorted(cls.files))
        cls.results = {r["file"]: r for r in results}

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "server", None) is not None:
            cls.server.stop()
        rtmpserver.stop_all()

    def test_both_mp4_formats_play_to_the_end_with_every_frame(self):
        for name in ("fragmented.mp4", "faststart.mp4"):
            with self.subTest(file=name):
                result = self.results[name]
                self.assertEqual(result["how"], "ended", result)
                self.assertAlmostEqual(result["duration"], SECONDS, delta=0.15, msg=str(result))
                self.assertEqual(result["frames"], video_frames(self.files[name]), result)
                self.assertEqual(result["width"], 320, result)

    def test_the_flv_download_is_refused(self):
        result = self.results["clip.flv"]
        self.assertEqual(result["how"], "error", result)
        self.assertEqual(result["frames"], 0, result)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    WINE, DL_HOST, ZARN, WORK = sys.argv[1:5]
    WORK = os.path.abspath(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
