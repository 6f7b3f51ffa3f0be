"""zarn.exe when the network breaks, and when a stream really ends.

A fault-injecting proxy (fault_proxy.py) sits between zarn.exe and Debian's nginx RTMP module
and cuts, resets or holds the connection, or refuses connections for a while. A recorded
stream must come out packet for packet as ffmpeg's uninterrupted download of it, a live stream
as one valid file going forward; what is not a break (a rejection, the end of a live stream
that its server announced and then closed) is never retried.

The reconnect settings come from the environment (ZARN_RECONNECT_ATTEMPTS,
ZARN_RECONNECT_MAX_DELAY, ZARN_STALL_TIMEOUT) except in the registry case, which writes the
values under HKCU\\SOFTWARE\\Quorvel\\ZARN of the build's prefix and removes them again.

usage: test_reconnect.py WINE_RUN DL_HOST_EXE ZARN_EXE WORK_DIR [unittest args]
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402
from fault_proxy import Fault, FaultProxy  # noqa: E402
from test_rtmp_download import AV, AUDIO, FlvChecks  # noqa: E402

WINE = DL_HOST = ZARN = WORK = None
SERVERS = {}
MEDIA = None
SIZES = {}
# Short samples keep nginx under its output queue (256 messages), beyond which it drops
# messages of a fast recorded play for every client alike.
SAMPLES = {
    "av.flv": dict(),
    "audio.flv": dict(video=False),
}
RECONNECT = 0x10000  # HRTMP_PARAM_RECONNECT
# Quick reconnects unless a case says otherwise.
FAST = {"ZARN_RECONNECT_MAX_DELAY": "1"}


def setUpModule():
    global MEDIA
    if not os.path.isfile(ZARN):
        raise RuntimeError("zarn.exe not built: %s" % ZARN)
    shutil.rmtree(WORK, ignore_errors=True)
    MEDIA = os.path.join(WORK, "media")
    os.makedirs(MEDIA)
    for name, options in SAMPLES.items():
        rtmpserver.make_recording(os.path.join(MEDIA, name), duration=3, **options)
        SIZES[name] = os.path.getsize(os.path.join(MEDIA, name))
    # The same recording with a keyframe index: nginx then seeks to a play's start position
    # (without one it plays from the start whatever it is asked).
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(MEDIA, "av.flv"), "-c", "copy",
                    "-flvflags", "add_keyframe_index", os.path.join(MEDIA, "indexed.flv")], check=True, timeout=60)
    SIZES["indexed.flv"] = os.path.getsize(os.path.join(MEDIA, "indexed.flv"))
    SERVERS["default"] = rtmpserver.RtmpServer(os.path.join(WORK, "nginx"), media_dir=MEDIA).start()
    SERVERS["idle_off"] = rtmpserver.RtmpServer(os.path.join(WORK, "nginx-idle-off"), media_dir=MEDIA,
                                                extra_server="idle_streams off;").start()
    dltest.keep_wineserver(WINE)


def tearDownModule():
    for srv in SERVERS.values():
        srv.stop()
    rtmpserver.stop_all()


def out_path(name):
    return dltest.fresh_path(os.path.join(WORK, "out"), name)


def download(url, path, env=None, **options):
    options.setdefault("timeout", 60)
    return dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(path), env=env, **options)


def failure(run):
    ends = run.end_reports
    if [l["type"] for l in ends] != [dltest.REQ_ERROR]:
        return None
    args = dltest.request_args(ends[0]["text"])
    return int(args.get("error1") or 0), int(args.get("error2") or 0)


def reconnects(run):
    """The reconnect parameters the downloader announced, in order."""
    params = [int(dltest.request_args(l["text"])["param"]) for l in run.of_type(dltest.REQ_PARAM)]
    return [p for p in params if p & ~0xFFFF == RECONNECT]


def ffmpeg_reference(url, name):
    ref = out_path(name + ".ffmpeg.flv")
    code, err = dltest.ffmpeg_download(url, ref)
    if code != 0:
        raise AssertionError("ffmpeg's reference download: " + err)
    return ref


class RecordedResume(FlvChecks, unittest.TestCase):
    def assertSameAsUnbroken(self, run, path, url, streams, name):
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        flv = self.assertValidFlv(path, streams, run)
        self.assertMetadataDuration(flv)
        self.assertSamePackets(path, ffmpeg_reference(url, name), "ffmpeg's unbroken download")
        return flv

    def test_cut_three_times_gives_the_unbroken_file(self):
        # Three breaks of three kinds, each at a later point of the file; each resumed play
        # counts its bytes anew. nginx seeks in the indexed file and plays the other from
        # its start again, so both ways of resuming are taken.
        for sample in ("indexed.flv", "av.flv"):
            size = SIZES[sample]
            plan = [Fault(cut_after_bytes=size // 4), Fault(cut_after_bytes=size // 2, reset=True),
                    Fault(stall_after_bytes=size * 3 // 4)]
            with self.subTest(sample=sample), FaultProxy(SERVERS["default"].port, plan) as proxy:
                path = out_path("cut3-" + sample)
                env = dict(FAST, ZARN_STALL_TIMEOUT="2")
                run = download(proxy.url("vod/" + sample), path, env=env)
                # Every fault was met (one a connection); a busy machine may stall a healthy
                # connection for the 2 s as well and add one, which the file must not show either.
                self.assertGreaterEqual(proxy.connections, 4, run.describe())
                self.assertSameAsUnbroken(run, path, SERVERS["default"].vod_url(sample), AV, "cut3-" + sample)

    def test_cut_again_before_the_resumed_stream_reaches_the_point(self):
        # At 60 %, then a fifth of the file into the next connection: still in what the file
        # holds (the seek lands a keyframe or two early; the unindexed file plays from its start).
        for sample in ("indexed.flv", "av.flv"):
            size = SIZES[sample]
            plan = [Fault(cut_after_bytes=size * 6 // 10), Fault(cut_after_bytes=size // 5)]
            with self.subTest(sample=sample), FaultProxy(SERVERS["default"].port, plan) as proxy:
                path = out_path("cut-twice-" + sample)
                run = download(proxy.url("vod/" + sample), path, env=FAST)
                self.assertEqual(proxy.connections, 3, run.describe())
                self.assertSameAsUnbroken(run, path, SERVERS["default"].vod_url(sample), AV, "cut-twice-" + sample)

    def test_audio_only_cut_once(self):
        with FaultProxy(SERVERS["default"].port, [Fault(cut_after_bytes=SIZES["audio.flv"] // 2)]) as proxy:
            path = out_path("audio-cut.flv")
            run = download(proxy.url("vod/audio.flv"), path, env=FAST)
            self.assertEqual(proxy.connections, 2, run.describe())
            self.assertSameAsUnbroken(run, path, SERVERS["default"].vod_url("audio.flv"), AUDIO, "audio-cut")

    def test_server_down_for_three_seconds(self):
        plan = [Fault(cut_after_bytes=SIZES["indexed.flv"] // 3, down_seconds=3)]
        with FaultProxy(SERVERS["default"].port, plan) as proxy:
            path = out_path("down3.flv")
            # The real waits: 1 s, 2 s (still down), 4 s.
            run = download(proxy.url("vod/indexed.flv"), path)
            self.assertSameAsUnbroken(run, path, SERVERS["default"].vod_url("indexed.flv"), AV, "down3")
            self.assertEqual(proxy.connections, 2, "refused attempts never reach the proxy %r\n%s" % (
                proxy.sent, run.describe(60)))
            # Progress went on over the break: the last report holds the whole file.
            last = dltest.request_args(run.of_type(dltest.REQ_PROGRESS)[-1]["text"])
            self.assertEqual(int(last["downloadedbytes"]), os.path.getsize(path))
            # The host heard of each reconnect (attempt n of 5), then of the stream's return.
            params = [int(dltest.request_args(l["text"])["param"]) for l in run.of_type(dltest.REQ_PARAM)]
            attempts = len(params) - 1
            self.assertGreaterEqual(attempts, 1, params)
            self.assertEqual(params, [RECONNECT + n * 256 + 5 for n in range(1, attempts + 1)] + [RECONNECT])


class Retries(FlvChecks, unittest.TestCase):
    def test_attempts_exhausted_give_the_last_failure(self):
        plan = [Fault(cut_after_bytes=SIZES["av.flv"] // 3, down_seconds=120)]
        with FaultProxy(SERVERS["default"].port, plan) as proxy:
            path = out_path("exhausted.flv")
            run = download(proxy.url("vod/av.flv"), path, env=dict(FAST, ZARN_RECONNECT_ATTEMPTS="2"))
            self.assertEqual(failure(run), (1003, 10061), run.describe())  # refused, as the last attempt was
            self.assertEqual(proxy.connections, 1)
            # What came before the break is kept, and the file says what it holds.
            flv = self.assertValidFlv(path, AV, run)
            self.assertMetadataDuration(flv)
            meta = flv.tags[0].script_values()[1]
            self.assertEqual(meta.get("filesize"), float(os.path.getsize(path)))

    def test_a_refused_first_connection_fails_at_once(self):
        # Nothing listens on the port: the first connect's refusal ends the download, with no
        # reconnect announced, however many attempts are allowed (five waits would take 31 s).
        url = "rtmp://127.0.0.1:%d/vod/av.flv" % rtmpserver.free_port()
        run = download(url, out_path("refused.flv"), env={"ZARN_RECONNECT_ATTEMPTS": "5"}, timeout=25)
        self.assertEqual(failure(run), (1003, 10061), run.describe())
        self.assertEqual(reconnects(run), [], run.describe())

    def test_options_after_the_url_win_over_the_process_settings(self):
        # The environment allows 5 reconnects and a stall time of 60 s; the download's options
        # say 2, then 0 with a stall time of 2 s.
        env = {"ZARN_RECONNECT_ATTEMPTS": "5", "ZARN_STALL_TIMEOUT": "60", "ZARN_RECONNECT_MAX_DELAY": "30"}
        plan = [Fault(cut_after_bytes=SIZES["av.flv"] // 3, down_seconds=120)]
        with FaultProxy(SERVERS["default"].port, plan) as proxy:
            run = download(proxy.url("vod/av.flv") + " reconnect=2 reconnectmaxdelay=1", out_path("option-2.flv"),
                           env=env, timeout=30)
        self.assertEqual(failure(run), (1003, 10061), run.describe())
        self.assertEqual(reconnects(run), [RECONNECT + 1 * 256 + 2, RECONNECT + 2 * 256 + 2], run.describe())
        with FaultProxy(SERVERS["default"].port, [Fault(stall_after_bytes=SIZES["av.flv"] // 3)]) as proxy:
            run = download(proxy.url("vod/av.flv") + " reconnect=0 stall=2", out_path("option-0.flv"), env=env,
                           timeout=30)
            self.assertEqual(failure(run), (1008, 2), run.describe())
            self.assertEqual(reconnects(run), [], run.describe())
            self.assertEqual(proxy.connections, 1)

    def test_rejections_are_not_retried(self):
        cases = [
            ("missing_stream", "vod/missing.flv", (1006, 1)),
            ("wrong_app", "nosuchapp/av.flv", (1005, None)),
        ]
        for name, path_part, (error1, error2) in cases:
            with self.subTest(case=name), FaultProxy(SERVERS["default"].port) as proxy:
                run = download(proxy.url(path_part), out_path(name + ".flv"), env=FAST, timeout=25)
                got = failure(run)
                self.assertIsNotNone(got, run.describe())
                self.assertEqual(got[0], error1, run.describe())
                if error2 is not None:
                    self.assertEqual(got[1], error2, run.describe())
                self.assertEqual(proxy.connections, 1, "a rejection was retried")

    def test_stop_during_the_wait_and_status_while_reconnecting(self):
        plan = [Fault(cut_after_bytes=SIZES["av.flv"] // 3, down_seconds=120)]
        with FaultProxy(SERVERS["default"].port, plan) as proxy:
            path = out_path("stop-in-wait.flv")
            # Waits of 1, 2, 4, 8 s after the break (within a second of the start): at 5 s
            # the third wait is under way, at 6.5 s still.
            run = download(proxy.url("vod/av.flv"), path, command="/status", command_after=5, stop_after=6.5,
                           env={"ZARN_RECONNECT_ATTEMPTS": "5"}, timeout=30)
            self.assertSingleEnd(run, dltest.REQ_STOPPED)
            sent = [e for e in run.events("sent") if e["type"] == 3]
            self.assertEqual(len(sent), 1, run.describe())
            answers = [e for e in run.events("answer") if e.get("type") == 10000]
            self.assertTrue(answers and answers[0]["ok"], run.describe())
            status = dltest.request_args(answers[0]["text"])
            self.assertEqual(status.get("state"), "reconnecting", answers[0]["text"])
            self.assertEqual((status.get("attempt"), status.get("attempts")), ("3", "5"), answers[0]["text"])
            self.assertValidFlv(path, AV, run)

class RegistrySettings(FlvChecks, unittest.TestCase):
    """The settings every zarn.exe reads at its start: run alone, beside no other download."""

    def test_reconnecting_off_fails_as_before(self):
        # ZARN_RECONNECT_ATTEMPTS 0, and the registry's ReconnectAttempts: 0 switches it off,
        # a value out of range or of the wrong type is the default (5).
        cases = [
            ("environment_0", {"ZARN_RECONNECT_ATTEMPTS": "0"}, None, False),
            ("registry_0", {}, ("REG_DWORD", "0"), False),
            ("registry_out_of_range", FAST, ("REG_DWORD", "101"), True),
            ("registry_wrong_type", FAST, ("REG_SZ", "0"), True),
        ]
        for name, env, registry, reconnects in cases:
            with self.subTest(case=name), FaultProxy(SERVERS["default"].port,
                                                     [Fault(cut_after_bytes=SIZES["av.flv"] // 3)]) as proxy:
                if registry is not None:
                    set_registry("ReconnectAttempts", *registry)
                    self.addCleanup(delete_registry, "ReconnectAttempts")
                path = out_path("off-" + name + ".flv")
                run = download(proxy.url("vod/av.flv"), path, env=env)
                if registry is not None:
                    delete_registry("ReconnectAttempts")
                if reconnects:
                    self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                    self.assertEqual(proxy.connections, 2)
                else:
                    self.assertEqual(failure(run), (1007, 0), run.describe())
                    self.assertEqual(proxy.connections, 1)
                    self.assertMetadataDuration(self.assertValidFlv(path, AV, run))


    def test_stall_time_from_the_registry(self):
        set_registry("StallTimeout", "REG_DWORD", "2")
        self.addCleanup(delete_registry, "StallTimeout")
        with FaultProxy(SERVERS["default"].port, [Fault(stall_after_bytes=SIZES["av.flv"] // 3)]) as proxy:
            run = download(proxy.url("vod/av.flv"), out_path("registry-stall.flv"),
                           env={"ZARN_RECONNECT_ATTEMPTS": "0"}, timeout=20)
            self.assertEqual(failure(run), (1008, 2), run.describe())

    def test_longest_wait_from_the_registry(self):
        # ReconnectMaxDelay 1: the waits of 1, 2, 4 and 8 s become 1 s each. Each wait begins
        # with its reconnect notification, so their spacing shows the first three waits.
        set_registry("ReconnectMaxDelay", "REG_DWORD", "1")
        self.addCleanup(delete_registry, "ReconnectMaxDelay")
        with FaultProxy(SERVERS["default"].port, [Fault(cut_after_bytes=SIZES["av.flv"] // 3,
                                                        down_seconds=120)]) as proxy:
            run = download(proxy.url("vod/av.flv"), out_path("registry-delay.flv"),
                           env={"ZARN_RECONNECT_ATTEMPTS": "4"}, timeout=30)
        self.assertEqual(failure(run), (1003, 10061), run.describe())
        announced = [l["time"] for l in run.of_type(dltest.REQ_PARAM)]
        self.assertEqual(len(announced), 4, run.describe())
        gaps = [b - a for a, b in zip(announced, announced[1:])]
        self.assertLess(max(gaps), 3.0, "waits of %r s, where the default gives 1, 2 and 4 s" % gaps)


def registry_command(*args):
    subprocess.run([WINE, "reg"] + list(args), check=True, timeout=60, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def set_registry(name, kind, value):
    registry_command("add", "HKCU\\SOFTWARE\\Quorvel\\ZARN", "/v", name, "/t", kind, "/d", value, "/f")


def delete_registry(name):
    try:
        registry_command("delete", "HKCU\\SOFTWARE\\Quorvel\\ZARN", "/v", name, "/f")
    except subprocess.CalledProcessError:
        pass  # already gone


class LiveStreams(FlvChecks, unittest.TestCase):
    def test_live_cut_twice_goes_on_in_one_file(self):
        srv = SERVERS["default"]
        pub = rtmpserver.LivePublisher(srv.live_url("cut"), duration=16,
                                       log_path=os.path.join(WORK, "publish-cut.log")).start()
        self.addCleanup(pub.stop)
        self.assertTrue(rtmpserver.wait_for_live(srv.live_url("cut"), timeout=20), "stream not live")
        plan = [Fault(cut_after_seconds=3), Fault(cut_after_seconds=3, reset=True)]
        with FaultProxy(srv.port, plan) as proxy:
            path = out_path("live-cut.flv")
            host = dltest.start_host(WINE, DL_HOST, ZARN, proxy.url("live/cut"), dltest.winpath(path),
                                     timeout=60, env=FAST)
            self.assertEqual(pub.wait(timeout=40), 0, "publisher failed")
            run = host.finish()
            self.assertEqual(proxy.connections, 3, run.describe())
            self.assertSingleEnd(run, dltest.REQ_COMPLETED)
            flv = self.assertValidFlv(path, AV, run)
            self.assertMetadataDuration(flv)
            # Media from before the first cut, between the cuts and after the second: the
            # timestamps go on over each gap (the time the stream was away).
            video = [t.timestamp for t in flv.media(9)]
            gaps = [b - a for a, b in zip(video, video[1:]) if b - a > 500]
            self.assertEqual(len(gaps), 2, "gaps %r" % gaps)
            self.assertTrue(all(g < 5000 for g in gaps), "gaps %r" % gaps)
            self.assertGreater(video[-1], 9000, "media after the second cut")

    def check_announced_end(self, url, path, publisher_seconds):
        """A live stream whose server announces its end and closes: completed, never retried."""
        with FaultProxy(int(url.split(":")[2].split("/")[0])) as proxy:
            proxied = proxy.url(url.split("/", 3)[3])
            run = download(proxied, path, env=FAST, timeout=40)
            self.assertSingleEnd(run, dltest.REQ_COMPLETED)
            self.assertEqual(proxy.connections, 1, "the end was taken for a break")
        flv = self.assertValidFlv(path, AV, run)
        self.assertMetadataDuration(flv)
        # ffprobe reads the duration the file announces.
        out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                             capture_output=True, text=True, timeout=60)
        last = max(t.timestamp for t in flv.tags if t.type in (8, 9)) / 1000.0
        self.assertAlmostEqual(float(out.stdout.strip()), last, delta=0.6)
        self.assertLess(last, publisher_seconds + 0.5)
        return run

    def test_nginx_idle_streams_off_ends_with_eof_and_close(self):
        srv = SERVERS["idle_off"]
        pub = rtmpserver.LivePublisher(srv.live_url("ends"), duration=6).start()
        self.addCleanup(pub.stop)
        self.assertTrue(rtmpserver.wait_for_live(srv.live_url("ends"), timeout=20), "stream not live")
        self.check_announced_end(srv.live_url("ends"), out_path("idle-off.flv"), 6)

    def test_ffmpeg_listen_ends_with_unpublish_and_close(self):
        port = rtmpserver.free_port()
        url = "rtmp://127.0.0.1:%d/live/cam" % port
        server = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine", "-t", "5",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                   "-c:a", "aac", "-f", "flv", "-listen", "1", url],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(server.kill)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not port_open(port):
            time.sleep(0.05)
        self.check_announced_end(url, out_path("ffmpeg-listen.flv"), 5)
        server.wait(timeout=20)


NMS_APP = os.path.join(HERE, "..", "..", "build-tools", "npm", "node_modules", "node-media-server", "bin", "app.js")


class NodeMediaServer(FlvChecks, unittest.TestCase):
    """node-media-server never tells a player that a live stream ended: the player sees a
    stall, and the reconnect after it finds the stream gone (a play that brings nothing): the
    stream has ended, the download completed, instead of going round for ever."""

    def test_an_unannounced_end_stalls_and_the_reconnect_finds_it_ended(self):
        dltest.require_node_media_server(NMS_APP)
        ports = [rtmpserver.free_port() for _ in range(4)]
        log = open(os.path.join(WORK, "nms.log"), "ab")
        self.addCleanup(log.close)
        server = subprocess.Popen(["node", NMS_APP, "-b", "127.0.0.1", "--rtmp-port", str(ports[0]),
                                   "--rtmps-port", str(ports[1]), "--http-port", str(ports[2]),
                                   "--https-port", str(ports[3]), "--data-path", os.path.join(WORK, "nms"),
                                   "--no-admin"], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.addCleanup(server.wait, 10)
        self.addCleanup(server.kill)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not port_open(ports[0]):
            time.sleep(0.1)
        url = "rtmp://127.0.0.1:%d/live/cam" % ports[0]
        pub = rtmpserver.LivePublisher(url, duration=4).start()
        self.addCleanup(pub.stop)
        self.assertTrue(rtmpserver.wait_for_live(url, timeout=20), "stream not live")
        with FaultProxy(ports[0]) as proxy:
            path = out_path("nms.flv")
            env = {"ZARN_STALL_TIMEOUT": "2", "ZARN_RECONNECT_ATTEMPTS": "2", "ZARN_RECONNECT_MAX_DELAY": "1"}
            run = download(proxy.url("live/cam"), path, env=env, timeout=40)
            self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
            self.assertEqual(proxy.connections, 2, "the first play and the reconnect that found the end")
        self.assertMetadataDuration(self.assertValidFlv(path, AV, run))


def port_open(port):
    # ffmpeg -listen serves one client: a probe connection would be that client. Look at
    # the kernel's table of listening sockets instead.
    with open("/proc/net/tcp", encoding="ascii") as f:
        return any(line.split()[1].endswith(":%04X" % port) and line.split()[3] == "0A" for line in f.readlines()[1:])


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    WINE, DL_HOST, ZARN, WORK = sys.argv[1:5]
    WORK = os.path.abspath(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
