"""A scripted RTMP server for one client at a time: it sends what nginx and ffmpeg never send
(aggregate messages, 2- and 3-byte chunk stream ids, extended timestamps on continuation chunks,
chunk sizes up to 2^31-1, Abort, PingRequest, AMF3-prefixed commands, metadata without duration)
and remembers exactly what it sent, so a test can compare the downloaded FLV tag by tag.

Exchange (RTMP 1.0; the server side, plain handshake):

    client                                  server
      C0 C1  ------------------------------>
             <------------------------------  S0 S1 (version 0: plain) S2 (= C1)
      C2     ------------------------------>
      connect(txn, {app, tcUrl, ...}) ----->
             <------------------------------  Window Ack Size, Set Peer Bandwidth,
                                              _result(txn, {fmsVer}, {NetConnection.Connect.Success})
      createStream(txn) ------------------->
             <------------------------------  _result(txn, null, 1)
      play(0, null, name, start) ---------->
             <------------------------------  StreamBegin 1, onStatus NetStream.Play.Start,
                                              |RtmpSampleAccess, the script's media,
                                              onPlayStatus NetStream.Play.Complete, StreamEOF 1
      (closes the connection)

Usage:
    srv = ScriptedRtmpServer(script, amf3_commands=False).start()
    url = srv.url("app/stream")
    ... run the client ...
    srv.join()
    srv.expected_tags     [(flv tag type, timestamp as sent, payload)] the client should write
    srv.metadata          the onMetaData properties sent (None: none sent)
    srv.connect_command   the client's connect command object (dict)
    srv.connect_arguments the values after it (the extra connect arguments)
    srv.play_command      [the AMF values of the play command]
    srv.play_commands     the same, of every connection in order (with connections=N)
    srv.ping_responses    PingResponse values received
    srv.buffer_lengths    SetBufferLength values received
    srv.acks              Acknowledgement sequence numbers received (acks_unwrapped: past 2^32)
    srv.bytes_sent        bytes the server sent, handshake included
    srv.errors            protocol problems seen on the client's side of the connection
    srv.commands          every command received, as (name, message stream id), in order
    srv.played            the play request was accepted and the stream began
Options (ScriptedRtmpServer arguments): connect_reply, play_reply, end, silent, auth, connections,
subscribe, swf_verify, digest, stream_id, early; see the class. With connections=N the server serves up to N
connections one after the other (a client that reconnects); the script sees the play command of
its own connection in ctx.server.play_command, and srv.close() ends the wait for a connection that
is not coming.

A play on a stream that createStream did not give is answered with onStatus
NetStream.Play.StreamNotFound on that stream, and the server waits for another play. Servers
that do not take commands ahead of their answers (the client then falls back to one command
per answer):

    stream_id=N      createStream gives stream N (1 by default); the media goes on it
    early="refuse"   the first createStream is answered with _error (a server that finishes
                     the connect before it takes another command)
    early="hold"     createStream is answered only after the next command has come: a client
                     that waits for the answer before play never gets one

Servers that want more than a URL (each check the way real ones do it):

    subscribe=NAME   a live edge: play finds the stream only after FCSubscribe(NAME)
                     (answered with onFCSubscribe); srv.subscribe_commands holds the names asked
    swf_verify=(HASH, SIZE)
                     after the connect answer, user control 26 (SWF verification); the client
                     must answer with 27 and 01 01 SIZE SIZE HMAC-SHA256(key: S1's last 32
                     bytes, the 32-byte HASH) before play, else the server closes the connection
                     after play; srv.swf_answers holds the 42-byte answers received
    digest=True      S1 carries a server digest and S2 answers the client's (the handshake of
                     Flash Media Server, which ffmpeg wants before it computes an SWF answer)

With auth=Auth(scheme, user, password) the server asks for a login first, one connection per
step, as Flash-era servers do (the client reconnects after every rejection):

    connect(app)                                   <- _error "[ code=403 need auth; authmod=S ]"
    connect(app?authmod=S&user=U)                  <- _error "... ?reason=needauth&user=U&..."
                                                      adobe: &salt=..&challenge=..&opaque=..
                                                      llnw:  &nonce=..
    connect(app?authmod=S&user=U&...&response=R)   <- _result (then the session goes on as
                                                      usual), or _error "?reason=authfailed"

    adobe: R = base64(md5(base64(md5(U salt P)) opaque challenge_of_client))
    llnw:  R = md5hex(md5hex(U:live:P):nonce:nc:cnonce:auth:md5hex(publish:/app[/_definst_]))
    srv.connect_commands  every connect command object, in order (connect_command: the last)

A script is a function script(ctx) that calls the ctx methods below; ctx.chunk_size() etc.
"""

