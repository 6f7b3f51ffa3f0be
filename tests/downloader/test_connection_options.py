"""zarn.exe against servers that want more than a URL, with the options written after the URL,
side by side with ffmpeg given its equivalent option (which proves the server's check right):

- nginx whose on_connect callback goes to a small HTTP server here that refuses (403) a connect
  without the expected swfUrl, pageUrl, tcUrl, flashVer or application token;
- the scripted server as a live edge (FCSubscribe), as a server with SWF verification, with one
  name both live and recorded, and as a recording that seeks (start) and is cut short (stop).

Each case fails without its option and downloads with it.

usage: test_connection_options.py WINE_RUN DL_HOST_EXE ZARN_EXE WORK_DIR [unittest args]
"""

import hashlib
import hmac
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, HTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402
from fault_proxy import Fault, FaultProxy  # noqa: E402
from http_proxy import HttpProxy  # noqa: E402
from scripted_server import (T_AUDIO, T_VIDEO, UC_STREAM_IS_RECORDED, ScriptedRtmpServer,  # noqa: E402
                             audio_payload, swf_answer, video_payload)

WINE = DL_HOST = ZARN = WORK = None
NGINX = None
CALLBACKS = None
SWF_HASH = bytes(range(0x20, 0x40))
SWF_SIZE = 1348420
FAIL_SWF_VERIFY = 1030


def setUpModule():
    global NGINX, CALLBACKS
    if not os.path.isfile(ZARN):
        raise RuntimeError("zarn.exe not built: %s" % ZARN)
    shutil.rmtree(WORK, ignore_errors=True)
    media = os.path.join(WORK, "media")
    os.makedirs(media)
    rtmpserver.make_recording(os.path.join(media, "clip.flv"), duration=2.0)
    # With a keyframe index nginx seeks to a play's start (the resume of a continued file).
    rtmpserver.make_recording(os.path.join(media, "long.flv"), duration=6.0)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(media, "long.flv"), "-c", "copy",
                    "-flvflags", "add_keyframe_index", os.path.join(media, "indexed.flv")], check=True, timeout=60)
    CALLBACKS = CallbackServer()
    NGINX = rtmpserver.RtmpServer(os.path.join(WORK, "nginx"), media_dir=media,
                                  extra_server="on_connect %s;\non_play %s;" % (CALLBACKS.url("connect"),
                                                                              CALLBACKS.url("play"))).start()
    dltest.keep_wineserver(WINE)


def tearDownModule():
    if NGINX is not None:
        NGINX.stop()
    if CALLBACKS is not None:
        CALLBACKS.stop()
    rtmpserver.stop_all()



def top_level_types(path):
    """The types of a file's top-level boxes, up to the first that does not fit."""
    with open(path, "rb") as f:
        data = f.read()
    types, at = [], 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        if size < 8 or at + size > len(data):
            break
        types.append(kind.decode("latin-1"))
        at += size
    return types

class CallbackServer:
    """Answers nginx's on_connect and on_play: 200 when every field of `want` (connect) or
    `want_play` has its value in the callback's form, else 403 (nginx then refuses the client).
    `seen` keeps every connect form, `seen_play` every play form."""

    def __init__(self):
        self.want = {}
        self.want_play = {}
        self.seen = []
        self.seen_play = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode(), keep_blank_values=True))
                play = self.path.endswith("/play")
                (outer.seen_play if play else outer.seen).append(form)
                want = outer.want_play if play else outer.want
                ok = all(form.get(key) == value for key, value in want.items())
                self.send_response(200 if ok else 403)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = HTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.httpd.server_address[1], path)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class PlayerServer:
    """Serves a synthetic player file for swfverify: /player.swf (CWS, zlib), /plain.swf (FWS),
    /moved (302 to /player.swf), /lzma.swf (ZWS), /loop (302 to itself); 404 otherwise.
    `hash` and `size` are what the server's SWF verification wants for the file, computed
    here: HMAC-SHA256 over the uncompressed file keyed with the Flash Player key's text."""

    def __init__(self):
        body = bytes((i * 31 + (i >> 7)) & 0xFF for i in range(20000))
        plain = b"FWS\x0a" + (8 + len(body)).to_bytes(4, "little") + body
        self.hash = hmac.new(b"Genuine Adobe Flash Player 001", plain, hashlib.sha256).digest()
        self.size = len(plain)
        files = {"/player.swf": b"CWS" + plain[3:8] + zlib.compress(body), "/plain.swf": plain,
                 "/lzma.swf": b"ZWS" + plain[3:8] + bytes(40)}
        redirects = {"/moved": "/player.swf", "/loop": "/loop"}
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                outer.requests.append(self.path)
                if self.path in redirects:
                    self.send_response(302)
                    self.send_header("Location", redirects[self.path])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                data = files.get(self.path)
                self.send_response(200 if data is not None else 404)
                self.send_header("Content-Length", str(len(data or b"")))
                self.end_headers()
                self.wfile.write(data or b"")

            def log_message(self, *args):
                pass

        self.httpd = HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.httpd.server_address[1], path)

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def out_path(name):
    return dltest.fresh_path(os.path.join(WORK, "out"), name)


def download(url, name, **options):
    path = out_path(name + ".flv")
    options.setdefault("timeout", 60)
    options.setdefault("env", {"ZARN_RECONNECT_ATTEMPTS": "0"})
    return dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(path), **options), path


def ffmpeg(url, name, extra):
    path = out_path(name + ".ffmpeg.flv")
    return dltest.ffmpeg_download(url, path, timeout=60, extra=extra), path


