"""zarn.exe's rtmps:// downloads: nginx's stream module terminates TLS in front of its RTMP
module, with certificates made by openssl here; the trust setting TlsCaFile is written into the
prefix's registry for the cases that need it and put back afterwards.

usage: test_rtmps_download.py WINE_RUN DL_HOST_EXE ZARN_EXE WORK_DIR [unittest args]
"""

import os
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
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
MEDIA = PKI = None
CA = None
SETTINGS_KEY = "HKCU\\Software\\Quorvel\\ZARN"
SAVED_CA_SETTING = None

# Chain and policy statuses, as the README's failure table gives them.
CERT_E_CHAINING = 0x800B010A
CERT_E_UNTRUSTEDROOT = 0x800B0109
CERT_E_CN_NO_MATCH = 0x800B010F
CERT_E_EXPIRED = 0x800B0101


def reg(*args):
    """`reg` in the prefix: (exit code, output). The output goes through a file, not a pipe: the
    prefix's system processes that a first Wine program starts would hold a pipe open."""
    with tempfile.TemporaryFile() as out:
        proc = subprocess.run([WINE, "reg", *args], stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, timeout=60)
        out.seek(0)
        return proc.returncode, out.read().decode(errors="replace")


def read_ca_setting():
    code, out = reg("query", SETTINGS_KEY, "/v", "TlsCaFile")
    if code != 0:
        return None
    for line in out.splitlines():
        words = line.split(None, 2)
        if len(words) == 3 and words[0].lower() == "tlscafile":
            return words[2]
    return None


def set_ca_setting(value):
    if value is None:
        reg("delete", SETTINGS_KEY, "/v", "TlsCaFile", "/f")
    else:
        code, out = reg("add", SETTINGS_KEY, "/v", "TlsCaFile", "/t", "REG_SZ", "/d", value, "/f")
        if code != 0:
            raise RuntimeError("reg add failed with exit code %s: %s" % (code, out))


def setUpModule():
    global SERVER, MEDIA, PKI, CA, SAVED_CA_SETTING
    if not os.path.isfile(ZARN):
        raise RuntimeError("zarn.exe not built: %s" % ZARN)
    shutil.rmtree(WORK, ignore_errors=True)
    MEDIA, PKI = os.path.join(WORK, "media"), os.path.join(WORK, "pki")
    os.makedirs(MEDIA)
    rtmpserver.make_recording(os.path.join(MEDIA, "av.flv"), duration=3)
    CA = rtmpserver.make_ca(PKI, "zarn-test-ca")
    stranger = rtmpserver.make_ca(PKI, "stranger-ca")
    good = rtmpserver.make_certificate(PKI, "localhost", ["localhost"], CA)
    # The same certificate with its CA sent along: the chain then ends at an untrusted root.
    chained = os.path.join(PKI, "localhost-chain.pem")
    with open(chained, "w", encoding="utf-8") as out:
        for part in (good[0], CA[0]):
            with open(part, encoding="utf-8") as f:
                out.write(f.read())
    fronts = {
        "good": good,
        "chain": (chained, good[1]),
        "other_name": rtmpserver.make_certificate(PKI, "otherhost", ["otherhost"], CA),
        "stranger": rtmpserver.make_certificate(PKI, "stranger", ["localhost"], stranger),
        "expired": rtmpserver.make_certificate(PKI, "expired", ["localhost"], CA, days=-1),
    }
    SERVER = rtmpserver.RtmpServer(os.path.join(WORK, "nginx"), media_dir=MEDIA, tls_fronts=fronts).start()
    dltest.keep_wineserver(WINE)
    SAVED_CA_SETTING = read_ca_setting()


def tearDownModule():
    set_ca_setting(SAVED_CA_SETTING)
    if SERVER is not None:
        SERVER.stop()
    rtmpserver.stop_all()


def out_path(name):
    folder = os.path.join(WORK, "out")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    if os.path.exists(path):
        os.remove(path)
    return path


