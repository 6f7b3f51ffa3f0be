"""zarn.exe against servers nobody here wrote: Debian's nginx RTMP module, fed by ffmpeg.

Every download runs zarn.exe under Wine through dl_host (the library's side of the pipes) and is
checked three ways: our FLV reader (header flags, PreviousTagSize, metadata, rebased and monotonic
timestamps), ffprobe/ffmpeg (streams, codecs, a clean decode), and packet by packet against the
source recording and ffmpeg's own download of the same URL.

usage: test_rtmp_download.py WINE_RUN DL_HOST_EXE ZARN_EXE WORK_DIR [unittest args]
"""

import os
import shutil
import statistics
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402

WINE = DL_HOST = ZARN = WORK = None
SERVERS = {}
MEDIA = None

AV = [("audio", "aac"), ("video", "h264")]
AUDIO = [("audio", "aac")]
VIDEO = [("video", "h264")]
# nginx's own default outgoing chunk size is 4096; the rest are the configurations under test.
SERVER_CONFIGS = {
    "default": dict(),
    "chunk128": dict(chunk_size=128, play_time_fix=True),
    "chunk128_nofix": dict(chunk_size=128, play_time_fix=False),
    "nofix": dict(play_time_fix=False),
    "chunk1m": dict(chunk_size=1048576),
    "ping": dict(ping="2s", ping_timeout="1s"),
}
SAMPLES = {
    "av.flv": dict(),
    "audio.flv": dict(video=False),
    "video.flv": dict(audio=False),
    # 20000 s is past 0xFFFFFF ms: every timestamp needs the extended field.
    "late.flv": dict(ts_offset=20000),
}
# Short samples: also well under nginx's output queue (256 messages), beyond which nginx drops
# messages of a fast recorded play now and then, and no download could match the source.
SAMPLE_SECONDS = 3


def setUpModule():
    global MEDIA
    if not os.path.isfile(ZARN):
        raise RuntimeError("zarn.exe not built: %s" % ZARN)
    shutil.rmtree(WORK, ignore_errors=True)
    MEDIA = os.path.join(WORK, "media")
    os.makedirs(MEDIA)
    for name, options in SAMPLES.items():
        rtmpserver.make_recording(os.path.join(MEDIA, name), duration=SAMPLE_SECONDS, **options)
    # nginx plays MP4 too, by an "mp4:" play path.
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(MEDIA, "av.flv"), "-c", "copy",
                    "-movflags", "+faststart", os.path.join(MEDIA, "av.mp4")], check=True, timeout=60)
    for key, options in SERVER_CONFIGS.items():
        SERVERS[key] = rtmpserver.RtmpServer(os.path.join(WORK, "nginx-" + key), media_dir=MEDIA,
                                             **options).start()
    dltest.keep_wineserver(WINE)


def tearDownModule():
    for srv in SERVERS.values():
        srv.stop()
    rtmpserver.stop_all()


def out_path(name):
    return dltest.fresh_path(os.path.join(WORK, "out"), name)


def download(url, path, **options):
    options.setdefault("timeout", 40)
    return dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(path), **options)