import base64
import hashlib
import hmac
import socket
import struct
import threading
import time
import urllib.parse

from dltest import decode_amf0

HANDSHAKE_SIZE = 1536
STREAM_ID = 1
CSID_CONTROL = 2
CSID_COMMAND = 3
CSID_AUDIO = 4
CSID_VIDEO = 6
CSID_DATA = 5

T_SET_CHUNK_SIZE, T_ABORT, T_ACK, T_USER_CONTROL, T_WINDOW_ACK, T_PEER_BW = 1, 2, 3, 4, 5, 6
T_AUDIO, T_VIDEO, T_DATA_AMF3, T_COMMAND_AMF3, T_DATA, T_SHARED_OBJECT, T_COMMAND, T_AGGREGATE = (
    8, 9, 15, 17, 18, 19, 20, 22)
UC_STREAM_BEGIN, UC_STREAM_EOF, UC_STREAM_DRY, UC_SET_BUFFER_LENGTH, UC_STREAM_IS_RECORDED = 0, 1, 2, 3, 4
UC_PING_REQUEST, UC_PING_RESPONSE = 6, 7
UC_SWF_VERIFY_REQUEST, UC_SWF_VERIFY_RESPONSE = 26, 27

# The public keys of the Flash handshake: a text, then 32 bytes both share. Clients sign C1
# with the player text, servers S1 with the server text, and S2 with a key made from the
# client's digest and the whole server key.
COMMON_KEY_TAIL = bytes([0xF0, 0xEE, 0xC2, 0x4A, 0x80, 0x68, 0xBE, 0xE8, 0x2E, 0x00, 0xD0, 0xD1, 0x02, 0x9E, 0x7E,
                         0x57, 0x6E, 0xEC, 0x5D, 0x2D, 0x29, 0x80, 0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB,
                         0x31, 0xAE])
PLAYER_KEY_TEXT = b"Genuine Adobe Flash Player 001"
SERVER_KEY_TEXT = b"Genuine Adobe Flash Media Server 001"


# ---------------------------------------------------------------------------------------------
# AMF0 writing


def amf0(*values):
    return b"".join(_amf0_value(v) for v in values)


def _amf0_string_body(s):
    data = s.encode("utf-8")
    return struct.pack(">H", len(data)) + data


class EcmaArray(dict):
    pass


class LongString(str):
    pass


class Undefined:
    pass


class Date(float):
    """Milliseconds since 1970, written with a time-zone field of 0."""


def _amf0_value(v):
    if v is None:
        return b"\x05"
    if isinstance(v, Undefined):
        return b"\x06"
    if isinstance(v, Date):
        return b"\x0b" + struct.pack(">dh", float(v), 0)
    if isinstance(v, LongString):
        data = v.encode("utf-8")
        return b"\x0c" + struct.pack(">I", len(data)) + data
    if isinstance(v, list):
        return b"\x0a" + struct.pack(">I", len(v)) + b"".join(_amf0_value(x) for x in v)
    if isinstance(v, bool):
        return b"\x01" + (b"\x01" if v else b"\x00")
    if isinstance(v, (int, float)):
        return b"\x00" + struct.pack(">d", float(v))
    if isinstance(v, str):
        return b"\x02" + _amf0_string_body(v)
    if isinstance(v, EcmaArray):
        return b"\x08" + struct.pack(">I", len(v)) + _amf0_props(v)
    if isinstance(v, dict):
        return b"\x03" + _amf0_props(v)
    raise TypeError(type(v))


def _amf0_props(d):
    return b"".join(_amf0_string_body(k) + _amf0_value(val) for k, val in d.items()) + b"\x00\x00\x09"


# ---------------------------------------------------------------------------------------------
# Media payloads: recognisable bytes, so every tag of the output can be matched to what was sent.


def video_payload(index, size=300, keyframe=False, sequence_header=False):
    head = bytes([0x17 if keyframe or sequence_header else 0x27, 0x00 if sequence_header else 0x01, 0, 0, 0])
    return head + _filler(index, size - len(head))


def audio_payload(index, size=60, sequence_header=False):
    head = bytes([0xAF, 0x00 if sequence_header else 0x01])
    return head + _filler(index + 100000, size - len(head))