def download(url, path, wine=None, **options):
    options.setdefault("timeout", 40)
    return dltest.run_host(wine or WINE, DL_HOST, ZARN, url, dltest.winpath(path), **options)


def traced_wine(channels):
    """A copy of the Wine launcher with WINEDEBUG set to channels (its messages go to stderr)."""
    path = os.path.join(WORK, "wine-run-" + channels.replace("+", "_").replace(",", "_"))
    with open(WINE, encoding="utf-8") as f:
        text = f.read()
    if "WINEDEBUG=-all" not in text:
        raise RuntimeError("the Wine launcher sets no WINEDEBUG=-all: " + WINE)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace("WINEDEBUG=-all", "WINEDEBUG=" + channels))
    os.chmod(path, 0o755)
    return path


def failure(test, run):
    ends = run.end_reports
    test.assertEqual([l["type"] for l in ends], [dltest.REQ_ERROR], run.describe())
    args = dltest.request_args(ends[0]["text"])
    error1, error2 = int(args.get("error1") or 0), int(args.get("error2") or 0)
    test.assertIn(error1, dltest.documented_failure_codes(), "error1 not in the README's table")
    return error1, error2


class OpenSslFront:
    """tls_relay.c (built here against OpenSSL) in front of the plain RTMP port: a TLS 1.2 server
    that renegotiates, floods empty records or sends garbage after some bytes (see its head)."""

    binary = None

    @classmethod
    def build(cls):
        if cls.binary is None:
            cls.binary = os.path.join(WORK, "tls_relay")
            subprocess.run(["clang-14", "-O2", "-Wall", "-Werror", "-o", cls.binary, os.path.join(HERE, "tls_relay.c"),
                            "-lssl", "-lcrypto"], check=True, timeout=120)
        return cls.binary

    def __init__(self, certificate, mode=None, after=0):
        command = [self.build(), certificate[0], certificate[1], str(SERVER.port)]
        if mode is not None:
            command += ["--" + mode, str(after)]
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        first = self.proc.stdout.readline().split()
        self.port = int(first[1])
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def url(self, path="vod/av.flv"):
        return "rtmps://localhost:%d/%s" % (self.port, path)

    def wait_for_line(self, text, seconds=20):
        """Waits until the relay has printed text (it may see a client's end well after the
        client has ended, on a busy machine); True once it has."""
        deadline = time.monotonic() + seconds
        while text not in self.lines and time.monotonic() < deadline and self.proc.poll() is None:
            time.sleep(0.05)
        return text in self.lines

    def stop(self):
        self.proc.kill()
        self.proc.wait(10)
        self._reader.join(10)


class OneShotServer:
    """Accepts one connection on loopback and runs handler(conn) on it."""

    def __init__(self, handler):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.handler = handler
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(30)
        try:
            conn, _ = self.listener.accept()
            with conn:
                conn.settimeout(30)
                self.handler(conn)
        except OSError:
            pass
        finally:
            self.listener.close()

    def join(self):
        self.thread.join(35)