class FlvChecks:
    """Assertions shared by every case that expects a usable file."""

    def assertSingleEnd(self, run, expected_type):
        ends = [l["type"] for l in run.end_reports]
        self.assertEqual(ends, [expected_type], "end reports\n" + run.describe())
        self.assertEqual(run.requests[-1]["type"], expected_type,
                         "requests after the end report\n" + run.describe())

    def assertValidFlv(self, path, streams, run=None):
        """Checks the file tag by tag and with ffmpeg; returns the parsed file."""
        context = "" if run is None else "\n" + run.describe(15)
        self.assertTrue(os.path.isfile(path), "no output file %s%s" % (path, context))
        flv = dltest.parse_flv(path)
        self.assertEqual(flv.errors, [], "FLV structure of %s" % path)
        kinds = {k for k, _ in streams}
        self.assertEqual((flv.has_audio, flv.has_video), ("audio" in kinds, "video" in kinds),
                         "FLV header flags")
        self.assertTrue(flv.tags and flv.tags[0].script_name == "onMetaData",
                        "first tag is not onMetaData: %r" % flv.tags[:2])
        names = [t.script_name for t in flv.scripts()]
        self.assertEqual(names.count("onMetaData"), 1, "script tags: %r" % names)
        for unwanted in ("|RtmpSampleAccess", "onPlayStatus", "onStatus"):
            self.assertNotIn(unwanted, names)
        media = [t for t in flv.tags if t.type in (8, 9)]
        self.assertTrue(media, "no audio or video tags")
        self.assertEqual(min(t.timestamp for t in media), 0, "timestamps not rebased to 0")
        for tag_type in (8, 9):
            stamps = [t.timestamp for t in flv.media(tag_type)]
            backwards = [(a, b) for a, b in zip(stamps, stamps[1:]) if b < a]
            self.assertEqual(backwards, [], "type %d timestamps go backwards" % tag_type)
        self.assertEqual(dltest.probe_streams(path), streams, "ffprobe streams")
        self.assertEqual(dltest.decode_errors(path), "", "ffmpeg decode of %s" % path)
        return flv

    def assertMetadataDuration(self, flv):
        meta = flv.tags[0].script_values()
        props = meta[1] if len(meta) > 1 and isinstance(meta[1], dict) else {}
        last = max(t.timestamp for t in flv.tags if t.type in (8, 9)) / 1000.0
        self.assertIn("duration", props, "onMetaData without duration: %r" % props)
        self.assertAlmostEqual(props["duration"], last, delta=0.6,
                               msg="onMetaData duration vs last media timestamp")

    def assertSamePackets(self, path, reference, what):
        got = dltest.normalised(dltest.probe_packets(path))
        ref = dltest.normalised(dltest.probe_packets(reference))
        self.assertIsNotNone(ref, "ffprobe cannot read %s" % reference)
        self.assertEqual(sorted(got), sorted(ref), "stream kinds vs %s" % what)
        for kind in ref:
            self.assertEqual(len(got[kind]), len(ref[kind]), "%s packet count vs %s" % (kind, what))
            diff = [(i, a, b) for i, (a, b) in enumerate(zip(got[kind], ref[kind])) if a != b]
            self.assertEqual(diff[:5], [], "%s dts (index, ours, %s) differ" % (kind, what))


class RecordedDownloads(FlvChecks, unittest.TestCase):
    # name, server, play path, streams, compare with ffmpeg's own download, with the source
    CASES = [
        ("h264_aac", "default", "av.flv", AV, True, True),
        ("audio_only", "default", "audio.flv", AUDIO, True, True),
        ("video_only", "default", "video.flv", VIDEO, True, True),
        ("chunk_128", "chunk128", "av.flv", AV, True, True),
        ("chunk_1048576", "chunk1m", "av.flv", AV, True, True),
        ("late_ts_fix_on_chunk_128", "chunk128", "late.flv", AV, True, True),
        ("late_ts_fix_off", "nofix", "late.flv", AV, True, True),
        # ffmpeg 5.1's own RTMP client fails here ("RTMP packet size mismatch": it misreads the
        # extended timestamp nginx repeats on continuation chunks), so only the source counts.
        ("late_ts_fix_off_chunk_128", "chunk128_nofix", "late.flv", AV, False, True),
        # nginx's MP4 reader leaves the last audio frames out, for every client alike.
        ("mp4_play_path", "default", "mp4:av.mp4", AV, True, False),
    ]

    def test_recorded_streams_match_source_and_ffmpeg(self):
        for name, server, sample, streams, with_ffmpeg, with_source in self.CASES:
            with self.subTest(case=name):
                url = SERVERS[server].vod_url(sample)
                path = out_path(name + ".flv")
                run = download(url, path)
                self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                flv = self.assertValidFlv(path, streams, run)
                self.assertMetadataDuration(flv)
                if with_source:
                    self.assertSamePackets(path, os.path.join(MEDIA, sample), "the source file")
                if with_ffmpeg:
                    ref = out_path(name + ".ffmpeg.flv")
                    code, err = dltest.ffmpeg_download(url, ref)
                    self.assertEqual(code, 0, "ffmpeg's reference download: " + err)
                    self.assertSamePackets(path, ref, "ffmpeg's download")


