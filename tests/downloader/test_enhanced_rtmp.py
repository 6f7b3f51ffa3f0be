"""zarn.exe and streams in the extended FLV tags (FourCC video and audio): HEVC with B-frames,
AV1 and VP9 video with Opus audio, made from ffmpeg's output by enhanced_source.py and served by
scripted_server.py, as a recording (seeking to the first keyframe at or after a play's start)
and live (joined at the stream's present moment: the sequence starts, then the current GOP,
then in real time), with fault_proxy.py cutting the connections.

usage: test_enhanced_rtmp.py WINE_RUN DL_HOST_EXE ZARN_EXE WORK_DIR [unittest args]
"""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402
import enhanced_source  # noqa: E402
from fault_proxy import Fault, FaultProxy  # noqa: E402
from scripted_server import T_AUDIO, T_VIDEO, UC_STREAM_IS_RECORDED, ScriptedRtmpServer, amf0  # noqa: E402

WINE = DL_HOST = ZARN = WORK = None
STREAMS = {}
SECONDS = 12
LIVE_JOIN_S = 1.5  # how far into the live stream the first connection joins
CODECS = ("hevc", "av1", "vp9")
FAST = {"ZARN_RECONNECT_MAX_DELAY": "1"}
FOURCC_VALUE = {name: float(struct.unpack(">I", fourcc)[0]) for name, fourcc in enhanced_source.FOURCC.items()}
FOURCC_VALUE["h264"] = 7.0  # legacy AVC tags: the legacy codec id
OPUS_VALUE = float(struct.unpack(">I", b"Opus")[0])
NMS_APP = os.path.join(HERE, "..", "..", "build-tools", "npm", "node_modules", "node-media-server", "bin", "app.js")


def setUpModule():
    if not os.path.isfile(ZARN):
        raise RuntimeError("zarn.exe not built: %s" % ZARN)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(os.path.join(WORK, "src"))
    for codec in CODECS:
        STREAMS[codec] = enhanced_source.make_stream(codec, os.path.join(WORK, "src"), SECONDS,
                                                     metadata_packet=codec == "hevc", amf0=amf0)
    STREAMS["av1-multitrack"] = as_one_track(STREAMS["av1"], track_id=1)
    STREAMS["h264-opus"] = enhanced_source.make_stream("h264", os.path.join(WORK, "src"), SECONDS)
    dltest.keep_wineserver(WINE)


def as_one_track(tags, track_id):
    """The video tags of a stream as multitrack packets of one track."""
    out = []
    for kind, ts, body in tags:
        if kind == T_VIDEO:
            body = bytes([(body[0] & 0xF0) | 6, body[0] & 0x0F]) + body[1:5] + bytes([track_id]) + body[5:]
        out.append((kind, ts, body))
    return out


def metadata_of(codec):
    # A server built for the legacy codecs: the video codec id says AVC.
    return {"duration": float(SECONDS), "width": 320.0, "height": 240.0, "framerate": 25.0,
            "videocodecid": 7.0, "audiocodecid": OPUS_VALUE}


def heads_and_rest(tags):
    """The sequence starts and colour information ahead of the first frame, and the rest."""
    first = next(i for i, (kind, _, body) in enumerate(tags)
                 if (is_frame(body) if kind == T_VIDEO else body[0] & 0x0F == 1))
    return tags[:first], tags[first:]


def is_frame(body):
    """A video tag that is a frame (coded frames, one track of them or not; legacy AVC)."""
    if body[0] & 0x80 == 0:
        return body[0] & 0x0F == 7 and body[1] == 1
    return body[0] & 0x0F in (1, 3) or (body[0] & 0x0F == 6 and body[1] & 0x0F in (1, 3))


def is_keyframe(body):
    return (body[0] >> 4) & 0x07 == 1 and is_frame(body)


def is_description(body):
    """A video tag that is colour information rather than a sequence start."""
    return body[0] & 0x80 != 0 and body[0] & 0x0F == 4


