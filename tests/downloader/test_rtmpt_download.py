"""zarn.exe's rtmpt:// downloads through rtmpt_gateway.py (HTTP in front of nginx's RTMP port).
The gateway is first checked with ffmpeg's own rtmpt:// client; then ours, recorded and live,
packet by packet against ffmpeg's plain rtmp:// download, cut mid-stream, and against the
gateway's hostile modes.

usage: test_rtmpt_download.py WINE_RUN DL_HOST_EXE ZARN_EXE WORK_DIR [unittest args]
"""

import itertools
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402
from http_proxy import HttpProxy  # noqa: E402
from rtmpt_gateway import Gateway  # noqa: E402
from test_rtmp_download import AV, FlvChecks  # noqa: E402

WINE = DL_HOST = ZARN = WORK = None
SERVER = None
MEDIA = None
REFERENCE = None
FAST = {"ZARN_RECONNECT_MAX_DELAY": "1"}
FAIL_TUNNEL = 1027
FAIL_PROXY = 1029


def setUpModule():
    global SERVER, MEDIA, REFERENCE
    if not os.path.isfile(ZARN):
        raise RuntimeError("zarn.exe not built: %s" % ZARN)
    shutil.rmtree(WORK, ignore_errors=True)
    MEDIA = os.path.join(WORK, "media")
    os.makedirs(MEDIA)
    rtmpserver.make_recording(os.path.join(MEDIA, "av.flv"), duration=3)
    SERVER = rtmpserver.RtmpServer(os.path.join(WORK, "nginx"), media_dir=MEDIA).start()
    REFERENCE = out_path("reference.flv")
    code, err = dltest.ffmpeg_download(SERVER.vod_url("av.flv"), REFERENCE)
    if code != 0:
        raise RuntimeError("ffmpeg's reference download: " + err)
    dltest.keep_wineserver(WINE)


def tearDownModule():
    if SERVER is not None:
        SERVER.stop()
    rtmpserver.stop_all()


def out_path(name):
    return dltest.fresh_path(os.path.join(WORK, "out"), name)


def download(url, path, **options):
    options.setdefault("timeout", 60)
    return dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(path), **options)


def failure(test, run):
    ends = run.end_reports
    test.assertEqual([l["type"] for l in ends], [dltest.REQ_ERROR], run.describe())
    args = dltest.request_args(ends[0]["text"])
    error1, error2 = int(args.get("error1") or 0), int(args.get("error2") or 0)
    test.assertIn(error1, dltest.documented_failure_codes(), "error1 not in the guide's table")
    return error1, error2