class FailedDownloads(unittest.TestCase):
    def test_failures_are_reported_with_own_codes(self):
        default = SERVERS["default"]
        cases = [
            # name, url, output, (error1, error2) as the guide's failure table gives them;
            # None: any non-zero value
            ("wrong_app", default.url("nosuchapp", "av.flv"), out_path("wrong_app.flv"), (1005, None)),
            ("missing_stream", default.vod_url("missing.flv"), out_path("missing.flv"), (1006, 1)),
            ("nothing_listening", "rtmp://127.0.0.1:%d/vod/av.flv" % rtmpserver.free_port(),
             out_path("refused.flv"), (1003, 10061)),  # WSAECONNREFUSED
            ("no_output_folder", default.vod_url("av.flv"),
             os.path.join(WORK, "no", "such", "folder", "out.flv"), (1009, 3)),  # ERROR_PATH_NOT_FOUND
        ]
        documented = dltest.documented_failure_codes()
        for name, url, path, (error1, error2) in cases:
            with self.subTest(case=name):
                # Shorter than the 30 s stall bound: these must fail on their own account. A
                # refused connection is tried again (test_reconnect.py): not here.
                env = {"ZARN_RECONNECT_ATTEMPTS": "0"} if name == "nothing_listening" else None
                run = download(url, path, timeout=25, env=env)
                self.assertIsNone(run.event("timeout"), run.describe())
                ends = run.end_reports
                self.assertEqual([l["type"] for l in ends], [dltest.REQ_ERROR], run.describe())
                args = dltest.request_args(ends[0]["text"])
                got1, got2 = int(args.get("error1") or 0), int(args.get("error2") or 0)
                self.assertNotIn(got1, dltest.LIBRARY_ERROR_CODES, "error1 is the library's")
                self.assertIn(got1, documented, "error1 not in the guide's table")
                self.assertEqual(got1, error1, run.describe())
                if error2 is None:
                    self.assertNotEqual(got2, 0, "error2 carries no detail\n" + run.describe())
                else:
                    self.assertEqual(got2, error2, run.describe())


class LiveStop(FlvChecks, unittest.TestCase):
    """A live stream stopped with "/stop" like the library stops it: the decision first, then
    the command, and no answers any more on the callback pipe."""

    @classmethod
    def setUpClass(cls):
        srv = SERVERS["default"]
        cls.path = out_path("live_stop.flv")
        cls.publisher = rtmpserver.LivePublisher(srv.live_url("stopme"), log_path=os.path.join(
            WORK, "publish-stopme.log")).start()
        if not rtmpserver.wait_for_live(srv.live_url("stopme"), timeout=20):
            cls.publisher.stop()
            raise RuntimeError("the live stream did not come up")
        # "/status" reports the download's state; an unknown command must still be answered.
        cls.result = download(srv.live_url("stopme"), cls.path, stop_after=4.5, silent_after_stop=True,
                              command=["/status", "hello-from-dl-host"], command_after=2.5, timeout=30)
        cls.publisher.stop()

    def test_stopped_report_file_and_prompt_exit(self):
        run = self.result
        self.assertSingleEnd(run, dltest.REQ_STOPPED)
        sent = [e for e in run.events("sent") if e["type"] == 3]
        self.assertEqual(len(sent), 1, run.describe())
        exit_event = run.event("exit")
        self.assertIsNotNone(exit_event, run.describe())
        answers = [e for e in run.events("answer") if e.get("type") in (3, -1)]
        self.assertTrue(answers and answers[-1]["ok"], "/stop not answered\n" + run.describe())
        flv = self.assertValidFlv(self.path, AV, run)
        self.assertMetadataDuration(flv)
        self.assertGreater(max(t.timestamp for t in flv.tags), 2000, "less than 2 s of media")
        # One more progress report at the end, with what the finished file holds.
        self.assertEqual(run.requests[-2]["type"], dltest.REQ_PROGRESS, run.describe())
        final = dltest.request_args(run.requests[-2]["text"])
        self.assertEqual(int(final["downloadedbytes"]), os.path.getsize(self.path), "final progress")

    def test_progress_twice_a_second_with_four_keys(self):
        progress = self.result.of_type(dltest.REQ_PROGRESS)
        self.assertGreaterEqual(len(progress), 5, self.result.describe())
        values = []
        for p in progress:
            args = dltest.request_args(p["text"])
            self.assertEqual(sorted(args), ["downloadedbytes", "progress", "speed", "time"], p["text"])
            values.append({k: float(v) for k, v in args.items()})
        intervals = [b["time"] - a["time"] for a, b in zip(progress, progress[1:])]
        self.assertTrue(0.3 <= statistics.median(intervals) <= 0.8,
                        "median progress interval %.3f s" % statistics.median(intervals))
        for a, b in zip(values, values[1:]):
            self.assertLessEqual(a["downloadedbytes"], b["downloadedbytes"])
            self.assertLessEqual(a["time"], b["time"])
        self.assertEqual([v["progress"] for v in values], [0.0] * len(values),
                         "a live stream has no known duration")
        self.assertTrue(any(v["speed"] > 0 for v in values), "speed never above 0")

    def test_command_pipe_and_custom_commands(self):
        run = self.result
        pipe = run.event("command_pipe")
        self.assertTrue(pipe and pipe["found"] and pipe["message"], run.describe())
        # The library tries 24 times, 200 ms apart: a busy machine may take more than a second to
        # start the process, which is no fault of the downloader.
        self.assertLessEqual(pipe["time"], 4.8, "command pipe later than the library's 24 tries of 200 ms")
        dacl = run.event("command_pipe_dacl")
        self.assertTrue(dacl and dacl["readable"], run.describe())
        self.assertTrue(dacl["only_user"] and dacl["protected"], "command pipe admits others: %r" % dacl)

        sent = [e for e in run.events("sent") if e["type"] == 10000]
        answers = [e for e in run.events("answer") if e.get("type") not in (3, -1)]
        self.assertEqual(len(answers), 2, run.describe())
        self.assertTrue(all(a["ok"] for a in answers), run.describe())
        status, unknown = answers[0]["text"], answers[1]["text"]
        self.assertNotEqual(status, unknown, "/status answered like an unknown command")
        # The status reflects the download at the time it was asked: at least the bytes the
        # last progress report before the question had announced.
        before = [dltest.request_args(p["text"]) for p in run.of_type(dltest.REQ_PROGRESS)
                  if p["time"] < sent[0]["time"]]
        self.assertTrue(before, run.describe())
        self.assertEqual(dltest.request_args(status).get("state"), "receiving", status)
        reported = dltest.request_args(status).get("downloadedbytes")
        self.assertIsNotNone(reported, "no downloadedbytes in the status: %r" % status)
        self.assertGreaterEqual(int(reported), int(before[-1]["downloadedbytes"]),
                                "status %r behind the progress reports" % status)