def play_start(server):
    play = server.play_command or []
    return play[4] if len(play) > 4 and isinstance(play[4], float) else -2.0


def recorded_script(tags, metadata):
    """A recording: played from the first keyframe at or after the play's start."""
    heads, rest = heads_and_rest(tags)

    def script(ctx):
        ctx.user_control(UC_STREAM_IS_RECORDED, 1)
        ctx.metadata(metadata)
        start = play_start(ctx.server)
        first = 0
        if start > 0:
            first = next((i for i, (kind, ts, body) in enumerate(rest)
                          if kind == T_VIDEO and is_keyframe(body) and ts >= start), len(rest))
        for kind, ts, body in heads + rest[first:]:
            ctx.media(kind, ts, body, expect=False)
    return script


def live_script(tags, metadata):
    """A live stream already LIVE_JOIN_S under way when the first player comes: a player
    joining gets the sequence starts (at 0, as servers cache them), the GOP under way, then
    the stream in real time."""
    heads, rest = heads_and_rest(tags)
    clock = []

    def script(ctx):
        if not clock:
            clock.append(time.monotonic() - LIVE_JOIN_S)
        now = (time.monotonic() - clock[0]) * 1000
        first = max([i for i, (kind, ts, body) in enumerate(rest)
                     if kind == T_VIDEO and is_keyframe(body) and ts <= now] or [0])
        ctx.metadata(metadata)
        for kind, ts, body in heads:
            ctx.media(kind, 0, body, expect=False)
        for kind, ts, body in rest[first:]:
            wait = clock[0] + ts / 1000.0 - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            ctx.media(kind, ts, body, expect=False)
    return script


def out_path(name):
    return dltest.fresh_path(os.path.join(WORK, "out"), name + ".flv")


def download(url, path, **options):
    options.setdefault("timeout", 90)
    return dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(path), **options)


def media_of(path):
    flv = dltest.parse_flv(path)
    return flv, [(t.type, t.timestamp, t.data) for t in flv.tags if t.type in (T_AUDIO, T_VIDEO)]


def server_errors(server):
    # A connection the proxy cut leaves the server's writes failing; nothing else may.
    return [e for e in server.errors if not e.startswith(("BrokenPipeError", "ConnectionResetError"))]


class Checks:
    def assertCompleted(self, run):
        self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())

    def assertHoldsTheTags(self, path, tags, codec):
        """The file's media is the served tags, byte for byte; its metadata names its codecs."""
        flv, got = media_of(path)
        self.assertEqual(flv.errors, [])
        self.assertEqual((flv.has_audio, flv.has_video), (True, True))
        for kind in (T_AUDIO, T_VIDEO):
            want = [(ts, d) for k, ts, d in tags if k == kind]
            have = [(ts, d) for k, ts, d in got if k == kind]
            self.assertEqual([ts for ts, _ in have], [ts for ts, _ in want], "type %d timestamps" % kind)
            self.assertTrue(have == want, "type %d payloads differ" % kind)
        self.assertEqual([t.script_name for t in flv.scripts()], ["onMetaData"])
        props = flv.tags[0].script_values()[1]
        self.assertEqual(props.get("videocodecid"), FOURCC_VALUE[codec.split("-")[0]], "the file's video codec")
        self.assertEqual(props.get("audiocodecid"), OPUS_VALUE)
        self.assertAlmostEqual(props.get("duration"), media_end(got) / 1000.0, delta=0.001)
        return flv


def media_end(tags):
    """Where the file's media ends, in ms, as the downloader counts it: per kind, the last frame's
    timestamp plus the step before it (a step over a second counts nothing), the largest of the
    kinds. tags: (kind, timestamp, body) in file order."""
    end = 0
    for kind in (T_AUDIO, T_VIDEO):
        times = [ts for k, ts, b in tags if k == kind and (is_frame(b) if kind == T_VIDEO else b[0] & 0x0F == 1)]
        if not times:
            continue
        step = times[-1] - times[-2] if len(times) > 1 else 0
        end = max(end, times[-1] + (step if 0 <= step <= 1000 else 0))
    return end