def outcome(run):
    """completed, stopped, or (error1, error2)."""
    ends = run.end_reports
    if len(ends) != 1:
        return "%d end reports" % len(ends)
    if ends[0]["type"] == dltest.REQ_COMPLETED:
        return "completed"
    if ends[0]["type"] == dltest.REQ_STOPPED:
        return "stopped"
    args = dltest.request_args(ends[0]["text"])
    return int(args.get("error1") or 0), int(args.get("error2") or 0)


class NginxCallbacks(unittest.TestCase):
    """Each case: the field nginx's on_connect must carry, zarn.exe's options, ffmpeg's."""

    def cases(self):
        port = NGINX.port
        vhost_tc = "rtmp://media.example.com:%d/vod" % port
        return [
            ("swfurl", {"swfurl": "http://example.com/player.swf"},
             "swfurl=http://example.com/player.swf", ["-rtmp_swfurl", "http://example.com/player.swf"]),
            ("pageurl", {"pageurl": "http://example.com/watch.html?sid=42"},
             "pageurl=http://example.com/watch.html?sid=42", ["-rtmp_pageurl", "http://example.com/watch.html?sid=42"]),
            ("tcurl", {"tcurl": vhost_tc}, "tcurl=" + vhost_tc, ["-rtmp_tcurl", vhost_tc]),
            # A blank in a value is written \20.
            ("flashver", {"flashver": "LNX 11,1,102,55"}, "flashver=LNX\\2011,1,102,55",
             ["-rtmp_flashver", "LNX 11,1,102,55"]),
        ]

    def test_each_field_is_refused_without_its_option_and_passes_with_it(self):
        url = NGINX.vod_url("clip")
        for name, want, option, ffmpeg_option in self.cases():
            with self.subTest(field=name):
                CALLBACKS.want = want
                run, _ = download(url, name + "-without")
                self.assertIsInstance(outcome(run), tuple, run.describe())
                self.assertEqual(outcome(run)[0], 1005, run.describe())
                run, path = download(url + "  " + option, name + "-with")
                self.assertEqual(outcome(run), "completed", run.describe())
                self.assertEqual(dltest.decode_errors(path), "")
                (code, err), _ = ffmpeg(url, name, ffmpeg_option)
                self.assertEqual(code, 0, "ffmpeg %s: %s" % (ffmpeg_option, err))
        CALLBACKS.want = {}

    def test_a_token_in_the_application_reaches_the_callback(self):
        # CDNs hand out rtmp://host/app?token=.../stream: nginx gives the query to on_connect.
        CALLBACKS.want = {"token": "t0k3n", "app": "vod"}
        try:
            url = "rtmp://127.0.0.1:%d/vod?token=t0k3n/clip" % NGINX.port
            run, path = download(url, "app-token")
            self.assertEqual(outcome(run), "completed", run.describe())
            run, _ = download(NGINX.vod_url("clip"), "app-token-without")
            self.assertEqual(outcome(run)[0], 1005, run.describe())
            (code, err), _ = ffmpeg(url, "app-token", [])
            self.assertEqual(code, 0, err)
        finally:
            CALLBACKS.want = {}

    def test_on_play_sees_the_start_asked_for(self):
        # nginx's on_play reports the play start in ms; a callback may allow only recordings
        # (start 0 on) or a position.
        cases = [("start", "0", " live=recorded", ["-rtmp_live", "recorded"]),
                 ("start", "1500", " start=1.5", None)]
        try:
            for key, value, option, ffmpeg_option in cases:
                with self.subTest(option=option):
                    CALLBACKS.want_play = {key: value, "name": "clip"}
                    run, _ = download(NGINX.vod_url("clip"), "on-play-without")
                    self.assertIsInstance(outcome(run), tuple, run.describe())
                    run, path = download(NGINX.vod_url("clip") + option, "on-play")
                    self.assertEqual(outcome(run), "completed", run.describe())
                    self.assertEqual(dltest.decode_errors(path), "")
                    if ffmpeg_option:
                        (code, err), _ = ffmpeg(NGINX.vod_url("clip"), "on-play", ffmpeg_option)
                        self.assertEqual(code, 0, err)
        finally:
            CALLBACKS.want_play = {}

    def test_app_and_playpath_settle_the_split(self):
        # The URL alone names no playable stream here; app= and playpath= name it.
        CALLBACKS.want = {"app": "vod"}
        try:
            url = "rtmp://127.0.0.1:%d/other/stream app=vod playpath=clip" % NGINX.port
            run, path = download(url, "app-playpath")
            self.assertEqual(outcome(run), "completed", run.describe())
            self.assertEqual(CALLBACKS.seen[-1].get("tcurl"), "rtmp://127.0.0.1:%d/vod" % NGINX.port)
            run, _ = download("rtmp://127.0.0.1:%d/other/stream" % NGINX.port, "app-playpath-without")
            self.assertEqual(outcome(run)[0], 1005, run.describe())
        finally:
            CALLBACKS.want = {}

    def test_a_refused_option_fails_at_once_and_names_itself(self):
        # An unknown word is not named back: it may be a secret written in the wrong place.
        cases = [("live=live bogus=1", 2, None), ("live=live BARETOKENSECRET4", 2, None), ("conn=O:1", 1, "conn"),
                 ("pageurl=a\\zz", 1, "pageurl")]
        for options, position, name in cases:
            with self.subTest(options=options):
                seen = len(CALLBACKS.seen)
                run, path = download(NGINX.vod_url("clip") + " " + options, "refused")
                self.assertEqual(outcome(run), (1024, position), run.describe())
                self.assertEqual(dltest.request_args(run.end_reports[0]["text"]).get("option"), name)
                self.assertEqual(len(CALLBACKS.seen), seen, "nothing may reach the server")
                self.assertFalse(os.path.exists(path))
                self.assertIn(1024, dltest.documented_failure_codes())