class LivePublisherChanges(FlvChecks, unittest.TestCase):
    def start_live(self, server, name, duration):
        srv = SERVERS[server]
        pub = rtmpserver.LivePublisher(srv.live_url(name), duration=duration,
                                       log_path=os.path.join(WORK, "publish-%s.log" % name)).start()
        self.addCleanup(pub.stop)
        self.assertTrue(rtmpserver.wait_for_live(srv.live_url(name), timeout=20), "stream not live")
        return srv, pub

    def test_publisher_ends(self):
        srv, pub = self.start_live("default", "ends", duration=6)
        path = out_path("live_ends.flv")
        # A short republish wait: completing after it is what is under test, not its length.
        host = dltest.start_host(WINE, DL_HOST, ZARN, srv.live_url("ends"), dltest.winpath(path),
                                 timeout=60, env={"ZARN_REPUBLISH_WAIT": "1"})
        self.assertEqual(pub.wait(timeout=30), 0, "publisher failed")
        run = host.finish()
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        flv = self.assertValidFlv(path, AV, run)
        # This publisher announces its own 6 s duration; joined late, the file holds less, and
        # its duration says what it holds.
        self.assertMetadataDuration(flv)
        self.assertLess(max(t.timestamp for t in flv.media(9)), 6000)

    def test_publisher_restarts_mid_download(self):
        srv, first = self.start_live("default", "restart", duration=6)
        path = out_path("live_restart.flv")
        # Stopped once the second publisher has been on for a few seconds. The republish wait
        # outlasts the test, so a machine slow to start the second publisher cannot end it.
        host = dltest.start_host(WINE, DL_HOST, ZARN, srv.live_url("restart"), dltest.winpath(path),
                                 stop_after=9, timeout=40, env={"ZARN_REPUBLISH_WAIT": "60"})
        self.assertEqual(first.wait(timeout=30), 0, "first publisher failed")
        second = rtmpserver.LivePublisher(srv.live_url("restart"), duration=20).start()
        self.addCleanup(second.stop)
        run = host.finish()
        self.assertSingleEnd(run, dltest.REQ_STOPPED)
        flv = self.assertValidFlv(path, AV, run)
        for tag_type in (8, 9):
            stamps = [t.timestamp for t in flv.media(tag_type)]
            gaps = [b - a for a, b in zip(stamps, stamps[1:])]
            self.assertLess(max(gaps), 5000, "type %d jumps forward %d ms" % (tag_type, max(gaps)))
        self.assertGreater(max(t.timestamp for t in flv.tags), 5000,
                           "media of only one publisher? last timestamp %d" %
                           max(t.timestamp for t in flv.tags))

    def test_nginx_ping_is_answered(self):
        # nginx pings every 2 s and drops a client that leaves a ping unanswered for 1 s; a
        # quiet low-rate stream sends no acknowledgements that would keep it alive otherwise.
        srv, _ = self.start_live("ping", "pinged", duration=30)
        path = out_path("live_ping.flv")
        run = download(srv.live_url("pinged"), path, stop_after=6, timeout=30)
        self.assertSingleEnd(run, dltest.REQ_STOPPED)
        flv = self.assertValidFlv(path, AV, run)
        self.assertGreater(max(t.timestamp for t in flv.tags), 4000,
                           "the download did not last past two of nginx's pings")