class Recorded(Checks, unittest.TestCase):
    def uncut(self, name):
        tags = STREAMS[name]
        server = ScriptedRtmpServer(recorded_script(tags, metadata_of(name))).start()
        path = out_path("recorded-" + name)
        run = download(server.url("vod/" + name), path)
        server.join()
        self.assertEqual(server_errors(server), [], run.describe())
        self.assertCompleted(run)
        return server, path

    def test_the_file_holds_the_served_tags_and_connect_announces_the_codecs(self):
        for name in STREAMS:
            with self.subTest(stream=name):
                server, path = self.uncut(name)
                self.assertHoldsTheTags(path, STREAMS[name], name)
                connect = server.connect_command
                self.assertEqual(connect.get("fourCcList"), ["hvc1", "av01", "vp09", "avc1"])
                for fourcc in ("hvc1", "av01", "vp09", "avc1"):
                    self.assertEqual(connect.get("videoFourCcInfoMap", {}).get(fourcc), 4.0, "%s: can forward" % fourcc)
                for fourcc in ("Opus", "fLaC", "ac-3", "ec-3", ".mp3", "mp4a"):
                    self.assertEqual(connect.get("audioFourCcInfoMap", {}).get(fourcc), 4.0, "%s: can forward" % fourcc)
                self.assertEqual(connect.get("capsEx"), 6.0, "multitrack and ModEx")

    def test_cut_on_every_connection_resumes_at_the_last_keyframe(self):
        for name in ("hevc", "av1", "vp9", "av1-multitrack", "h264-opus"):
            with self.subTest(stream=name):
                _, whole = self.uncut(name)
                tags = STREAMS[name]
                cut = sum(len(body) + 12 for _, _, body in tags) * 2 // 5  # under half the stream
                plan = [Fault(cut_after_bytes=cut) for _ in range(20)]
                server = ScriptedRtmpServer(recorded_script(tags, metadata_of(name)), connections=21,
                                            accept_timeout=20).start()
                with FaultProxy(server.port, plan) as proxy:
                    path = out_path("recorded-cut-" + name)
                    run = download(proxy.url("vod/" + name), path, env=FAST)
                    server.close()
                    server.join()
                    connections = proxy.connections
                self.assertEqual(server_errors(server), [], run.describe())
                self.assertCompleted(run)
                self.assertGreaterEqual(connections, 3, "cut at least twice")
                with open(path, "rb") as a, open(whole, "rb") as b:
                    self.assertTrue(a.read() == b.read(), "the file differs from the uncut download")
                # Every resumed play asks for just before a keyframe: the one ahead of the
                # last keyframe the file held, and further on each time.
                keyframes = {ts for kind, ts, body in tags if kind == T_VIDEO and is_keyframe(body)}
                starts = [p[4] for p in server.play_commands[1:]]
                self.assertEqual(len(starts), connections - 1)
                for start in starts:
                    self.assertIn(start + 1, keyframes, "play starts %r" % starts)
                self.assertEqual(starts, sorted(set(starts)), "each resume gets further: %r" % starts)
                self.assertGreater(starts[0], 0, "resumed from the start")