class RecordCutter(OneShotServer):
    """A TCP relay to a TLS server that follows the server's TLS records (5-byte headers) and,
    at the cut_at-th application-data record, passes on half of it and drops the connection."""

    def __init__(self, target_port, cut_at):
        self.target_port, self.cut_at, self.cut, self.records_seen = target_port, cut_at, False, 0
        super().__init__(self._relay)

    def _relay(self, client):
        upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=30)
        with upstream:
            threading.Thread(target=self._pump_up, args=(client, upstream), daemon=True).start()
            records = 0
            while True:
                header = self._exact(upstream, 5)
                body = None if header is None else self._exact(upstream, struct.unpack(">H", header[3:5])[0])
                if body is None:
                    self.records_seen = records
                    return
                if header[0] == 23:
                    records += 1
                if records == self.cut_at:
                    client.sendall(header + body[:len(body) // 2])
                    self.cut = True
                    client.shutdown(socket.SHUT_RDWR)
                    return
                client.sendall(header + body)

    @staticmethod
    def _pump_up(client, upstream):
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    return
                upstream.sendall(data)
        except OSError:
            pass

    @staticmethod
    def _exact(sock, n):
        data = b""
        while len(data) < n:
            part = sock.recv(n - len(data))
            if not part:
                return None
            data += part
        return data


class TlsRelay(OneShotServer):
    """TLS of Python's own in front of the plain RTMP port. It notes whether the client ended
    with a close_notify, and with close_after=N it sends its own close_notify once it has
    passed exactly N bytes from the server on."""

    def __init__(self, rtmp_port, certificate, close_after=None):
        self.rtmp_port, self.close_after = rtmp_port, close_after
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*certificate)
        self.client_close_notify = None  # True: close_notify came, False: the socket just closed
        self.closed_by_us = False
        super().__init__(self._relay)

    def _relay(self, conn):
        tls = self.context.wrap_socket(conn, server_side=True)
        upstream = socket.create_connection(("127.0.0.1", self.rtmp_port), timeout=30)
        with upstream:
            tls.setblocking(False)
            passed = 0
            while True:
                ready, _, _ = select.select([tls, upstream], [], [], 30)
                if not ready:
                    return
                if upstream in ready:
                    data = upstream.recv(65536)
                    if not data:
                        return
                    if self.close_after is not None:
                        # Never more than close_after: on a busy machine one read can hold the
                        # whole stream, which would then end before the close_notify.
                        data = data[:self.close_after - passed]
                    tls.setblocking(True)
                    tls.sendall(data)
                    tls.setblocking(False)
                    passed += len(data)
                    if self.close_after is not None and passed >= self.close_after:
                        self.closed_by_us = True
                        tls.setblocking(True)
                        tls.unwrap()
                        return
                while tls in ready:
                    try:
                        data = tls.recv(65536)
                    except ssl.SSLWantReadError:
                        break
                    except (ssl.SSLEOFError, ConnectionResetError):
                        self.client_close_notify = False
                        return
                    if not data:
                        self.client_close_notify = True
                        return
                    upstream.sendall(data)
                    if not tls.pending():
                        break


class TrustedDownloads(FlvChecks, unittest.TestCase):
    def test_recorded_stream_matches_the_plain_download(self):
        set_ca_setting(None)
        plain = out_path("plain.flv")
        run = download(SERVER.vod_url("av.flv"), plain)
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        # The CA in either file form; the chain front also sends the CA along.
        cases = [("pem", CA[0], "good"), ("der", CA[0][:-4] + ".der", "good"), ("pem_chain", CA[0], "chain")]
        for name, ca_file, front in cases:
            with self.subTest(case=name):
                set_ca_setting(dltest.winpath(ca_file))
                path = out_path("tls_%s.flv" % name)
                run = download(SERVER.tls_url(front, "vod", "av.flv"), path)
                self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                self.assertValidFlv(path, AV, run)
                self.assertSamePackets(path, plain, "the plain rtmp:// download")

    def test_close_notify_both_ways(self):
        set_ca_setting(dltest.winpath(CA[0]))
        cert = (os.path.join(PKI, "localhost.pem"), os.path.join(PKI, "localhost.key"))
        # Ours: a finished download ends its TLS session properly.
        relay = TlsRelay(SERVER.port, cert)
        run = download("rtmps://localhost:%d/vod/av.flv" % relay.port, out_path("notify_ours.flv"))
        relay.join()
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        self.assertTrue(relay.client_close_notify, "no close_notify from zarn.exe")
        # The server's, mid-stream: a closed connection (error2 0), not a broken one.
        relay = TlsRelay(SERVER.port, cert, close_after=20000)
        run = download("rtmps://localhost:%d/vod/av.flv" % relay.port, out_path("notify_server.flv"), timeout=25,
                       env={"ZARN_RECONNECT_ATTEMPTS": "0"})  # a close mid-stream would be retried
        relay.join()
        self.assertTrue(relay.closed_by_us, "the stream ended before the relay's close_notify")
        self.assertEqual(failure(self, run), (1007, 0), run.describe())

    def test_secur32_is_loaded_only_for_rtmps(self):
        # secur32 starts the system's security packages when it loads: plain rtmp needs none.
        set_ca_setting(dltest.winpath(CA[0]))
        wine = traced_wine("+loaddll")
        for name, url, loaded in [("plain", SERVER.vod_url("av.flv"), False),
                                  ("tls", SERVER.tls_url("good", "vod", "av.flv"), True)]:
            with self.subTest(case=name):
                run = download(url, out_path("loaddll_%s.flv" % name), wine=wine)
                self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                dlls = [line for line in run.stderr.splitlines() if "secur32.dll" in line.lower()
                        and "loaddll" in line]
                self.assertEqual(bool(dlls), loaded, "\n".join(dlls) or run.stderr[-2000:])

    def test_live_stream(self):
        set_ca_setting(dltest.winpath(CA[0]))
        live = SERVER.live_url("tlslive")
        pub = rtmpserver.LivePublisher(live, log_path=os.path.join(WORK, "publish.log")).start()
        self.addCleanup(pub.stop)
        self.assertTrue(rtmpserver.wait_for_live(live, timeout=20), "stream not live")
        path = out_path("tls_live.flv")
        # Eight seconds: beside other tests, the start and the TLS handshake can take a few.
        run = download(SERVER.tls_url("good", "live", "tlslive"), path, stop_after=8, timeout=30)
        self.assertSingleEnd(run, dltest.REQ_STOPPED)
        flv = self.assertValidFlv(path, AV, run)
        self.assertGreater(max(t.timestamp for t in flv.tags if t.type in (8, 9)), 1500, "under 1.5 s of media")


class Tunnel(FlvChecks, unittest.TestCase):
    """rtmpts://: the RTMPT gateway (rtmpt_gateway.py) inside Python's TLS, nginx behind it."""

    def setUp(self):
        set_ca_setting(dltest.winpath(CA[0]))
        self.certificate = (os.path.join(PKI, "localhost.pem"), os.path.join(PKI, "localhost.key"))

    def test_recorded_matches_the_plain_download(self):
        plain = out_path("tunnel-plain.flv")
        self.assertSingleEnd(download(SERVER.vod_url("av.flv"), plain), dltest.REQ_COMPLETED)
        with Gateway(SERVER.port, certificate=self.certificate) as gateway:
            path = out_path("tunnel.flv")
            run = download(gateway.url("vod/av.flv"), path)
            self.assertSingleEnd(run, dltest.REQ_COMPLETED)
            self.assertEqual(gateway.count("open"), 1)
        self.assertValidFlv(path, AV, run)
        self.assertSamePackets(path, plain, "the plain rtmp:// download")

    def test_rtmps_and_rtmpts_through_a_proxy(self):
        plain = out_path("proxied-plain.flv")
        self.assertSingleEnd(download(SERVER.vod_url("av.flv"), plain), dltest.REQ_COMPLETED)
        with Gateway(SERVER.port, certificate=self.certificate) as gateway:
            for name, url in (("rtmps", SERVER.tls_url("good", "vod", "av.flv")), ("rtmpts", gateway.url("vod/av.flv"))):
                with self.subTest(name), HttpProxy(login=("u", "p")) as proxy:
                    path = out_path("proxied-%s.flv" % name)
                    run = download(url + " " + proxy.option("u", "p"), path)
                    self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                    self.assertGreaterEqual(proxy.connects, 1)
                    self.assertValidFlv(path, AV, run)
                    self.assertSamePackets(path, plain, "the plain rtmp:// download")

    def test_live_cut_once_to_its_end(self):
        live = SERVER.live_url("tunnellive")
        pub = rtmpserver.LivePublisher(live, duration=8, log_path=os.path.join(WORK, "publish-tunnel.log")).start()
        self.addCleanup(pub.stop)
        self.assertTrue(rtmpserver.wait_for_live(live, timeout=20), "stream not live")
        with Gateway(SERVER.port, mode="forget_after", forget_after=40000, certificate=self.certificate) as gateway:
            path = out_path("tunnel-live.flv")
            host = dltest.start_host(WINE, DL_HOST, ZARN, gateway.url("live/tunnellive"), dltest.winpath(path),
                                     timeout=60, env={"ZARN_RECONNECT_MAX_DELAY": "1", "ZARN_STALL_TIMEOUT": "4"})
            self.assertEqual(pub.wait(timeout=40), 0, "publisher failed")
            run = host.finish()
            self.assertEqual(gateway.count("open"), 2, run.describe())
        self.assertSingleEnd(run, dltest.REQ_COMPLETED)
        flv = self.assertValidFlv(path, AV, run)
        self.assertGreater(max(t.timestamp for t in flv.media(9)), 3000, "media to the stream's end")


def media_ms(flv):
    stamps = [t.timestamp for t in flv.tags if t.type in (8, 9)]
    return max(stamps) - min(stamps) if stamps else 0


class FastLive(FlvChecks, unittest.TestCase):
    """A 20 Mbit/s live stream taken over rtmp:// and rtmps:// at the same time, for the same
    seconds: what each file holds is compared, not the machine's speed."""

    def test_rtmps_keeps_up_with_plain_at_20_mbit(self):
        set_ca_setting(dltest.winpath(CA[0]))
        sample = rtmpserver.make_recording(os.path.join(MEDIA, "fast.flv"), duration=4, size="1280x720",
                                           video_bitrate="20M", preset="ultrafast",
                                           video_filter="noise=alls=100:allf=t")
        live = SERVER.live_url("fastlive")
        publisher = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", sample,
                                      "-c", "copy", "-f", "flv", live], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(publisher.wait, 10)
        self.addCleanup(publisher.terminate)
        self.assertTrue(rtmpserver.wait_for_live(live, timeout=20), "stream not live")
        paths = {"plain": out_path("fast_plain.flv"), "tls": out_path("fast_tls.flv")}
        urls = {"plain": live, "tls": SERVER.tls_url("good", "live", "fastlive")}
        # Twelve seconds each: a TLS start that takes a few seconds more beside other tests
        # still leaves most of the time for the stream.
        runs = {name: dltest.start_host(WINE, DL_HOST, ZARN, urls[name], dltest.winpath(paths[name]), timeout=40,
                                        stop_after=12, iid=index + 1)
                for index, name in enumerate(("plain", "tls"))}
        held = {}
        for name, started in runs.items():
            run = started.finish()
            self.assertSingleEnd(run, dltest.REQ_STOPPED)
            held[name] = media_ms(self.assertValidFlv(paths[name], AV, run))
        self.assertGreater(held["plain"], 6000, "the plain download itself fell behind: %r" % held)
        # Reading one TLS record per pause kept rtmps at a fifth of plain here.
        self.assertGreater(held["tls"], 0.6 * held["plain"], "media held, ms: %r" % held)