class PipeContract(FlvChecks, unittest.TestCase):
    def test_recorded_progress_ends_with_bytes_written(self):
        path = out_path("contract.flv")
        run = download(SERVERS["default"].vod_url("av.flv"), path)
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        progress = run.of_type(dltest.REQ_PROGRESS)
        self.assertTrue(progress, run.describe())
        last = dltest.request_args(progress[-1]["text"])
        self.assertEqual(int(last["downloadedbytes"]), os.path.getsize(path),
                         "last progress vs bytes in the file")
        self.assertAlmostEqual(float(last["time"]), SAMPLE_SECONDS, delta=0.5)
        self.assertAlmostEqual(float(last["progress"]), 100.0, delta=1.0,
                               msg="a recorded stream has a known duration")
        self.assertEqual(run.of_type(dltest.REQ_PARAM), [], "output path changed needlessly")

    def test_status_command_is_not_behind_progress(self):
        # Asked while the downloader waits for the answer to its first progress report.
        run = download(SERVERS["default"].vod_url("av.flv"), out_path("status.flv"), command="/status",
                       hold_first_progress=True)
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        sent = run.events("sent")
        answers = run.events("answer")
        self.assertTrue(sent and answers and answers[0]["ok"], run.describe())
        before = [dltest.request_args(p["text"]) for p in run.of_type(dltest.REQ_PROGRESS)
                  if p["time"] < sent[0]["time"]]
        self.assertTrue(before, run.describe())
        status = dltest.request_args(answers[0]["text"])
        self.assertGreaterEqual(int(status.get("downloadedbytes") or -1), int(before[-1]["downloadedbytes"]),
                                "status %r behind progress %r" % (answers[0]["text"], before[-1]))

    def test_output_without_extension_gets_flv(self):
        for name in ("noext", "dotted."):
            with self.subTest(output=name):
                given = out_path(name)
                expected = out_path(name.rstrip(".") + ".flv")
                run = download(SERVERS["default"].vod_url("av.flv"), given)
                self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                params = [dltest.request_args(l["text"]) for l in run.of_type(dltest.REQ_PARAM)]
                self.assertEqual([(p.get("param"), p.get("output")) for p in params],
                                 [("1", dltest.winpath(expected))], run.describe())
                self.assertFalse(os.path.exists(given), "file written under the old name")
                self.assertValidFlv(expected, AV, run)

    def test_output_path_with_spaces_and_non_ascii(self):
        folder = os.path.join(WORK, "out", "dir with spaces \u00e9\u20ac")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "clip \u00fc.flv")
        if os.path.exists(path):
            os.remove(path)
        run = download(SERVERS["default"].vod_url("av.flv"), path, title='a "quoted" title')
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        self.assertValidFlv(path, AV, run)

    def test_refused_start_touches_nothing(self):
        for name, options in (("wrong_key", dict(key="abcdef")), ("no_url", dict(omit=["url"]))):
            with self.subTest(case=name):
                path = out_path(name + ".flv")
                run = download(SERVERS["default"].vod_url("av.flv"), path, timeout=20, **options)
                self.assertEqual(run.exit_code, 2, "the README's exit code for a refused start\n" +
                                 run.describe())
                self.assertIsNone(run.event("callback_connected"), run.describe())
                self.assertFalse(run.event("command_pipe")["found"], run.describe())
                self.assertFalse(os.path.exists(path), "output created")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    WINE, DL_HOST, ZARN, WORK = sys.argv[1:5]
    WORK = os.path.abspath(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