def video_frame_hashes(path):
    """The MD5 of each decoded video frame, in presentation order, every frame once."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                          "-f", "framemd5", "-"], capture_output=True, text=True, check=True, timeout=300).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]


class Mp4(Checks, unittest.TestCase):
    """MP4 of the extended codecs (formats 1 and 2): ffprobe names the tracks, the file decodes
    cleanly, and its video decodes to the same frames as the MP4 the stream was made from."""

    def test_each_codec_decodes_to_the_frames_of_its_source(self):
        # The multitrack stream's one track is its default track, written as such.
        for name, video_codec, tag in (("hevc", "hevc", "hvc1"), ("av1", "av1", "av01"), ("vp9", "vp9", "vp09"),
                                       ("av1-multitrack", "av1", "av01")):
            source = os.path.join(WORK, "src", "%s-%d-a.mp4" % (name.split("-")[0], SECONDS))
            want = video_frame_hashes(source)
            self.assertGreater(len(want), SECONDS * 20, name)
            for fmt in (1, 2):
                with self.subTest(codec=name, format=fmt):
                    server = ScriptedRtmpServer(recorded_script(STREAMS[name], metadata_of(name))).start()
                    path = dltest.fresh_path(os.path.join(WORK, "out"), "mp4-%s-%d.mp4" % (name, fmt))
                    run = download(server.url("vod/" + name), path, fmt=fmt)
                    server.join()
                    self.assertCompleted(run)
                    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                                            "stream=codec_type,codec_name,codec_tag_string,width,height",
                                            "-of", "json", path], capture_output=True, text=True, timeout=60)
                    self.assertEqual(probe.stderr, "")
                    streams = sorted((st["codec_type"], st["codec_name"], st["codec_tag_string"])
                                     for st in json.loads(probe.stdout)["streams"])
                    self.assertEqual(streams, [("audio", "opus", "Opus"), ("video", video_codec, tag)])
                    video = next(st for st in json.loads(probe.stdout)["streams"] if st["codec_type"] == "video")
                    self.assertEqual((video["width"], video["height"]), (320, 240))
                    decode = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                                            capture_output=True, text=True, timeout=300)
                    self.assertEqual((decode.returncode, decode.stdout + decode.stderr), (0, ""))
                    self.assertTrue(video_frame_hashes(path) == want, "decoded frames differ from the source's")


    def test_audio_codecs_mp4_does_not_carry_fail_with_their_fourcc_and_leave_no_file(self):
        heads, rest = heads_and_rest(STREAMS["hevc"])
        for fourcc in (b"fLaC", b"ac-3", b"ec-3"):
            # The Opus tags become tags of that codec (their bodies do not matter: it fails first).
            tags = [(kind, ts, b"\x90" + fourcc + body[5:] if kind == T_AUDIO else body) for kind, ts, body in heads]
            tags += [(kind, ts, bytes([body[0]]) + fourcc + body[5:] if kind == T_AUDIO else body)
                     for kind, ts, body in rest]
            for fmt in (1, 2):
                with self.subTest(codec=fourcc, format=fmt):
                    server = ScriptedRtmpServer(recorded_script(tags, metadata_of("hevc"))).start()
                    path = dltest.fresh_path(os.path.join(WORK, "out"), "mp4-%s-%d.mp4" % (fourcc.decode(), fmt))
                    run = download(server.url("vod/x"), path, fmt=fmt, env={"ZARN_RECONNECT_ATTEMPTS": "0"})
                    server.join()
                    ends = run.end_reports
                    self.assertEqual([e["type"] for e in ends], [dltest.REQ_ERROR], run.describe())
                    args = dltest.request_args(ends[0]["text"])
                    self.assertEqual((int(args.get("error1") or 0), int(args.get("error2") or 0)),
                                     (1023, struct.unpack(">I", fourcc)[0]), run.describe())
                    self.assertFalse(os.path.exists(path), "a half-written file stays")
                    self.assertFalse(os.path.exists(path + ".faststart"))

    def test_configurations_a_player_refuses_fail_in_mp4_and_download_in_flv(self):
        def sequence_start(body):
            return body[0] & 0x8F == 0x80

        def changed(name, kind, change):
            return [(k, ts, change(body) if k == kind else body) for k, ts, body in STREAMS[name]]

        cases = {
            # every key frame's uncompressed header unreadable: no picture size for vp09
            "vp9 key frames": ("vp9", b"vp09", changed("vp9", T_VIDEO, lambda b: b[:5] + b"\0" * 4 + b[9:]
                                                       if is_keyframe(b) else b)),
            # an hvcC whose one NAL unit runs past its end
            "hvcC": ("hevc", b"hvc1", changed("hevc", T_VIDEO, lambda b: b[:5] + b"\x01" + b"\xab" * 21 + b"\x01" +
                                                b"\xa1\x00\x01\x01\x00\x42" if sequence_start(b) else b)),
            # an OpusHead of mapping family 1 with nine channels
            "OpusHead": ("vp9", b"Opus", changed("vp9", T_AUDIO, lambda b: b[:5] + b"OpusHead\x01\x09" + b[15:23] +
                                                   b"\x01\x05\x04" + bytes(range(9)) if b[0] & 0x0F == 0 else b)),
        }
        for what, (name, fourcc, tags) in cases.items():
            for fmt in (0, 1):
                with self.subTest(case=what, format=fmt):
                    server = ScriptedRtmpServer(recorded_script(tags, metadata_of(name))).start()
                    path = dltest.fresh_path(os.path.join(WORK, "out"), "refused-%s-%d.%s" % (
                        what.replace(" ", "-"), fmt, "flv" if fmt == 0 else "mp4"))
                    run = download(server.url("vod/x"), path, fmt=fmt, env={"ZARN_RECONNECT_ATTEMPTS": "0"})
                    server.join()
                    if fmt == 0:
                        self.assertCompleted(run)  # FLV writes what it receives
                        continue
                    ends = run.end_reports
                    self.assertEqual([e["type"] for e in ends], [dltest.REQ_ERROR], run.describe())
                    args = dltest.request_args(ends[0]["text"])
                    self.assertEqual((int(args.get("error1") or 0), int(args.get("error2") or 0)),
                                     (1023, struct.unpack(">I", fourcc)[0]), run.describe())
                    self.assertEqual(args.get("configuration"), "unusable", run.describe())
                    self.assertFalse(os.path.exists(path), "a file no player opens stays")

class Live(Checks, unittest.TestCase):
    def test_live_cut_twice_stays_one_file(self):
        for name in CODECS + ("h264-opus",):
            with self.subTest(stream=name):
                tags = STREAMS[name]
                server = ScriptedRtmpServer(live_script(tags, metadata_of(name)), connections=3,
                                            accept_timeout=30).start()
                plan = [Fault(cut_after_seconds=2.5), Fault(cut_after_seconds=2.5, reset=True)]
                with FaultProxy(server.port, plan) as proxy:
                    path = out_path("live-cut-" + name)
                    run = download(proxy.url("live/" + name), path, env=FAST)
                    server.join()
                    connections = proxy.connections
                self.assertEqual(server_errors(server), [], run.describe())
                self.assertCompleted(run)
                self.assertEqual(connections, 3)
                self.assertOneLiveFile(path, tags)

    def test_node_media_server_live_cut_twice_stays_one_file(self):
        dltest.require_node_media_server(NMS_APP)
        # Published in real time by enhanced_source.publish, joined late, cut twice. The
        # server never says the stream ended: the download stalls, and the reconnect after
        # it finds nothing new: completed, the file ending at its last media.
        port = start_node_media_server(self)
        for name in CODECS:
            with self.subTest(stream=name):
                tags = STREAMS[name]
                url = "rtmp://127.0.0.1:%d/live/%s" % (port, name)
                publishing = threading.Event()
                publisher = threading.Thread(target=enhanced_source.publish, daemon=True,
                                             args=(url, tags, metadata_of(name)),
                                             kwargs={"on_publishing": publishing.set})
                publisher.start()
                self.assertTrue(publishing.wait(20), "the server did not take the publish")
                time.sleep(LIVE_JOIN_S)
                plan = [Fault(cut_after_seconds=2.5), Fault(cut_after_seconds=2.5, reset=True)]
                with FaultProxy(port, plan) as proxy:
                    path = out_path("nms-cut-" + name)
                    env = dict(FAST, ZARN_STALL_TIMEOUT="4", ZARN_RECONNECT_ATTEMPTS="2")
                    run = download(proxy.url("live/" + name), path, env=env)
                    connections = proxy.connections
                publisher.join(30)
                self.assertCompleted(run)
                self.assertGreaterEqual(connections, 4, "two cuts, the stall and the reconnect after it")
                self.assertOneLiveFile(path, tags)

    def assertOneLiveFile(self, path, tags):
        flv, got = media_of(path)
        self.assertEqual(flv.errors, [])
        heads, _ = heads_and_rest(tags)
        video = [(ts, d) for k, ts, d in got if k == T_VIDEO]
        # The sequence starts once each (colour information at most once: a server may keep
        # it from a late joiner); the first frame at 0 although the stream was joined later:
        # a sequence start at 0 does not set the time base.
        described = [d for k, _, d in got if k == T_VIDEO and not is_frame(d)]
        self.assertEqual([d for d in described if not is_description(d)],
                         [d for k, _, d in heads if k == T_VIDEO and not is_description(d)])
        self.assertEqual(len(described), len(set(described)), "video descriptions written again")
        self.assertEqual([d for k, _, d in got if k == T_AUDIO and d[0] & 0x0F == 0],
                         [d for k, _, d in heads if k == T_AUDIO])
        frames = [(ts, d) for ts, d in video if is_frame(d)]
        self.assertEqual(frames[0][0], 0)
        self.assertTrue(is_keyframe(frames[0][1]))
        # Every frame once, in order, at the served time less one offset; after a gap (the
        # time the stream was away) the next frame is a keyframe. (Frames may repeat their
        # bytes, as AV1's shown-again frames do: each is matched to the next served one.)
        source = [(ts, d) for k, ts, d in tags if k == T_VIDEO and is_frame(d)]
        order = []
        for ts, d in frames:
            at = next((i for i in range((order[-1] + 1) if order else 0, len(source)) if source[i][1] == d), None)
            self.assertIsNotNone(at, "a frame at %d ms written twice, out of order or never served" % ts)
            self.assertEqual(source[at][0] - ts, source[order[0] if order else at][0] - frames[0][0],
                             "frames keep their spacing")
            if order and at != order[-1] + 1:
                self.assertTrue(is_keyframe(d), "after the gap %d..%d ms a frame that is no keyframe" % (
                    source[order[-1]][0], source[at][0]))
            order.append(at)
        order = [source[i][0] for i in order]
        self.assertGreater(order[-1], (SECONDS - 1) * 1000, "media to the end")
        # Audio too: every frame once, in the served order (a rejoin writes none again).
        served_audio = [d for k, _, d in tags if k == T_AUDIO and d[0] & 0x0F != 0]
        at = -1
        for ts, d in [(ts, d) for k, ts, d in got if k == T_AUDIO and d[0] & 0x0F != 0]:
            at = next((i for i in range(at + 1, len(served_audio)) if served_audio[i] == d), None)
            self.assertIsNotNone(at, "an audio frame at %d ms written twice, out of order or never served" % ts)
        props = flv.tags[0].script_values()[1]
        self.assertAlmostEqual(props.get("duration"), media_end(got) / 1000.0, delta=0.001)


def start_node_media_server(case):
    """node-media-server on free ports for the rest of the test case; returns its RTMP port."""
    ports = [rtmpserver.free_port() for _ in range(4)]
    log = open(os.path.join(WORK, "nms.log"), "ab")
    case.addCleanup(log.close)
    server = subprocess.Popen(["node", NMS_APP, "-b", "127.0.0.1", "--rtmp-port", str(ports[0]),
                               "--rtmps-port", str(ports[1]), "--http-port", str(ports[2]),
                               "--https-port", str(ports[3]), "--data-path", os.path.join(WORK, "nms"),
                               "--no-admin"], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    case.addCleanup(server.wait, 10)
    case.addCleanup(server.kill)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", ports[0]), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    return ports[0]


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    WINE, DL_HOST, ZARN, WORK = sys.argv[1:5]
    WORK = os.path.abspath(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