# ---- the scripted server


def headers(ctx, ts=0, metadata=None):
    """metadata: properties that replace or add to the usual ones."""
    props = {"width": 320.0, "height": 240.0, "videocodecid": 7.0, "audiocodecid": 10.0}
    props.update(metadata or {})
    ctx.metadata(props, timestamp=ts)
    ctx.media(T_VIDEO, ts, video_payload(0, 40, sequence_header=True))
    ctx.media(T_AUDIO, ts, audio_payload(0, 4, sequence_header=True))


def frames(ctx, start, end, size=300, step=40):
    for ts in range(start, end, step):
        ctx.media(T_VIDEO, ts, video_payload(ts // step, size, keyframe=ts % 1000 == 0))
        ctx.media(T_AUDIO, ts, audio_payload(ts // step))


def play_start(ctx):
    command = ctx.server.play_command
    return command[4] if len(command) > 4 else -2


def script_short(ctx):
    headers(ctx)
    frames(ctx, 0, 400)


def script_live_or_recorded(ctx):
    """One name, two streams: -2 and -1 get the live one (video of 300 bytes), 0 and on the
    recording (StreamIsRecorded, video of 333 bytes), as on a server holding both."""
    recorded = play_start(ctx) >= 0
    if recorded:
        ctx.user_control(UC_STREAM_IS_RECORDED, 1)
    headers(ctx)
    frames(ctx, 0, 400, size=333 if recorded else 300)


def script_seekable(ctx):
    """Five seconds of recording that play from the keyframe at or before the asked start,
    with the recording's own timestamps, as a seeking server sends them."""
    ctx.user_control(UC_STREAM_IS_RECORDED, 1)
    start = max(0, int(play_start(ctx)))
    start -= start % 1000
    headers(ctx, start)
    frames(ctx, start, 5000)


def scripted(script, name, url_tail="", path="live/cam", **server_options):
    server = ScriptedRtmpServer(script, **server_options).start()
    run, out = download(server.url(path) + url_tail, name, timeout=40)
    server.join()
    return server, run, out


def scripted_ffmpeg(script, extra, path="live/cam", **server_options):
    """ffmpeg's play of the scripted server. The server's video is no real H.264, which ffmpeg
    will not pass on, so its exit code says nothing: what the server saw and did counts."""
    server = ScriptedRtmpServer(script, end="play_stop", **server_options).start()
    cmd = ["ffmpeg", "-nostdin", "-v", "error", *extra, "-i", server.url(path), "-c", "copy", "-f", "null", "-"]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    server.join()
    return server, out.returncode, out.stderr[-2000:]


def media_of(path):
    flv = dltest.parse_flv(path)
    return flv, [(t.type, t.timestamp, len(t.data)) for t in flv.tags if t.type in (8, 9)]


class ScriptedServers(unittest.TestCase):
    def test_fcsubscribe_lets_a_live_edge_find_the_stream(self):
        cases = [
            # options, the name the edge wants, the outcome
            ("", "cam", (1006, 1)),
            (" live=live", "cam", "completed"),         # FCSubscribe with the play path
            (" subscribe=feed7", "feed7", "completed"),
            (" live=live", "feed7", (1006, 1)),
        ]
        for tail, wanted, expected in cases:
            with self.subTest(options=tail, edge=wanted):
                server, run, _ = scripted(script_short, "subscribe", tail, subscribe=wanted)
                self.assertEqual(outcome(run), expected, run.describe())
                self.assertEqual(server.errors, [])
        server, _, err = scripted_ffmpeg(script_short, ["-rtmp_live", "live"], subscribe="cam")
        self.assertEqual((server.played, server.subscribe_commands), (True, ["cam"]), err)

    def test_conn_arguments_follow_the_connect_object_as_ffmpegs_do(self):
        # The same items as ffmpeg's rtmp_conn takes them (which cannot hold a blank at all).
        items = ["B:1", "N:42.5", "Z:", "O:1", "NS:user:bob", "NO:inner:1", "NN:n:3", "O:0", "O:0"]
        expected = [True, 42.5, None, {"user": "bob", "inner": {"n": 3.0}}]
        tail = " conn=S:tok\\20123" + "".join(" conn=" + item for item in items)
        server, run, _ = scripted(script_short, "conn", tail)
        self.assertEqual(outcome(run), "completed", run.describe())
        self.assertEqual(server.connect_arguments, ["tok 123"] + expected)
        server, _, err = scripted_ffmpeg(script_short, ["-rtmp_conn", " ".join(["S:tok123"] + items)])
        self.assertEqual(server.connect_arguments, ["tok123"] + expected, err)

    def test_swf_verification_is_answered_with_the_given_hash(self):
        hash_hex = SWF_HASH.hex()
        good = " swfhash=%s swfsize=%d" % (hash_hex, SWF_SIZE)
        wrong = " swfhash=%s swfsize=%d" % ("00" * 32, SWF_SIZE)
        for digest in (False, True):
            for tail, expected in (("", (1007, 0)), (wrong, (1007, 0)), (good, "completed")):
                with self.subTest(digest=digest, options=tail[:20]):
                    server, run, out = scripted(script_short, "swf", tail, path="vod/clip",
                                                swf_verify=(SWF_HASH, SWF_SIZE), digest=digest)
                    self.assertEqual(outcome(run), expected, run.describe())
                    if expected == "completed":
                        self.assertEqual(server.swf_answers, [swf_answer(server.s1, SWF_HASH, SWF_SIZE)])
                        self.assertEqual(media_of(out)[0].errors, [])
        # ffmpeg answers only a server that signs its handshake.
        server, _, err = scripted_ffmpeg(script_short, ["-rtmp_swfhash", hash_hex, "-rtmp_swfsize", str(SWF_SIZE)],
                                         path="vod/clip", swf_verify=(SWF_HASH, SWF_SIZE), digest=True)
        self.assertTrue(server.played, err)
        self.assertEqual(server.swf_answers, [swf_answer(server.s1, SWF_HASH, SWF_SIZE)])

    def test_swfverify_fetches_the_player_and_answers_as_ffmpeg_does(self):
        player = PlayerServer()
        self.addCleanup(player.stop)
        verify = (player.hash, player.size)
        # ffmpeg's own reading of the file proves the expected hash and size right.
        server, _, err = scripted_ffmpeg(script_short, ["-rtmp_swfverify", player.url("/player.swf")],
                                         path="vod/clip", swf_verify=verify, digest=True)
        self.assertTrue(server.played, err)
        self.assertEqual(server.swf_answers, [swf_answer(server.s1, *verify)])
        cases = [
            # the player's path, the outcome
            ("/player.swf", "completed"),
            ("/plain.swf", "completed"),
            ("/moved", "completed"),
            ("/lzma.swf", (FAIL_SWF_VERIFY, 2)),
            ("/missing.swf", (FAIL_SWF_VERIFY, 404)),
            ("/loop", (FAIL_SWF_VERIFY, 6)),
        ]
        for player_path, expected in cases:
            with self.subTest(player=player_path):
                server, run, out = scripted(script_short, "swfverify", " swfverify=" + player.url(player_path),
                                            path="vod/clip", swf_verify=verify, digest=True)
                self.assertEqual(outcome(run), expected, run.describe())
                if expected == "completed":
                    self.assertEqual(server.swf_answers, [swf_answer(server.s1, *verify)])
                    self.assertEqual(media_of(out)[0].errors, [])
        self.assertEqual(player.requests.count("/loop"), 6)  # the first and five redirects
        # Through proxy=: the player as an absolute URI (a proxy that keeps the connection open
        # after the answer), the RTMP connection by CONNECT.
        with HttpProxy(login=("u", "p")) as proxy:
            tail = " swfverify=%s %s" % (player.url("/player.swf"), proxy.option("u", "p"))
            server, run, _ = scripted(script_short, "swfverify-proxy", tail, path="vod/clip", swf_verify=verify,
                                      digest=True)
            self.assertEqual(outcome(run), "completed", run.describe())
            self.assertEqual((proxy.forwarded, proxy.connects), (1, 1))
            self.assertEqual(server.swf_answers, [swf_answer(server.s1, *verify)])

    def test_live_and_recorded_choose_between_streams_of_one_name(self):
        cases = [("", -2, 300), (" live=live", -1, 300), (" live=recorded", 0, 333)]
        for tail, start, video_size in cases:
            with self.subTest(options=tail):
                server, run, out = scripted(script_live_or_recorded, "live-recorded", tail, path="vod/clip")
                self.assertEqual(outcome(run), "completed", run.describe())
                self.assertEqual(server.play_command[4], start)
                _, media = media_of(out)
                self.assertEqual({size for kind, _, size in media if kind == 9} - {40}, {video_size})
        server, _, err = scripted_ffmpeg(script_live_or_recorded, ["-rtmp_live", "recorded"], path="vod/clip")
        self.assertEqual((server.played, server.play_command[4]), (True, 0), err)

    def test_start_plays_from_there_and_stop_cuts_short(self):
        cases = [
            # options, play start asked, first and last media timestamp in the file
            ("", -2, 0, 4960),
            (" start=2", 2000, 0, 2960),        # the file starts at the seek's keyframe
            (" stop=1", -2, 0, 1000),            # the first frame at or past 1 s is the last
            (" start=3 stop=1.5", 3000, 0, 1520),
        ]
        for tail, start, first, last in cases:
            with self.subTest(options=tail):
                server, run, out = scripted(script_seekable, "start-stop", tail, path="vod/clip")
                self.assertEqual(outcome(run), "completed", run.describe())
                self.assertEqual(server.play_command[4], start)
                flv, media = media_of(out)
                self.assertEqual(flv.errors, [])
                stamps = [ts for _, ts, _ in media]
                self.assertEqual((min(stamps), max(stamps)), (first, last))
                duration = flv.tags[0].script_values()[1].get("duration")
                self.assertAlmostEqual(duration, last / 1000.0, delta=0.05)


def script_recording(ctx, until=5000, size=300, hold_at=None, recorded=True, metadata=None):
    """A recording of `until` ms that plays from the keyframe at or before the asked start;
    with hold_at it stops sending there (and the server holds the connection); recorded=False:
    the same as a live stream (no StreamIsRecorded); metadata: as for headers()."""
    if recorded:
        ctx.user_control(UC_STREAM_IS_RECORDED, 1)
    start = max(0, int(play_start(ctx)))
    start -= start % 1000
    headers(ctx, start, metadata)
    frames(ctx, start, hold_at or until, size=size)


def kill_downloader(output):
    """SIGKILL for the zarn.exe writing output (found by its command line), as a crash does."""
    text = dltest.winpath(output)
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().decode("utf-8", errors="replace")
        except OSError:
            continue
        if "zarn.exe" in line and text in line and "dl_host" not in line:
            os.kill(int(pid), signal.SIGKILL)
            return True
    return False


def framemd5(path):
    """ffmpeg's per-packet lines (stream, dts, pts, duration, size, hash) of a file."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5",
                          "-"], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError("framemd5 of %s: %s" % (path, out.stderr))
    return [line for line in out.stdout.splitlines() if line and not line.startswith("#")]


def mp4_box(kind, *parts):
    body = b"".join(parts)
    return struct.pack(">I", 8 + len(body)) + kind + body


def mp4_full_box(kind, version, flags, *parts):
    return mp4_box(kind, struct.pack(">I", version << 24 | flags), *parts)


def write_marked_mp4(path, samples, sample_size):
    """A fragmented MP4 as a resume=1 download writes it: one H.264 track (1280x720) in the
    moov with the marked onMetaData, then one moof + mdat per sample (40 ms each, a keyframe
    every 25)."""
    sps = bytes([0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x50, 0x05, 0xbb, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00,
                 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x83, 0x19, 0x60])
    avcc = bytes([1, 0x64, 0x00, 0x1f, 0xff, 0xe1, 0, len(sps)]) + sps + bytes([1, 0, 4, 0x68, 0xeb, 0xe3, 0xcb])
    visual = bytes(6) + struct.pack(">H", 1) + bytes(16) + struct.pack(">HH", 1280, 720) + \
        struct.pack(">II", 0x480000, 0x480000) + bytes(4) + struct.pack(">H", 1) + bytes(32) + \
        struct.pack(">Hh", 0x18, -1)
    stsd = mp4_full_box(b"stsd", 0, 0, struct.pack(">I", 1), mp4_box(b"avc1", visual, mp4_box(b"avcC", avcc)))
    trak = mp4_box(b"trak", mp4_full_box(b"tkhd", 0, 3, bytes(8), struct.pack(">I", 1), bytes(68)),
                   mp4_box(b"mdia", mp4_full_box(b"hdlr", 0, 0, bytes(4), b"vide", bytes(13)),
                           mp4_box(b"minf", mp4_box(b"stbl", stsd))))
    metadata = b"\x02\x00\x0aonMetaData\x08\x00\x00\x00\x01\x00\x0azarnResume\x01\x01\x00\x00\x09"
    moov = mp4_box(b"moov", trak, mp4_box(b"mvex", mp4_full_box(b"trex", 0, 0, struct.pack(">IIIII", 1, 1, 0, 0, 0))),
                   mp4_box(b"zrnm", metadata))
    sample = bytes(sample_size)
    with open(path, "wb") as f:
        f.write(mp4_box(b"ftyp", b"isom", struct.pack(">I", 0x200), b"isomiso6mp41") + moov)
        for i in range(samples):
            flags = 0x02000000 if i % 25 == 0 else 0x01010000

            def moof(offset):
                trun = mp4_full_box(b"trun", 1, 0x000701, struct.pack(">IiIII", 1, offset, 40, sample_size, flags))
                traf = mp4_box(b"traf", mp4_full_box(b"tfhd", 0, 0x020000, struct.pack(">I", 1)),
                               mp4_full_box(b"tfdt", 1, 0, struct.pack(">Q", i * 40)), trun)
                return mp4_box(b"moof", mp4_full_box(b"mfhd", 0, 0, struct.pack(">I", i + 1)), traf)
            f.write(moof(len(moof(0)) + 8))
            f.write(struct.pack(">I", 8 + sample_size) + b"mdat")
            f.write(sample)


class Resume(unittest.TestCase):
    def test_nginx_recording_killed_and_continued_equals_the_uninterrupted_download(self):
        url = NGINX.vod_url("indexed")
        reference = out_path("nginx-reference.flv")
        run = dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(reference), timeout=60)
        self.assertEqual(outcome(run), "completed", run.describe())
        size = os.path.getsize(os.path.join(NGINX.media_dir, "indexed.flv"))
        path = out_path("nginx-resume.flv")
        # The proxy holds the stream at half its bytes; zarn.exe is killed there.
        with FaultProxy(NGINX.port, [Fault(stall_after_bytes=size // 2)]) as proxy:
            host = dltest.start_host(WINE, DL_HOST, ZARN, proxy.url("vod/indexed") + " resume=1", dltest.winpath(path),
                                     timeout=60, env={"ZARN_STALL_TIMEOUT": "60"})
            got = host.wait_for(lambda lines: any(l.get("type") == 26 and
                                                  int(dltest.request_args(l["text"]).get("downloadedbytes") or 0) >
                                                  size // 4 for l in lines), 30)
            self.assertTrue(got, "no progress past a quarter")
            time.sleep(1.0)  # a progress report or two more: what arrived is on disk
            self.assertTrue(kill_downloader(path), "zarn.exe not found")
            host.finish()
        cut = framemd5(path)
        whole = framemd5(reference)
        self.assertTrue(0 < len(cut) < len(whole), "the kill left part of the stream (%d of %d)" % (len(cut), len(whole)))
        run = dltest.run_host(WINE, DL_HOST, ZARN, url + " resume=1", dltest.winpath(path), timeout=60)
        self.assertEqual(outcome(run), "completed", run.describe())
        self.assertEqual(framemd5(path), whole, "the continued file, packet by packet")
        self.assertFalse(os.path.exists(path[:-len(".flv")] + ".partial.flv"), "the old copy is gone")

    def test_nginx_recording_killed_and_continued_in_mp4(self):
        # Format 1 continues from the last whole fragment of the killed file; format 2 killed
        # before its rewrite leaves the fragmented file, which continues the same way and is
        # rewritten at the end. A finished fast-start file is a finished download: a further
        # run starts anew and keeps it aside as it was.
        url = NGINX.vod_url("indexed")
        size = os.path.getsize(os.path.join(NGINX.media_dir, "indexed.flv"))
        for fmt in (1, 2):
            with self.subTest(format=fmt):
                reference = out_path("nginx-reference-%d.mp4" % fmt)
                run = dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(reference), timeout=60, fmt=fmt)
                self.assertEqual(outcome(run), "completed", run.describe())
                whole = framemd5(reference)
                path = out_path("nginx-resume-%d.mp4" % fmt)
                with FaultProxy(NGINX.port, [Fault(stall_after_bytes=size // 2)]) as proxy:
                    host = dltest.start_host(WINE, DL_HOST, ZARN, proxy.url("vod/indexed") + " resume=1",
                                             dltest.winpath(path), timeout=60, fmt=fmt,
                                             env={"ZARN_STALL_TIMEOUT": "60"})
                    got = host.wait_for(lambda lines: any(
                        l.get("type") == 26 and int(dltest.request_args(l["text"]).get("downloadedbytes") or 0) >
                        size // 4 for l in lines), 30)
                    self.assertTrue(got, "no progress past a quarter")
                    time.sleep(1.0)  # a progress report or two more: what arrived is on disk
                    self.assertTrue(kill_downloader(path), "zarn.exe not found")
                    host.finish()
                with open(path, "rb") as f:
                    self.assertIn(b"moof", f.read(), "the killed download left a fragmented file")
                if fmt == 2:  # with the room for the finished moov after its own, which stays
                    self.assertEqual(top_level_types(path)[:3], ["ftyp", "moov", "free"])
                cut = framemd5(path)
                self.assertTrue(0 < len(cut) < len(whole), "the kill left part of the stream (%d of %d)" %
                                (len(cut), len(whole)))
                run = dltest.run_host(WINE, DL_HOST, ZARN, url + " resume=1", dltest.winpath(path), timeout=60,
                                      fmt=fmt)
                self.assertEqual(outcome(run), "completed", run.describe())
                params = [int(dltest.request_args(r["text"])["param"]) for r in run.of_type(2)]
                self.assertTrue(any(0x1000000 <= p < 0x2000000 for p in params), "the host heard of the continuation")
                self.assertEqual(framemd5(path), whole, "the continued file, packet by packet")
                partial = path[:-len(".mp4")] + ".partial.mp4"
                self.assertFalse(os.path.exists(partial), "the old copy is gone")
                with open(path, "rb") as f:
                    finished = f.read()
                self.assertEqual(b"moof" in finished, fmt == 1, "format 2 ends rewritten with the moov first")
                if fmt == 2:  # finished in place: the old moov is free, the new one in the room
                    self.assertEqual(top_level_types(path)[:3], ["ftyp", "free", "moov"])
                if fmt == 2:
                    run = dltest.run_host(WINE, DL_HOST, ZARN, url + " resume=1", dltest.winpath(path), timeout=60,
                                          fmt=fmt)
                    self.assertEqual(outcome(run), "completed", run.describe())
                    self.assertEqual(framemd5(path), whole)
                    with open(partial, "rb") as f:
                        self.assertEqual(f.read(), finished, "the finished file is kept aside as it was")

    def killed_download(self, name, size=300, recorded=True, metadata=None):
        """A download with resume=1 killed once 2 s of media are in its file."""
        server = ScriptedRtmpServer(lambda ctx: script_recording(ctx, size=size, hold_at=3000, recorded=recorded,
                                                                 metadata=metadata),
                                    end="hold").start()
        path = out_path(name + ".flv")
        host = dltest.start_host(WINE, DL_HOST, ZARN, server.url("vod/clip") + " resume=1", dltest.winpath(path),
                                 timeout=40, env={"ZARN_RECONNECT_ATTEMPTS": "0"})
        got = host.wait_for(lambda lines: any(l.get("type") == 26 and
                                              float(dltest.request_args(l["text"]).get("time") or 0) >= 2.0
                                              for l in lines), 30)
        self.assertTrue(got, "no progress past 2 s")
        self.assertTrue(kill_downloader(path), "zarn.exe not found")
        host.finish()
        server.join()
        self.assertTrue(os.path.getsize(path) > 0)
        return path

    def full_download(self, name, size=300, tail="", metadata=None):
        server = ScriptedRtmpServer(lambda ctx: script_recording(ctx, size=size, metadata=metadata)).start()
        run, path = download(server.url("vod/clip") + tail, name)
        server.join()
        self.assertEqual(outcome(run), "completed", run.describe())
        return server, run, path

    def test_resume_continues_a_killed_download_into_the_uninterrupted_file(self):
        _, _, reference = self.full_download("resume-reference")
        path = self.killed_download("resume")
        cut = media_of(path)[1]
        self.assertTrue(0 < len(cut) < len(media_of(reference)[1]), "the kill left part of the stream")
        server = ScriptedRtmpServer(lambda ctx: script_recording(ctx)).start()
        run = dltest.run_host(WINE, DL_HOST, ZARN, server.url("vod/clip") + " resume=1", dltest.winpath(path),
                              timeout=40)
        server.join()
        self.assertEqual(outcome(run), "completed", run.describe())
        self.assertGreater(server.play_command[4], 0, "it resumed by seeking, not from the start")
        flv, media = media_of(path)
        self.assertEqual(flv.errors, [])
        ref_flv, ref_media = media_of(reference)
        self.assertEqual(media, ref_media, "the continued file holds what the uninterrupted one holds")
        self.assertEqual([t.data for t in flv.tags if t.type in (8, 9)],
                         [t.data for t in ref_flv.tags if t.type in (8, 9)])
        self.assertEqual([n for n in os.listdir(os.path.dirname(path)) if n.startswith("resume.partial")], [])

    def test_codec_ids_named_as_strings_continue_and_the_host_hears_of_it(self):
        # The file holds the writer's numbers for the codecs, the server names them "avc1" and
        # "mp4a": still the same stream. The host is told what the file already held, and the
        # progress counts over the whole file.
        strings = {"videocodecid": "avc1", "audiocodecid": "mp4a", "duration": 4.96}
        _, _, reference = self.full_download("strings-reference", metadata=strings)
        path = self.killed_download("strings", metadata=strings)
        held = max(ts for _, ts, _ in media_of(path)[1])
        server = ScriptedRtmpServer(lambda ctx: script_recording(ctx, metadata=strings)).start()
        run = dltest.run_host(WINE, DL_HOST, ZARN, server.url("vod/clip") + " resume=1", dltest.winpath(path),
                              timeout=40)
        server.join()
        self.assertEqual(outcome(run), "completed", run.describe())
        self.assertGreater(server.play_command[4], 0, "it resumed by seeking, not from the start")
        self.assertEqual(media_of(path)[1], media_of(reference)[1])
        params = [int(dltest.request_args(r["text"])["param"]) for r in run.of_type(2)]
        self.assertIn(0x1000000 + held // 1000, params, run.describe())
        last = dltest.request_args(run.of_type(26)[-1]["text"])
        self.assertGreater(float(last["progress"]), 99.0, run.describe())

    def test_a_continuation_that_fails_or_stops_keeps_everything_and_no_copy(self):
        # Before the resumed stream comes back to where the file ends, the output holds all
        # the old file held: a failure, a second one and a stop each leave it so, with no copy
        # aside (the next run would move the output aside once more).
        path = self.killed_download("kept")
        _, held = media_of(path)
        short = (lambda ctx: script_recording(ctx, until=1500)), "close", {}
        holding = (lambda ctx: script_recording(ctx, hold_at=1500)), "hold", {"stop_on_progress": 2}
        for (script, end, options), expected in ((short, (1007, 0)), (short, (1007, 0)), (holding, "stopped")):
            with self.subTest(end=end):
                server = ScriptedRtmpServer(script, end=end).start()
                run = dltest.run_host(WINE, DL_HOST, ZARN, server.url("vod/clip") + " resume=1",
                                      dltest.winpath(path), timeout=40, env={"ZARN_RECONNECT_ATTEMPTS": "0"},
                                      **options)
                server.join()
                got = outcome(run)
                self.assertEqual(got if got == "stopped" else (got[0], 0), expected, run.describe())
                self.assertEqual(media_of(path)[1], held, "the output holds what the old file held")
                self.assertEqual([n for n in os.listdir(os.path.dirname(path)) if n.startswith("kept.partial")], [])

    def test_a_continuation_that_ends_short_of_the_old_end_keeps_the_copy_and_says_so(self):
        # The resumed stream comes back to the point (the output is cut back to its keyframe)
        # and ends one frame later, before the old file's end: the output holds less, the old
        # file stays beside it, and the host is told.
        path = self.killed_download("short")
        held = max(ts for _, ts, _ in media_of(path)[1])
        keyframe = held - held % 1000
        self.assertGreater(held, keyframe, "the killed file holds more than its last keyframe")
        server = ScriptedRtmpServer(lambda ctx: script_recording(ctx, until=keyframe + 40), end="close").start()
        run = dltest.run_host(WINE, DL_HOST, ZARN, server.url("vod/clip") + " resume=1", dltest.winpath(path),
                              timeout=40, env={"ZARN_RECONNECT_ATTEMPTS": "0"})
        server.join()
        self.assertEqual(max(ts for _, ts, _ in media_of(path)[1]), keyframe, run.describe())
        params = [int(dltest.request_args(r["text"])["param"]) for r in run.of_type(2)]
        self.assertIn(0x2000000, params, run.describe())
        self.assertTrue(os.path.exists(path[:-len(".flv")] + ".partial.flv"), "the old file is kept")

    def test_a_stop_while_the_old_file_is_read_back_puts_it_back(self):
        # A marked file of 1 GB takes a while to read back and write again, and the stop comes
        # with the downloader's first moments: "/stop" is honoured between its tags, the part
        # written into the new output goes and the old file is back in place, untouched; the
        # server is never asked to play. How fast this machine reads the file back is not the
        # test's to race: should the stop come only after the read-back (the server then
        # plays), nothing the user had may be lost either: the output holds every media tag of
        # the old file, and no copy of it is left behind.
        path = out_path("big.flv")
        with open(path, "wb") as f:
            f.write(b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00")
            body = b"\x02\x00\x0aonMetaData\x08\x00\x00\x00\x01\x00\x0azarnResume\x01\x01\x00\x00\x09"
            tags = [(18, 0, body), (9, 0, b"\x17\x00" + bytes(38)), (8, 0, b"\xaf\x00\x12\x10")]
            frame = bytes(1 << 20)
            tags += [(9, i * 40, (b"\x17\x01" if i % 25 == 0 else b"\x27\x01") + frame) for i in range(1024)]
            for kind, ts, data in tags:
                f.write(bytes([kind]) + len(data).to_bytes(3, "big") + (ts & 0xFFFFFF).to_bytes(3, "big") +
                        bytes([ts >> 24]) + bytes(3) + data + (11 + len(data)).to_bytes(4, "big"))
        old_media = [(kind, ts, len(data)) for kind, ts, data in tags if kind in (8, 9)]
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        server = ScriptedRtmpServer(lambda ctx: script_recording(ctx, hold_at=1), end="hold").start()
        run = dltest.run_host(WINE, DL_HOST, ZARN, server.url("vod/clip") + " resume=1", dltest.winpath(path),
                              timeout=60, stop_after=0.3, env={"ZARN_RECONNECT_ATTEMPTS": "0"})
        server.close()
        self.assertEqual(outcome(run), "stopped", run.describe())
        if not server.played:
            with open(path, "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, "the old file is back as it was")
        else:
            print("the stop came after the read-back: the continued output is checked instead", flush=True)
            self.assertEqual(media_of(path)[1][:len(old_media)], old_media, "the output holds the old file's media")
        self.assertFalse(os.path.exists(path[:-len(".flv")] + ".partial.flv"))
        os.remove(path)

    def test_a_stop_while_an_mp4_is_read_back_puts_it_back(self):
        # As for the FLV file: a marked fragmented MP4 of 1 GB (one H.264 track, a 1 MB sample
        # a fragment), stopped in the downloader's first moments.
        path = out_path("big.mp4")
        write_marked_mp4(path, 1024, 1 << 20)
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        server = ScriptedRtmpServer(lambda ctx: script_recording(ctx, hold_at=1), end="hold").start()
        run = dltest.run_host(WINE, DL_HOST, ZARN, server.url("vod/clip") + " resume=1", dltest.winpath(path),
                              timeout=60, fmt=1, stop_after=0.3, env={"ZARN_RECONNECT_ATTEMPTS": "0"})
        server.close()
        self.assertEqual(outcome(run), "stopped", run.describe())
        partial = path[:-len(".mp4")] + ".partial.mp4"
        if not server.played:
            with open(path, "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, "the old file is back as it was")
            self.assertFalse(os.path.exists(partial))
        else:
            # The server's stream is not the file's: the old file stays aside, as it was.
            print("the stop came after the read-back: the copy aside is checked instead", flush=True)
            with open(partial, "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, "the old file is kept as it was")
            os.remove(partial)
        if os.path.exists(path):
            os.remove(path)

    def test_what_is_not_continued_starts_anew_and_the_old_file_stays(self):
        # An output that is no file of ours; one of another stream (other frame sizes); one of
        # a live stream.
        foreign = out_path("foreign.flv")
        with open(foreign, "wb") as f:
            f.write(b"not a download of ours" * 100)
        # A copy aside from an earlier run is not overwritten either: the next name is taken.
        earlier = foreign[:-len(".flv")] + ".partial.flv"
        with open(earlier, "wb") as f:
            f.write(b"an earlier copy")
        other = self.killed_download("other", size=444)
        live = self.killed_download("live", recorded=False)
        # The other stream's file is found out once the server plays (after a seek and a play
        # from the start, each a connection of its own); the fresh start is one more.
        for path, connections in ((foreign, 1), (other, 3), (live, 1)):
            with open(path, "rb") as f:
                before = f.read()
            with self.subTest(path=os.path.basename(path)):
                server = ScriptedRtmpServer(lambda ctx: script_recording(ctx), connections=connections).start()
                run = dltest.run_host(WINE, DL_HOST, ZARN, server.url("vod/clip") + " resume=1",
                                      dltest.winpath(path), timeout=40, env={"ZARN_RECONNECT_ATTEMPTS": "0"})
                server.join()
                self.assertEqual(outcome(run), "completed", run.describe())
                self.assertEqual(len(server.play_commands), connections)
                self.assertEqual(server.play_commands[-1][4], -2, "the fresh start plays from the start")
                _, media = media_of(path)
                self.assertEqual({size for kind, _, size in media if kind == 9} - {40}, {300})
                self.assertEqual(max(ts for _, ts, _ in media), 4960, "the whole stream, from its start")
                kept = path[:-len(".flv")] + (".partial-2.flv" if path == foreign else ".partial.flv")
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(), before, "the old file is kept as it was")
        with open(earlier, "rb") as f:
            self.assertEqual(f.read(), b"an earlier copy")

    def test_without_resume_an_output_is_replaced(self):
        path = self.killed_download("replaced")
        server = ScriptedRtmpServer(lambda ctx: script_recording(ctx)).start()
        run = dltest.run_host(WINE, DL_HOST, ZARN, server.url("vod/clip"), dltest.winpath(path), timeout=40)
        server.join()
        self.assertEqual(outcome(run), "completed", run.describe())
        self.assertEqual(server.play_command[4], -2, "played from the start")
        self.assertFalse(os.path.exists(path[:-len(".flv")] + ".partial.flv"))


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    WINE, DL_HOST, ZARN, WORK = sys.argv[1:5]
    WORK = os.path.abspath(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