class Recorded(FlvChecks, unittest.TestCase):
    def test_the_gateway_carries_ffmpegs_rtmpt_client(self):
        with Gateway(SERVER.port) as gateway:
            path = out_path("ffmpeg-rtmpt.flv")
            code, err = dltest.ffmpeg_download(gateway.url("vod/av.flv"), path)
            self.assertEqual(code, 0, err)
            self.assertGreater(gateway.count("open"), 0)
        self.assertSamePackets(path, REFERENCE, "ffmpeg's rtmp:// download")

    def test_recorded_is_packet_exact(self):
        # Plain answers, and answers whose interval byte is always 0 and never wait for data.
        for mode in (None, "zero_interval"):
            with self.subTest(mode=mode), Gateway(SERVER.port, mode=mode) as gateway:
                path = out_path("rtmpt-%s.flv" % mode)
                run = download(gateway.url("vod/av.flv"), path)
                self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                self.assertValidFlv(path, AV, run)
                self.assertSamePackets(path, REFERENCE, "ffmpeg's rtmp:// download")
                self.assertEqual(gateway.count("open"), 1)
                self.assertEqual(gateway.count("fcs"), 1)

    def test_session_forgotten_mid_stream_is_resumed(self):
        size = os.path.getsize(os.path.join(MEDIA, "av.flv"))
        with Gateway(SERVER.port, mode="forget_after", forget_after=size // 2, answer_limit=4096) as gateway:
            path = out_path("rtmpt-forgotten.flv")
            run = download(gateway.url("vod/av.flv"), path, env=FAST)
            self.assertSingleEnd(run, dltest.REQ_COMPLETED)
            self.assertEqual(gateway.count("open"), 2, run.describe())
            self.assertValidFlv(path, AV, run)
            self.assertSamePackets(path, REFERENCE, "ffmpeg's rtmp:// download")

    def test_endless_chunked_answer_is_read_as_it_comes(self):
        # Small answers until a third of the file is through, the rest in the endless one.
        size = os.path.getsize(os.path.join(MEDIA, "av.flv"))
        with Gateway(SERVER.port, mode="endless_chunked", forget_after=size // 3, answer_limit=4096) as gateway:
            path = out_path("rtmpt-endless.flv")
            peak = dltest.PeakMemory(dltest.winpath(path))
            run = download(gateway.url("vod/av.flv"), path, env=dict(FAST, ZARN_STALL_TIMEOUT="3"))
            peak.stop()
            self.assertTrue(gateway.endless_sent)
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        self.assertValidFlv(path, AV, run)
        self.assertSamePackets(path, REFERENCE, "ffmpeg's rtmp:// download")

    def test_a_session_id_that_is_a_path_is_refused(self):
        with Gateway(SERVER.port, mode="bad_session") as gateway:
            run = download(gateway.url("vod/av.flv"), out_path("rtmpt-bad-session.flv"))
            self.assertEqual(failure(self, run), (FAIL_TUNNEL, 2))
            self.assertEqual(gateway.count("send") + gateway.count("idle"), 0)

    def test_answers_that_do_not_carry_the_tunnel(self):
        # Each answer, to every request: no HTTP at all (what an RTMP port sends), a refusal,
        # a header line past the bound, and an ident answer that announces a terabyte.
        ident = b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
        cases = [
            ("rtmp port", [b"\x03" + b"\x00" * 3072], (FAIL_TUNNEL, 1)),
            ("refused", [ident, b"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"], (FAIL_TUNNEL, 503)),
            ("long line", [b"HTTP/1.1 200 OK\r\nX-Pad: " + b"a" * 20000 + b"\r\n\r\n"], (FAIL_TUNNEL, 1)),
            ("huge ident", [HUGE], (FAIL_TUNNEL, 1)),
        ]
        for name, answers, expected in cases:
            with self.subTest(name), RawServer(answers, body=b"\x00" * 65536) as server:
                run = download("rtmpt://localhost:%d/vod/av.flv" % server.port, out_path("raw.flv"))
                self.assertEqual(failure(self, run), expected)

    def test_an_endless_answer_of_empty_messages_meets_the_step_deadline(self):
        # After a plain handshake, a terabyte body of zero bytes: RTMP messages of no length,
        # endlessly. The connect step's deadline ends it; memory stays that of a download.
        answers = [b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                   b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n4242\n", HUGE + b"\x01\x03"]
        with RawServer(answers, body=b"\x00" * 65536) as server:
            path = out_path("raw-huge.flv")
            peak = dltest.PeakMemory(dltest.winpath(path))
            run = download("rtmpt://localhost:%d/vod/av.flv" % server.port, path,
                           env=dict(FAST, ZARN_STEP_TIMEOUT="3", ZARN_RECONNECT_ATTEMPTS="0"))
            peak.stop()
        error1, _ = failure(self, run)
        self.assertIn(error1, (1004, 1011, 1012, 1015), run.describe())
        self.assertTrue(peak.found)
        self.assertLess(peak.peak, 200 << 20, "peak memory")


HUGE = b"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n"


class RawServer:
    """Answers the n-th request of each connection with answers[n] (the last one again after
    the list); after an answer that starts a body of its own, sends body again and again until
    the client leaves."""

    def __init__(self, answers, body):
        self.answers, self.body = answers, body
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            try:
                for n in itertools.count():
                    if not conn.recv(65536):
                        return
                    answer = self.answers[min(n, len(self.answers) - 1)]
                    conn.sendall(answer)
                    while answer.startswith(HUGE):
                        conn.sendall(self.body)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.listener.close()


class Encrypted(unittest.TestCase):
    def test_encrypted_schemes_fail_with_their_own_code(self):
        with RawServer([b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"], body=b"") as server:
            for scheme in ("rtmpe", "rtmpte"):
                with self.subTest(scheme):
                    run = download("%s://localhost:%d/vod/av.flv" % (scheme, server.port), out_path("e.flv"))
                    self.assertEqual(failure(self, run), (1028, 0))


INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def set_user_proxy(proxy, bypass):
    """The prefix's user setting of a manual proxy, as Windows' Internet Settings store it
    (DefaultConnectionSettings: version, counter, flags 3 = direct | proxy, then the proxy
    and the bypass list with their lengths, no configuration script)."""
    blob = struct.pack("<III", 0x46, 1, 3)
    for text in (proxy.encode(), bypass.encode(), b""):
        blob += struct.pack("<I", len(text)) + text
    blob += bytes(32)
    subprocess.run([WINE, "reg", "add", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                    "/d", blob.hex(), "/f"], check=True, capture_output=True, timeout=60)


def clear_user_proxy():
    subprocess.run([WINE, "reg", "delete", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/f"],
                   capture_output=True, timeout=60)


class UserProxySetting(FlvChecks, unittest.TestCase):
    """The user's Windows proxy setting, without proxy=. It is the prefix's, read by every
    zarn.exe there: this class runs alone (its own ctest entry, RUN_SERIAL)."""

    def test_the_users_windows_proxy_setting_without_the_option(self):
        self.addCleanup(clear_user_proxy)
        cases = [
            # scheme, the setting's proxy list and bypass list, CONNECTs and forwarded requests
            ("rtmp", "127.0.0.1:%d", "", 1, 0),
            ("rtmpt", "http=127.0.0.1:%d;https=127.0.0.1:1", "", 0, None),
            ("rtmp", "https=127.0.0.1:%d", "<local>;*.invalid", 1, 0),
            ("rtmp", "127.0.0.1:%d", "*.invalid 127.0.0.*", 0, 0),
        ]
        for scheme, proxy_list, bypass, connects, forwarded in cases:
            with self.subTest(scheme=scheme, proxy=proxy_list, bypass=bypass), HttpProxy() as proxy, \
                    Gateway(SERVER.port) as gateway:
                set_user_proxy(proxy_list % proxy.port, bypass)
                url = SERVER.vod_url("av.flv") if scheme == "rtmp" else gateway.url("vod/av.flv")
                path = out_path("user-proxy-%s.flv" % scheme)
                run = download(url, path)
                self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                self.assertSamePackets(path, REFERENCE, "ffmpeg's rtmp:// download")
                self.assertEqual(proxy.connects, connects)
                if forwarded is None:
                    self.assertGreater(proxy.forwarded, 2)
                else:
                    self.assertEqual(proxy.forwarded, forwarded)


class Proxied(FlvChecks, unittest.TestCase):
    """proxy=: rtmp:// through CONNECT, rtmpt:// as absolute URIs, with and without a login."""

    def test_recorded_through_the_proxy_is_packet_exact(self):
        for scheme, login in (("rtmp", None), ("rtmp", ("u", "s3cret")), ("rtmpt", None), ("rtmpt", ("u", "s3cret"))):
            with self.subTest(scheme=scheme, login=login), HttpProxy(login=login) as proxy, \
                    Gateway(SERVER.port) as gateway:
                url = SERVER.vod_url("av.flv") if scheme == "rtmp" else gateway.url("vod/av.flv")
                option = proxy.option(*(login or (None, None)))
                path = out_path("proxied-%s-%s.flv" % (scheme, bool(login)))
                run = download(url + " " + option, path)
                self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                self.assertValidFlv(path, AV, run)
                self.assertSamePackets(path, REFERENCE, "ffmpeg's rtmp:// download")
                if scheme == "rtmp":
                    self.assertEqual((proxy.connects, proxy.forwarded), (1, 0))
                else:
                    self.assertEqual(proxy.connects, 0)
                    self.assertGreater(proxy.forwarded, 2)
                    self.assertEqual(gateway.count("open"), 1)

    def test_live_through_the_proxy_to_its_end(self):
        live = SERVER.live_url("proxied")
        pub = rtmpserver.LivePublisher(live, duration=6, log_path=os.path.join(WORK, "publish-proxied.log")).start()
        self.addCleanup(pub.stop)
        self.assertTrue(rtmpserver.wait_for_live(live, timeout=20), "stream not live")
        with HttpProxy(login=("u", "p")) as proxy:
            path = out_path("proxied-live.flv")
            host = dltest.start_host(WINE, DL_HOST, ZARN, live + " " + proxy.option("u", "p"), dltest.winpath(path),
                                     timeout=60, env=dict(FAST, ZARN_STALL_TIMEOUT="4"))
            self.assertEqual(pub.wait(timeout=40), 0, "publisher failed")
            run = host.finish()
            self.assertEqual(proxy.connects, 1)
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        flv = self.assertValidFlv(path, AV, run)
        self.assertGreater(max(t.timestamp for t in flv.media(9)), 2500, "media to the stream's end")

    def test_a_proxy_that_refuses(self):
        # No login where one is wanted, a wrong one, another scheme than Basic, a plain refusal.
        cases = [("no login", dict(login=("u", "p")), (None, None), 407),
                 ("wrong login", dict(login=("u", "p")), ("u", "x"), 407),
                 ("negotiate", dict(scheme="Negotiate"), ("u", "p"), 407),
                 ("refused", dict(refuse=True), (None, None), 403)]
        for name, proxy_args, login, status in cases:
            for scheme in ("rtmp", "rtmpt"):
                with self.subTest(name, scheme=scheme), HttpProxy(**proxy_args) as proxy:
                    url = "%s://localhost:%d/vod/av.flv %s" % (scheme, SERVER.port, proxy.option(*login))
                    run = download(url, out_path("proxy-refused.flv"))
                    # To an absolute-URI request only a 407 is surely the proxy's own answer.
                    code = FAIL_TUNNEL if scheme == "rtmpt" and status != 407 else FAIL_PROXY
                    self.assertEqual(failure(self, run), (code, status))


class Live(FlvChecks, unittest.TestCase):
    def test_live_cut_once_to_its_end_with_bounded_polling(self):
        live = SERVER.live_url("tunnel")
        pub = rtmpserver.LivePublisher(live, duration=8, log_path=os.path.join(WORK, "publish.log")).start()
        self.addCleanup(pub.stop)
        self.assertTrue(rtmpserver.wait_for_live(live, timeout=20), "stream not live")
        # The session is forgotten once mid-stream: a new one takes the stream up again.
        with Gateway(SERVER.port, mode="forget_after", forget_after=40000, zero_interval=True) as gateway:
            path = out_path("rtmpt-live.flv")
            host = dltest.start_host(WINE, DL_HOST, ZARN, gateway.url("live/tunnel"), dltest.winpath(path),
                                     timeout=60, env=dict(FAST, ZARN_STALL_TIMEOUT="4"))
            self.assertEqual(pub.wait(timeout=40), 0, "publisher failed")
            run = host.finish()
            polls = gateway.count("idle") + gateway.count("send")
            self.assertEqual(gateway.count("open"), 2, run.describe())
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        flv = self.assertValidFlv(path, AV, run)
        video = [t.timestamp for t in flv.media(9)]
        self.assertGreater(video[-1], 3000, "media to the stream's end")
        # A zero interval is not followed: polls wait after empty answers. Busy polling makes
        # thousands of requests a second; a live stream of 25 frames and 43 audio packets a
        # second needs at most one per message and the waits between.
        seconds = max(video[-1] / 1000.0, 1.0)
        self.assertLess(polls / seconds, 400, "requests a second")

    def test_stop_ends_a_live_tunnel_download(self):
        live = SERVER.live_url("tunnelstop")
        pub = rtmpserver.LivePublisher(live, log_path=os.path.join(WORK, "publish-stop.log")).start()
        self.addCleanup(pub.stop)
        self.assertTrue(rtmpserver.wait_for_live(live, timeout=20), "stream not live")
        with Gateway(SERVER.port) as gateway:
            path = out_path("rtmpt-stopped.flv")
            run = download(gateway.url("live/tunnelstop"), path, stop_after=6, timeout=30)
        self.assertSingleEnd(run, dltest.REQ_STOPPED)
        self.assertValidFlv(path, AV, run)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    WINE, DL_HOST, ZARN, WORK = sys.argv[1:5]
    WORK = os.path.abspath(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
