"""An RTMPT gateway for the tests: HTTP (or HTTPS, for rtmpts://) in front of an RTMP server's TCP port, one upstream
connection per tunnel session (no RTMPT server is packaged in Debian).

    POST /fcs/ident2            -> 404
    POST /open/1                -> 200, "<id>\\n"; connects upstream
    POST /send/<id>/<n>         -> the body goes upstream; 200, interval byte + what upstream sent
    POST /idle/<id>/<n>         -> 200, interval byte + what upstream sent (maybe nothing)
    POST /close/<id>/<n>        -> 200, interval byte; the upstream connection closes
    unknown session, or one whose upstream has closed with nothing left to hand out -> 404

An answer carries at most answer_limit bytes. The interval byte grows from 1 to 0x21 over empty answers, as servers do. Hostile modes:
    zero_interval     every interval byte is 0 and every answer is handed out at once (also
                      zero_interval=True beside another mode)
    bad_session       the open answer's id is a path and a header of its own
    forget_after=N    the session is forgotten (404) once N bytes went downstream, once
    endless_chunked   the first answer once N (forget_after) bytes went downstream is a chunked body
                      that never ends: upstream's bytes go into it as they come (N past the
                      play's start, since nothing can be sent while it lasts)
Counts every request by command (requests) for the tests.

usage (alone): rtmpt_gateway.py UPSTREAM_PORT   prints "port N" and serves until killed
"""

import http.server
import itertools
import socket
import socketserver
import ssl
import sys
import threading
import time

class Session:
    def __init__(self, upstream_port):
        self.sock = socket.create_connection(("127.0.0.1", upstream_port), timeout=30)
        self.sock.settimeout(None)
        self.buffer = bytearray()
        self.closed = False
        self.lock = threading.Lock()
        self.arrived = threading.Condition(self.lock)
        self.interval = 1
        self.sent_down = 0
        # For the benchmark: seconds spent answering /send and /idle, seconds from one answer's
        # end to the next request (the client's turn, with the parsing of its request head).
        self.busy = 0.0
        self.gaps = 0.0
        self.last_end = None
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        try:
            while True:
                data = self.sock.recv(1 << 16)
                if not data:
                    break
                with self.lock:
                    self.buffer += data
                    self.arrived.notify_all()
        except OSError:
            pass
        with self.lock:
            self.closed = True
            self.arrived.notify_all()

    def take(self, limit, wait=0.0):
        with self.lock:
            if not self.buffer and not self.closed and wait > 0:
                self.arrived.wait(wait)
            data = bytes(self.buffer[:limit])
            del self.buffer[:len(data)]
            self.sent_down += len(data)
            return data, self.closed and not self.buffer

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Gateway:
    def __init__(self, upstream_port, mode=None, forget_after=0, answer_limit=64 << 10, zero_interval=False,
                 certificate=None):
        """certificate: (certificate file, key file) to serve inside TLS (rtmpts://)."""
        self.upstream_port = upstream_port
        self.zero_interval = zero_interval or mode == "zero_interval"
        self.answer_limit = answer_limit
        self.mode = mode
        self.forget_after = forget_after
        self.sessions = {}
        self.requests = {}
        self.lock = threading.Lock()
        self.ids = itertools.count(1001)
        self.forgotten = False
        self.ended = []  # sessions no longer served, for timings()
        self.endless_sent = False
        gateway = self
        tls = None
        if certificate is not None:
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(*certificate)

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                gateway.handle(self)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass  # a client that leaves mid-answer is no error of the gateway's

            def get_request(self):
                conn, address = self.socket.accept()
                if tls is None:
                    return conn, address
                conn.settimeout(30)
                return tls.wrap_socket(conn, server_side=True), address

        self.tls = tls
        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "%s://localhost:%d/%s" % ("rtmpt" if self.tls is None else "rtmpts", self.port, path)

    def count(self, command):
        with self.lock:
            return self.requests.get(command, 0)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        for session in list(self.sessions.values()):
            session.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # One request: its body is read whole first, as the tunnel's requests are small.
    def handle(self, request):
        length = int(request.headers.get("Content-Length") or 0)
        body = request.rfile.read(length) if length else b""
        parts = request.path.split("/")
        command = parts[1] if len(parts) > 1 else ""
        with self.lock:
            self.requests[command] = self.requests.get(command, 0) + 1
        if command == "open":
            return self.open(request)
        session = self.sessions.get(parts[2]) if len(parts) > 3 else None
        if command not in ("send", "idle", "close") or session is None:
            return self.answer(request, 404, b"")
        if command == "close":
            return self.relay(request, command, parts, body, session)
        start = time.monotonic()
        if session.last_end is not None:
            session.gaps += start - session.last_end
        try:
            return self.relay(request, command, parts, body, session)
        finally:
            session.last_end = time.monotonic()
            session.busy += session.last_end - start

    def timings(self):
        """(answering, the client's turns) in seconds, summed over every session so far."""
        sessions = list(self.sessions.values()) + self.ended
        return sum(s.busy for s in sessions), sum(s.gaps for s in sessions)

    def relay(self, request, command, parts, body, session):
        if command == "close":
            session.close()
            self.ended.append(self.sessions.pop(parts[2], session))
            return self.answer(request, 200, b"\x00")
        if command == "send" and body:
            try:
                session.sock.sendall(body)
            except OSError:
                pass
        if self.mode == "forget_after" and not self.forgotten and session.sent_down >= self.forget_after:
            self.forgotten = True
            session.close()
            self.sessions.pop(parts[2], None)
            return self.answer(request, 404, b"")
        if self.mode == "endless_chunked" and not self.endless_sent and session.sent_down >= self.forget_after:
            self.endless_sent = True
            return self.endless(request, session)
        data, ended = session.take(self.answer_limit, wait=0.0 if self.zero_interval else 0.005)
        if not data and ended:
            self.ended.append(self.sessions.pop(parts[2], session))
            return self.answer(request, 404, b"")
        if self.zero_interval:
            interval = 0
        elif data:
            session.interval = 1
            interval = 1
        else:
            session.interval = min(session.interval + 1, 0x21)
            interval = session.interval
        return self.answer(request, 200, bytes([interval]) + data)

    def open(self, request):
        if self.mode == "bad_session":
            return self.answer(request, 200, b"../../x\r\nX-Injected: 1\n")
        session_id = str(next(self.ids))
        self.sessions[session_id] = Session(self.upstream_port)
        return self.answer(request, 200, session_id.encode() + b"\n")

    def answer(self, request, status, body):
        request.send_response(status)
        request.send_header("Content-Type", "application/x-fcs")
        request.send_header("Content-Length", str(len(body)))
        request.end_headers()
        request.wfile.write(body)
        request.wfile.flush()

    def endless(self, request, session):
        request.send_response(200)
        request.send_header("Content-Type", "application/x-fcs")
        request.send_header("Transfer-Encoding", "chunked")
        request.end_headers()
        request.wfile.write(b"1\r\n\x01\r\n")
        try:
            while True:
                data, ended = session.take(self.answer_limit, wait=0.2)
                if data:
                    request.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    request.wfile.flush()
                elif ended:
                    time.sleep(0.2)  # the body never ends: the client must leave on its own
        except OSError:
            pass
        request.close_connection = True


if __name__ == "__main__":
    gateway = Gateway(int(sys.argv[1]), mode=sys.argv[2] if len(sys.argv) > 2 else None)
    print("port %d" % gateway.port, flush=True)
    threading.Event().wait()