class HostileTls(FlvChecks, unittest.TestCase):
    """OpenSSL servers that do what nginx never does."""

    def setUp(self):
        set_ca_setting(dltest.winpath(CA[0]))
        self.cert = (os.path.join(PKI, "localhost.pem"), os.path.join(PKI, "localhost.key"))

    def front(self, mode=None, after=0, certificate=None):
        front = OpenSslFront(certificate or self.cert, mode, after)
        self.addCleanup(front.stop)
        return front

    def test_renegotiation_mid_stream(self):
        """The server's HelloRequest is answered by InitializeSecurityContext over the bytes that
        followed it, before anything more is read. Windows then sends its ClientHello and the
        download goes on. Wine 8's SChannel reports the request (SEC_I_RENEGOTIATE) but its
        InitializeSecurityContext wants a whole record of the server's before it sends anything,
        and the server waits for the ClientHello: the renegotiation times out (1017/1). Secur32's
        trace shows which side of that the client got to."""
        plain = out_path("reneg_plain.flv")
        self.assertSingleEnd(download(SERVER.vod_url("av.flv"), plain), dltest.REQ_COMPLETED)
        front = self.front("renegotiate-after", 20000)
        path = out_path("reneg.flv")
        run = download(front.url(), path, env={"ZARN_RECONNECT_ATTEMPTS": "0"}, wine=traced_wine("trace+secur32"))
        front.stop()
        if "renegotiated" in front.lines:
            self.assertSingleEnd(run, dltest.REQ_COMPLETED)
            self.assertSamePackets(path, plain, "the plain rtmp:// download")
            return
        trace = run.stderr.splitlines()
        asked = [i for i, line in enumerate(trace) if "Rehandshake requested" in line]
        self.assertTrue(asked, "no HelloRequest reached DecryptMessage\n" + run.describe())
        # The close_notify at the end goes through ApplyControlToken and then the same call.
        calls = [line for line in trace[asked[0]:] if ":schan_InitializeSecurityContextW " in line
                 or ":schan_ApplyControlToken " in line]
        self.assertTrue(calls and "InitializeSecurityContextW" in calls[0],
                        "InitializeSecurityContext was not called before the close: %r" % calls[:2])
        self.assertEqual(failure(self, run), (1017, 1), run.describe())

    def test_empty_records_keep_neither_the_deadlines_nor_stop_away(self):
        # The front floods for 20 s; every bound asked for here is far shorter, so the download
        # must end while the flood still runs (it used to end only after it).
        cases = [
            # name, bytes passed before the flood, environment, stop after s, expected end
            # S0+S1+S2 (3073 bytes) pass, the answer to connect never comes: the step's deadline
            ("step_deadline", 3073, {"ZARN_STEP_TIMEOUT": "2"}, None, (1012, 1)),
            # mid-stream: no media for the stall time
            ("stall", 20000, {"ZARN_STALL_TIMEOUT": "2"}, None, (1008, 2)),
            ("stop", 20000, {}, 4, "stopped"),
        ]
        for name, after, env, stop_after, expected in cases:
            with self.subTest(case=name):
                front = self.front("empty-records-after", after)
                env = dict(env, ZARN_RECONNECT_ATTEMPTS="0")
                run = download(front.url(), out_path("empty_%s.flv" % name), env=env, stop_after=stop_after,
                               timeout=40)
                if expected == "stopped":
                    self.assertSingleEnd(run, dltest.REQ_STOPPED)
                else:
                    self.assertEqual(failure(self, run), expected, run.describe())
                front.wait_for_line("client left during the flood")
                front.stop()
                self.assertIn("client left during the flood", front.lines, run.describe())

    def test_garbage_after_the_handshake(self):
        front = self.front("garbage-after", 0)
        run = download(front.url(), out_path("garbage.flv"), env={"ZARN_RECONNECT_ATTEMPTS": "0"}, timeout=25)
        error1, error2 = failure(self, run)
        self.assertEqual(error1, 1026, run.describe())
        self.assertEqual(error2 & 0xFFFF0000, 0x80090000, "error2 0x%08X is no SSPI status" % error2)

    def test_certificate_chains_of_some_hundred_kb(self):
        """Records are handed to SChannel as they come, so a chain larger than the receive buffer
        goes through; one that SChannel refuses (Wine's GnuTLS: SEC_E_INTERNAL_ERROR) after more
        than the buffer's 128 KiB is the documented limit, 1015/4."""
        with open(self.cert[0], encoding="utf-8") as f:
            leaf = f.read()
        with open(CA[0], encoding="utf-8") as f:
            ca = f.read()
        # name, copies of the CA sent along (about 1.15 KB each), expected end
        cases = [("184_kb", 160, None), ("690_kb", 600, (1015, 4))]
        for name, copies, expected in cases:
            with self.subTest(case=name):
                chain = os.path.join(PKI, "localhost-%s.pem" % name)
                with open(chain, "w", encoding="utf-8") as out:
                    out.write(leaf + ca * copies)
                front = self.front(certificate=(chain, self.cert[1]))
                run = download(front.url(), out_path("chain_%s.flv" % name), timeout=25)
                if expected is None:
                    self.assertSingleEnd(run, dltest.REQ_COMPLETED)
                else:
                    self.assertEqual(failure(self, run), expected, run.describe())