def _filler(seed, size):
    block = struct.pack(">I", seed & 0xFFFFFFFF)
    return (block * (size // 4 + 1))[:max(size, 0)]


# ---------------------------------------------------------------------------------------------
# Chunk stream writing (server to client)


class ChunkWriter:
    def __init__(self, sock):
        self.sock = sock
        self.chunk_size = 128
        self.last_ext = {}    # csid -> extended timestamp field of the last header (or None)
        self.lock = threading.Lock()
        self.bytes_sent = 0

    @staticmethod
    def basic_header(fmt, csid, form=None):
        if form is None:
            form = 1 if csid < 64 else 2 if csid < 320 else 3
        if form == 1:
            return bytes([(fmt << 6) | csid])
        if form == 2:
            return bytes([(fmt << 6) | 0, csid - 64])
        return bytes([(fmt << 6) | 1]) + struct.pack("<H", csid - 64)

    def encode(self, csid, mtype, msid, payload, fmt=0, timestamp=0, form=None,
               ext_on_continuation=True, first_chunk_only=False):
        """The chunks of one message. timestamp is absolute for fmt 0, the delta for fmt 1/2;
        fmt 3 repeats the previous header (and its extended field, if it had one)."""
        timestamp &= 0xFFFFFFFF  # RTMP time is 32 bits and wraps
        if fmt == 3:
            ext = self.last_ext.get(csid)
        else:
            ext = timestamp if timestamp >= 0xFFFFFF else None
            self.last_ext[csid] = ext
        field = 0xFFFFFF if ext is not None else timestamp
        header = self.basic_header(fmt, csid, form)
        if fmt <= 2:
            header += field.to_bytes(3, "big")
        if fmt <= 1:
            header += len(payload).to_bytes(3, "big") + bytes([mtype])
        if fmt == 0:
            header += struct.pack("<I", msid)
        ext_bytes = b"" if ext is None else struct.pack(">I", ext)
        out = [header + ext_bytes + payload[:self.chunk_size]]
        pos = self.chunk_size
        while pos < len(payload) and not first_chunk_only:
            out.append(self.basic_header(3, csid, form) + (ext_bytes if ext_on_continuation else b"") +
                       payload[pos:pos + self.chunk_size])
            pos += self.chunk_size
        return b"".join(out)

    def send(self, *args, **kwargs):
        data = self.encode(*args, **kwargs)
        with self.lock:
            self.sock.sendall(data)
            self.bytes_sent += len(data)

    def control(self, mtype, payload):
        self.send(CSID_CONTROL, mtype, 0, payload)

    def user_control(self, event, *values):
        self.control(T_USER_CONTROL, struct.pack(">H", event) + b"".join(struct.pack(">I", v) for v in values))


# ---------------------------------------------------------------------------------------------
# Chunk stream reading (client to server)


class ProtocolError(Exception):
    pass


class ChunkReader:
    def __init__(self, sock):
        self.sock = sock
        self.chunk_size = 128
        self.streams = {}
        self.buffer = b""

    def read_exact(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_message(self):
        """(type, stream id, timestamp, payload) of the next complete message."""
        while True:
            b0 = self.read_exact(1)[0]
            fmt, csid = b0 >> 6, b0 & 0x3F
            if csid == 0:
                csid = self.read_exact(1)[0] + 64
            elif csid == 1:
                lo, hi = self.read_exact(2)
                csid = lo + hi * 256 + 64
            st = self.streams.setdefault(csid, {"ts": 0, "delta": 0, "length": 0, "type": 0,
                                                "msid": 0, "buf": b"", "ext": False})
            if fmt == 0 or fmt == 1 or fmt == 2:
                field = int.from_bytes(self.read_exact(3), "big")
                if fmt <= 1:
                    st["length"] = int.from_bytes(self.read_exact(3), "big")
                    st["type"] = self.read_exact(1)[0]
                if fmt == 0:
                    st["msid"] = struct.unpack("<I", self.read_exact(4))[0]
                st["ext"] = field == 0xFFFFFF
                if st["ext"]:
                    field = struct.unpack(">I", self.read_exact(4))[0]
                starting = not st["buf"]
                if fmt == 0:
                    st["ts"] = field
                    st["delta"] = 0
                else:
                    st["delta"] = field
                    st["ts"] += field
                if not starting:
                    raise ProtocolError("new header on csid %d inside a message" % csid)
            else:
                if st["ext"]:
                    self.read_exact(4)
                if not st["buf"] and st.get("done"):
                    st["ts"] += st["delta"]
            need = st["length"] - len(st["buf"])
            st["buf"] += self.read_exact(min(need, self.chunk_size))
            if len(st["buf"]) >= st["length"]:
                payload, st["buf"] = st["buf"], b""
                st["done"] = True
                if st["type"] == T_SET_CHUNK_SIZE:
                    size = struct.unpack(">I", payload[:4])[0] & 0x7FFFFFFF
                    if size < 1:
                        raise ProtocolError("client chunk size %d" % size)
                    self.chunk_size = size
                return st["type"], st["msid"], st["ts"], payload


# ---------------------------------------------------------------------------------------------
# The server


class ScriptContext:
    """What a script may do; records the FLV tags the client is expected to write."""

    def __init__(self, server, writer):
        self.server = server
        self.writer = writer

    def chunk_size(self, size):
        self.writer.control(T_SET_CHUNK_SIZE, struct.pack(">I", size))
        self.writer.chunk_size = size

    def media(self, mtype, timestamp, payload, csid=None, fmt=0, delta=None, form=None,
              ext_on_continuation=True, expect=True):
        """One audio or video message; for fmt 1-3 `delta` is the header's delta and
        `timestamp` the absolute time the client should derive."""
        csid = csid if csid is not None else (CSID_AUDIO if mtype == T_AUDIO else CSID_VIDEO)
        self.writer.send(csid, mtype, self.server.stream_id, payload, fmt=fmt,
                         timestamp=timestamp if fmt == 0 else (delta or 0), form=form,
                         ext_on_continuation=ext_on_continuation)
        if expect:
            self.server.expected_tags.append((mtype, timestamp, payload))

    def aggregate(self, timestamp, subs, csid=CSID_VIDEO):
        """A type 22 message of (type, timestamp, payload) sub-messages; the client shifts them
        so the first one lands on the aggregate's own timestamp."""
        body = b""
        for mtype, ts, payload in subs:
            header = bytes([mtype]) + len(payload).to_bytes(3, "big") + (ts & 0xFFFFFF).to_bytes(3, "big")
            header += bytes([(ts >> 24) & 0xFF]) + (0).to_bytes(3, "big")
            body += header + payload + struct.pack(">I", 11 + len(payload))
        self.writer.send(csid, T_AGGREGATE, self.server.stream_id, body, timestamp=timestamp)
        base = subs[0][1]
        for mtype, ts, payload in subs:
            self.server.expected_tags.append((mtype, timestamp + ts - base, payload))

    def aborted(self, mtype, timestamp, payload, csid):
        """Sends the first chunk of a message, then Abort for its chunk stream."""
        self.writer.send(csid, mtype, self.server.stream_id, payload, timestamp=timestamp, first_chunk_only=True)
        self.writer.control(T_ABORT, struct.pack(">I", csid))

    def ping(self, value):
        self.writer.user_control(UC_PING_REQUEST, value)
        self.server.pings_sent.append(value)

    def wait_ping_response(self, value, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self.server.cond:
            while value not in self.server.ping_responses and time.monotonic() < deadline:
                self.server.cond.wait(deadline - time.monotonic())

    def metadata(self, props, timestamp=0, amf3=False):
        body = amf0("onMetaData", EcmaArray(props))
        if amf3:
            self.writer.send(CSID_DATA, T_DATA_AMF3, self.server.stream_id, b"\x00" + body, timestamp=timestamp)
        else:
            self.writer.send(CSID_DATA, T_DATA, self.server.stream_id, body, timestamp=timestamp)
        self.server.metadata = decode_amf0(body)[1]  # as our reader sees it, for comparison

    def data(self, *values, timestamp=0):
        self.writer.send(CSID_DATA, T_DATA, self.server.stream_id, amf0(*values), timestamp=timestamp)

    def user_control(self, event, *values):
        self.writer.user_control(event, *values)

    def raw(self, data):
        """Bytes as they are, past the chunk writer: for headers no well-behaved server writes.
        A client that has hung up ends the script quietly (hostile scripts expect that)."""
        try:
            with self.writer.lock:
                self.writer.sock.sendall(data)
                self.writer.bytes_sent += len(data)
        except OSError:
            self.server.client_gone = True

    def filler(self, size):
        """A message the client must read and drop: a shared-object message (type 19) of
        size bytes on the data chunk stream."""
        self.writer.send(CSID_DATA, T_SHARED_OBJECT, self.server.stream_id, bytes(size))

    def window_ack_size(self, size):
        self.writer.control(T_WINDOW_ACK, struct.pack(">I", size))
        self.server.window_set_at = self.writer.bytes_sent

    def unacknowledged(self):
        """Bytes sent (handshake included) beyond the client's last acknowledged count."""
        with self.server.cond:
            last = self.server.acks_unwrapped[-1] if self.server.acks else 0
        return 1 + 2 * HANDSHAKE_SIZE + self.writer.bytes_sent - last

    def wait_for_acknowledgement(self, below, timeout=5.0):
        """Waits until fewer than `below` bytes are unacknowledged; False on timeout."""
        deadline = time.monotonic() + timeout
        with self.server.cond:
            while time.monotonic() < deadline:
                last = self.server.acks_unwrapped[-1] if self.server.acks else 0
                if 1 + 2 * HANDSHAKE_SIZE + self.writer.bytes_sent - last < below:
                    return True
                self.server.cond.wait(deadline - time.monotonic())
        return False


class Auth:
    """The server side of the adobe and llnw login schemes (any other scheme name is only
    asked for, never accepted)."""

    SALT, CHALLENGE, OPAQUE, NONCE = "Sa1tX", "srvCh4l", "0paqu3", "n0nce9"

    def __init__(self, scheme, user, password, opaque=True):
        self.scheme, self.user, self.password, self.opaque = scheme, user, password, opaque
        self.verdicts = []  # "need auth", "challenge", "accepted", "authfailed", "nosuchuser"

    @staticmethod
    def split(app):
        """("app", {key: value}) of an app with a query; values as sent ('+' stays '+')."""
        base, _, query = app.partition("?")
        params = {}
        for part in query.split("&") if query else []:
            key, _, value = part.partition("=")
            params[key] = value
        return base, params

    def reject_text(self, app):
        """None to accept this connect's app, else the _error description to reject it with."""
        base, params = self.split(app)
        prefix = "[ AccessManager.Reject ] : [ authmod=%s ] : " % self.scheme
        if params.get("authmod") != self.scheme or "user" not in params:
            return self._verdict("need auth", "[ code=403 need auth; authmod=%s ]" % self.scheme)
        if urllib.parse.unquote(params["user"]) != self.user:
            return self._verdict("nosuchuser", prefix + "?reason=nosuchuser")
        if "response" not in params:
            extra = ("&salt=%s&challenge=%s" % (self.SALT, self.CHALLENGE) +
                     ("&opaque=%s" % self.OPAQUE if self.opaque else "")
                     if self.scheme == "adobe" else "&nonce=%s" % self.NONCE)
            return self._verdict("challenge", prefix + "?reason=needauth&user=%s%s" % (params["user"], extra))
        if params["response"] == self.expected_response(base, params):
            return self._verdict("accepted", None)
        return self._verdict("authfailed", prefix + "?reason=authfailed")

    def expected_response(self, base, params):
        md5 = lambda text: hashlib.md5(text.encode()).digest()  # noqa: E731
        hexmd5 = lambda text: hashlib.md5(text.encode()).hexdigest()  # noqa: E731
        if self.scheme == "adobe":
            secret = base64.b64encode(md5(self.user + self.SALT + self.password)).decode()
            mixed = (self.OPAQUE if self.opaque else self.CHALLENGE) + params.get("challenge", "")
            return base64.b64encode(md5(secret + mixed)).decode()
        if self.scheme == "llnw":
            path = "/" + base + ("" if "/" in base else "/_definst_")
            ha1 = hexmd5("%s:live:%s" % (self.user, self.password))
            ha2 = hexmd5("publish:" + path)
            return hexmd5(":".join([ha1, self.NONCE, params.get("nc", ""), params.get("cnonce", ""), "auth", ha2]))
        return None

    def _verdict(self, verdict, text):
        self.verdicts.append(verdict)
        return text


def digest_offset(block, scheme):
    at, base = ((8, 12), (772, 776))[scheme]
    return sum(block[at:at + 4]) % 728 + base


def block_digest(block, offset, key):
    return hmac.new(key, block[:offset] + block[offset + 32:], hashlib.sha256).digest()


def client_digest(c1):
    """The Flash-Player-style digest C1 carries (either scheme), or None."""
    for scheme in (0, 1):
        offset = digest_offset(c1, scheme)
        if hmac.compare_digest(block_digest(c1, offset, PLAYER_KEY_TEXT), c1[offset:offset + 32]):
            return c1[offset:offset + 32]
    return None


def swf_answer(s1, swf_hash, swf_size):
    """The 42 bytes a client answers SWF verification with, for this S1."""
    return b"\x01\x01" + struct.pack(">II", swf_size, swf_size) + hmac.new(s1[-32:], swf_hash, hashlib.sha256).digest()


class ScriptedRtmpServer:
    """connect_reply "accept" or "reject" (an _error), play_reply "start" or "notfound",
    end "complete" (onPlayStatus Play.Complete), "play_stop" (StreamEOF, onStatus Play.Stop),
    "close_command" (the server's "close" command), "close" (drop the connection) or "hold" (go
    quiet and wait for the client); silent: accept the TCP connection and never answer.
    port: listen there instead of on a free port (OSError when it is taken). auth: an Auth, the
    login the connect needs (a connection per step, at most max_connections).
    connections: how many plays to serve one after the other (a client that reconnects); the
    script sees which one in ctx.connection (0 first) and the play's start in ctx.play_start,
    and end may be a list, one per connection."""

    def __init__(self, script=None, amf3_commands=False, connect_reply="accept", play_reply="start",
                 end="complete", silent=False, accept_timeout=30.0, port=0, auth=None, max_connections=5,
                 connections=1, subscribe=None, swf_verify=None, digest=False, stream_id=STREAM_ID,
                 early=None):
        self.script = script
        self.amf3_commands = amf3_commands
        self.connect_reply = connect_reply
        self.play_reply = play_reply
        self.end = end
        self.silent = silent
        self.auth = auth
        self.max_connections = max_connections if auth is not None else 1
        self.connections = connections
        self.connection_index = 0
        self.play_commands = []   # every play command, in order
        self.subscribe = subscribe
        self.swf_verify = swf_verify
        self.digest = digest
        self.stream_id = stream_id
        self.early = early
        self.commands = []        # (name, message stream id) of every command, in order
        self.subscribe_commands = []
        self.swf_answers = []
        self.s1 = None
        self._closing = False
        self.played = False  # the stream started (the play request was accepted)
        self.connect_commands = []
        self._login_refused = False
        self.accept_timeout = accept_timeout
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.listener.bind(("127.0.0.1", port))
        except OSError:
            self.listener.close()
            raise
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.expected_tags = []
        self.metadata = None
        self.connect_command = None
        self.connect_arguments = []  # the AMF values after the connect object
        self.play_command = None
        self.client_c1 = None
        self.client_messages = []
        self.pings_sent = []
        self.ping_responses = []
        self.buffer_lengths = []  # SetBufferLength values, in order
        self.acks = []            # Acknowledgement sequence numbers, in order
        self.acks_unwrapped = []  # the same, counted on past 2^32
        self.window_set_at = None
        self.bytes_sent = 0       # over the whole connection, handshake included
        self.errors = []
        self.client_closed = False
        self.client_gone = False  # a raw write found the connection closed
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def url(self, path):
        return "rtmp://127.0.0.1:%d/%s" % (self.port, path)

    def start(self):
        self.thread.start()
        return self

    def join(self, timeout=60):
        self.thread.join(timeout)
        self.listener.close()

    # -- connection
    def close(self):
        """Stops waiting for another connection (with connections=N)."""
        self._closing = True
        self.listener.close()

    def _serve(self):
        served = 0
        for index in range(max(self.max_connections, self.connections)):
            self._login_refused = False
            self.connection_index = index
            self.play_command = None
            self.client_closed = False
            self._serve_one()
            if self._closing:
                return
            if not self._login_refused:
                served += 1
                if served >= self.connections:
                    return

    def _serve_one(self):
        self.listener.settimeout(self.accept_timeout)
        try:
            conn, _ = self.listener.accept()
        except OSError as e:
            if not self._closing:
                self.errors.append("no client connected: %s" % e)
            return
        conn.settimeout(30)
        writer = None
        try:
            with conn:
                if self.silent:
                    self._wait_close(conn)
                    return
                writer = ChunkWriter(conn)
                self._session(conn, writer)
        except EOFError:
            self.client_closed = True
        except (OSError, ProtocolError, ValueError) as e:
            self.errors.append("%s: %s" % (type(e).__name__, e))
        finally:
            if writer is not None:
                self.bytes_sent += writer.bytes_sent

    @staticmethod
    def _wait_close(conn):
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass

    def _command(self, writer, *values, csid=CSID_COMMAND, msid=0):
        body = amf0(*values)
        if self.amf3_commands:
            writer.send(csid, T_COMMAND_AMF3, msid, b"\x00" + body)
        else:
            writer.send(csid, T_COMMAND, msid, body)

    def _session(self, conn, writer):
        c0c1 = self._recv_exact(conn, 1 + HANDSHAKE_SIZE)
        if c0c1[0] != 3:
            raise ProtocolError("C0 version %d" % c0c1[0])
        self.client_c1 = c0c1[1:]
        s1, s2 = self._handshake_reply(self.client_c1)
        self.s1 = s1
        conn.sendall(b"\x03" + s1 + s2)
        self.bytes_sent += 1 + 2 * HANDSHAKE_SIZE
        c2 = self._recv_exact(conn, HANDSHAKE_SIZE)
        if c2 != s1 and not self.digest:
            self.errors.append("C2 does not echo S1")

        reader = ChunkReader(conn)
        created = set()       # the streams createStream gave on this connection
        held = None           # an answer sent after the next command (early="hold")
        refusals = 1 if self.early == "refuse" else 0
        while self.play_command is None:
            mtype, msid, _, payload = reader.read_message()
            self._note(mtype, payload)
            values = self._command_values(mtype, payload)
            if values is None:
                continue
            name = values[0]
            txn = values[1] if len(values) > 1 else 0
            self.commands.append((name, msid))
            if name == "connect":
                self.connect_command = values[2] if len(values) > 2 else {}
                self.connect_arguments = values[3:]
                self.connect_commands.append(self.connect_command)
                refusal = None if self.auth is None else self.auth.reject_text(
                    str(self.connect_command.get("app", "")))
                if refusal is not None:
                    # Only a step of a login the client can go on with brings another connection.
                    self._login_refused = (self.auth.verdicts[-1] in ("need auth", "challenge") and
                                           self.auth.scheme in ("adobe", "llnw"))
                    self._command(writer, "_error", txn, None,
                                  {"level": "error", "code": "NetConnection.Connect.Rejected",
                                   "description": refusal})
                    self._wait_close(conn)
                    return
                if self.connect_reply == "reject":
                    self._command(writer, "_error", txn, None,
                                  {"level": "error", "code": "NetConnection.Connect.Rejected",
                                   "description": "Rejected by the script."})
                    self._wait_close(conn)
                    return
                self._accept_connect(writer, txn)
            elif name == "createStream":
                if refusals > 0:
                    refusals -= 1
                    self._command(writer, "_error", txn, None,
                                  {"level": "error", "code": "NetConnection.Call.Failed",
                                   "description": "Not connected yet."})
                else:
                    created.add(self.stream_id)
                    answer = lambda txn=txn: self._command(writer, "_result", txn, None, float(self.stream_id))
                    if self.early == "hold":
                        held = answer
                        continue
                    answer()
            elif name == "FCSubscribe":
                asked = values[3] if len(values) > 3 else None
                self.subscribe_commands.append(asked)
                self._command(writer, "onFCSubscribe", 0, None,
                              {"level": "status", "code": "NetStream.Play.Start", "description": str(asked)})
            elif name == "play" and msid not in created:
                self._command(writer, "onStatus", 0, None,
                              {"level": "error", "code": "NetStream.Play.StreamNotFound",
                               "description": "No stream %d." % msid}, csid=CSID_DATA, msid=msid)
            elif name == "play":
                self.play_command = values
                self.play_commands.append(values)
            if held is not None:
                held()
                held = None

        if self.swf_verify is not None and swf_answer(s1, *self.swf_verify) not in self.swf_answers:
            conn.shutdown(socket.SHUT_RDWR)  # as Flash Media Server does with an unverified player
            return
        if self.subscribe is not None and self.subscribe not in self.subscribe_commands:
            self.play_reply = "notfound"  # the edge never pulled the stream

        if self.play_reply == "notfound":
            self._command(writer, "onStatus", 0, None,
                          {"level": "error", "code": "NetStream.Play.StreamNotFound",
                           "description": "No such stream."}, csid=CSID_DATA, msid=self.stream_id)
            self._wait_close(conn)
            return
        threading.Thread(target=self._read_rest, args=(reader,), daemon=True).start()
        self.played = True
        writer.user_control(UC_STREAM_BEGIN, self.stream_id)
        self._command(writer, "onStatus", 0, None,
                      {"level": "status", "code": "NetStream.Play.Start", "description": "Started."},
                      csid=CSID_DATA, msid=self.stream_id)
        ctx = ScriptContext(self, writer)
        ctx.connection = self.connection_index
        ctx.play_start = self.play_command[4] if len(self.play_command) > 4 else None
        ctx.data("|RtmpSampleAccess", False, False)
        if self.script is not None:
            self.script(ctx)
        end = self.end[self.connection_index] if isinstance(self.end, (list, tuple)) else self.end
        if end == "close":
            conn.shutdown(socket.SHUT_RDWR)
            return
        if end == "complete":
            done = amf0("onPlayStatus", {"level": "status", "code": "NetStream.Play.Complete"})
            if self.amf3_commands:
                writer.send(CSID_DATA, T_DATA_AMF3, self.stream_id, b"\x00" + done)
            else:
                writer.send(CSID_DATA, T_DATA, self.stream_id, done)
            writer.user_control(UC_STREAM_EOF, self.stream_id)
        elif end == "play_stop":  # the end of a recorded stream as some servers say it
            writer.user_control(UC_STREAM_EOF, self.stream_id)
            self._command(writer, "onStatus", 0, None,
                          {"level": "status", "code": "NetStream.Play.Stop", "description": "Stopped."},
                          csid=CSID_DATA, msid=self.stream_id)
        elif end == "close_command":
            self._command(writer, "close", 0, None)
        # The client ends the connection: once it has everything, or when it gives up.
        deadline = time.monotonic() + 40
        with self.cond:
            while not self.client_closed and time.monotonic() < deadline:
                self.cond.wait(deadline - time.monotonic())

    def _accept_connect(self, writer, txn):
        writer.control(T_WINDOW_ACK, struct.pack(">I", 2500000))
        writer.control(T_PEER_BW, struct.pack(">IB", 2500000, 2))
        self._command(writer, "_result", txn, {"fmsVer": "FMS/3,5,7,7009", "capabilities": 31.0},
                      {"level": "status", "code": "NetConnection.Connect.Success",
                       "description": "Connection succeeded.", "objectEncoding": 0.0})
        if self.swf_verify is not None:
            writer.control(T_USER_CONTROL, struct.pack(">HB", UC_SWF_VERIFY_REQUEST, 1))

    def _handshake_reply(self, c1):
        """S1 and S2: plain (version 0, S2 echoes C1), or with the digests of the Flash scheme."""
        filler = bytes((i * 7) & 0xFF for i in range(HANDSHAKE_SIZE - 8))
        if not self.digest:
            return struct.pack(">I", 0) + b"\x00\x00\x00\x00" + filler, c1
        s1 = bytearray(struct.pack(">I", 0) + bytes([4, 5, 0, 1]) + filler)
        offset = digest_offset(s1, 1)
        s1[offset:offset + 32] = block_digest(bytes(s1), offset, SERVER_KEY_TEXT)
        theirs = client_digest(c1)
        s2 = bytearray(bytes((i * 11) & 0xFF for i in range(HANDSHAKE_SIZE)))
        if theirs is None:
            self.errors.append("C1 has no digest to answer")
        else:
            key = hmac.new(SERVER_KEY_TEXT + COMMON_KEY_TAIL, theirs, hashlib.sha256).digest()
            s2[-32:] = hmac.new(key, bytes(s2[:-32]), hashlib.sha256).digest()
        return bytes(s1), bytes(s2)

    def _note(self, mtype, payload):
        """Records what the server is asked to check about the client's messages."""
        with self.cond:
            self.client_messages.append((mtype, payload))
            if mtype == T_USER_CONTROL and len(payload) >= 2 and struct.unpack(">H", payload[:2])[0] == \
                    UC_SWF_VERIFY_RESPONSE:
                self.swf_answers.append(payload[2:])
            elif mtype == T_USER_CONTROL and len(payload) >= 6:
                event, value = struct.unpack(">HI", payload[:6])
                if event == UC_PING_RESPONSE:
                    self.ping_responses.append(value)
                elif event == UC_SET_BUFFER_LENGTH and len(payload) >= 10:
                    self.buffer_lengths.append(struct.unpack(">I", payload[6:10])[0])
            elif mtype == T_ACK and len(payload) >= 4:
                value = struct.unpack(">I", payload[:4])[0]
                previous = self.acks_unwrapped[-1] if self.acks else 0
                unwrapped = (previous & ~0xFFFFFFFF) + value
                if unwrapped < previous:
                    unwrapped += 1 << 32
                self.acks.append(value)
                self.acks_unwrapped.append(unwrapped)
            self.cond.notify_all()

    def _read_rest(self, reader):
        try:
            while True:
                mtype, _, _, payload = reader.read_message()
                self._note(mtype, payload)
        except (EOFError, OSError):
            pass
        except ProtocolError as e:
            self.errors.append("client: %s" % e)
        with self.cond:
            self.client_closed = True
            self.cond.notify_all()

    @staticmethod
    def _command_values(mtype, payload):
        if mtype == T_COMMAND_AMF3:
            payload = payload[1:]
        elif mtype != T_COMMAND:
            return None
        values = decode_amf0(payload)
        return values if values and isinstance(values[0], str) else None

    @staticmethod
    def _recv_exact(conn, n):
        data = b""
        while len(data) < n:
            part = conn.recv(n - len(data))
            if not part:
                raise EOFError
            data += part
        return data