class Failures(unittest.TestCase):
    def test_certificates_that_are_not_accepted(self):
        garbage = os.path.join(PKI, "garbage.pem")
        with open(garbage, "w", encoding="utf-8") as f:
            f.write("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n")
        cases = [
            # name, TlsCaFile, front, expected error2 (None: any non-zero)
            ("unknown_ca", None, "good", CERT_E_CHAINING),
            ("unknown_ca_sent_along", None, "chain", CERT_E_UNTRUSTEDROOT),
            ("other_host_name", CA[0], "other_name", CERT_E_CN_NO_MATCH),
            ("expired", CA[0], "expired", CERT_E_EXPIRED),
            # The setting adds that one CA, not every self-made root.
            ("another_ca", CA[0], "stranger", CERT_E_CHAINING),
            ("ca_file_missing", os.path.join(PKI, "missing.pem"), "good", 2),  # ERROR_FILE_NOT_FOUND
            ("ca_file_not_a_certificate", garbage, "good", None),
        ]
        for name, ca_file, front, error2 in cases:
            with self.subTest(case=name):
                set_ca_setting(None if ca_file is None else dltest.winpath(ca_file))
                path = out_path("cert_%s.flv" % name)
                run = download(SERVER.tls_url(front, "vod", "av.flv"), path, timeout=25)
                got1, got2 = failure(self, run)
                self.assertEqual(got1, 1018, run.describe())
                if error2 is None:
                    self.assertNotEqual(got2, 0)
                else:
                    self.assertEqual(got2, error2, "error2 0x%08X" % got2)
                self.assertFalse(os.path.exists(path), "output left behind")

    def test_handshake_failures(self):
        def close_after_client_hello(conn):
            conn.recv(65536)

        def answer_in_plain_text(conn):
            conn.recv(65536)
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n" * 4)

        set_ca_setting(dltest.winpath(CA[0]))
        cases = [("closed_mid_handshake", close_after_client_hello, lambda code: code == 3),
                 ("not_tls", answer_in_plain_text, lambda code: code not in (0, 1))]
        for name, handler, error2_ok in cases:
            with self.subTest(case=name):
                server = OneShotServer(handler)
                run = download("rtmps://localhost:%d/vod/av.flv" % server.port, out_path(name + ".flv"),
                               timeout=25)
                server.join()
                got1, got2 = failure(self, run)
                self.assertEqual(got1, 1017, run.describe())
                self.assertTrue(error2_ok(got2), "error2 %d (0x%08X)" % (got2, got2))

    def test_connection_cut_inside_a_record_is_a_broken_connection(self):
        set_ca_setting(dltest.winpath(CA[0]))
        cutter = RecordCutter(SERVER.tls_ports["good"], cut_at=5)
        # One attempt: a broken connection would be retried, and the cutter serves only once.
        run = download("rtmps://localhost:%d/vod/av.flv" % cutter.port, out_path("cut.flv"), timeout=25,
                       env={"ZARN_RECONNECT_ATTEMPTS": "0"})
        cutter.join()
        self.assertTrue(cutter.cut, "the stream ended after %d records" % cutter.records_seen)
        self.assertEqual(failure(self, run), (1007, 10054), run.describe())  # WSAECONNRESET


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    WINE, DL_HOST, ZARN, WORK = sys.argv[1:5]
    WORK = os.path.abspath(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
