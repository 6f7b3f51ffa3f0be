"""A test HTTP proxy: CONNECT (then bytes both ways) and absolute-URI requests (forwarded to
the origin on a kept connection of its own, the answer relayed with its length), optionally
asking for Basic authentication.

    HttpProxy(login=("user", "password"))    407 + "Proxy-Authenticate: Basic" without it
    HttpProxy(scheme="Negotiate")             407 asking for another scheme, whatever is sent
    HttpProxy(refuse=True)                    403 to everything
Counts CONNECTs and forwarded requests (connects, forwarded), and notes every
Proxy-Authorization value it saw (authorizations).
"""

import base64
import http.client
import select
import socket
import threading


class HttpProxy:
    def __init__(self, login=None, scheme="Basic", refuse=False):
        self.login, self.scheme, self.refuse = login, scheme, refuse
        self.connects = 0
        self.forwarded = 0
        self.authorizations = []
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def option(self, user=None, password=None):
        login = "" if user is None else "%s:%s@" % (user, password)
        return "proxy=http://%slocalhost:%d" % (login, self.port)

    def stop(self):
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _read_head(reader):
        line = reader.readline(65537)
        if not line:
            return None, None
        headers = {}
        while True:
            header = reader.readline(65537)
            if header in (b"\r\n", b"\n", b""):
                break
            name, _, value = header.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        return line.decode("latin-1").split(), headers

    def _allowed(self, conn, headers):
        with self.lock:
            if "proxy-authorization" in headers:
                self.authorizations.append(headers["proxy-authorization"])
        if self.refuse:
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return False
        if self.scheme != "Basic":
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: %s\r\n"
                         b"Content-Length: 0\r\n\r\n" % self.scheme.encode())
            return False
        if self.login is None:
            return True
        expected = "Basic " + base64.b64encode(("%s:%s" % self.login).encode()).decode()
        if headers.get("proxy-authorization") == expected:
            return True
        conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                     b"Content-Length: 0\r\n\r\n")
        return False

    def _serve(self, conn):
        with conn:
            reader = conn.makefile("rb")
            origin = None
            try:
                while True:
                    words, headers = self._read_head(reader)
                    if not words or len(words) < 3:
                        return
                    if not self._allowed(conn, headers):
                        return
                    if words[0] == "CONNECT":
                        with self.lock:
                            self.connects += 1
                        host, _, port = words[1].rpartition(":")
                        upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
                        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                        return self._pump(conn, reader, upstream)
                    origin = self._forward(conn, reader, words, headers, origin)
            except OSError:
                return
            finally:
                if origin is not None:
                    origin.close()

    def _forward(self, conn, reader, words, headers, origin):
        """One absolute-URI request to its origin; returns the origin connection, kept."""
        method, target = words[0], words[1]
        if not target.startswith("http://"):
            conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            raise OSError("not an absolute URI")
        authority, _, path = target[len("http://"):].partition("/")
        length = int(headers.get("content-length") or 0)
        body = reader.read(length) if length else b""
        host, _, port = authority.rpartition(":")
        if origin is None:
            origin = http.client.HTTPConnection(host.strip("[]"), int(port), timeout=30)
        sent = {k: v for k, v in headers.items() if k not in ("proxy-authorization", "connection", "host")}
        sent["Host"] = authority
        origin.request(method, "/" + path, body=body, headers=sent)
        answer = origin.getresponse()
        data = answer.read()
        with self.lock:
            self.forwarded += 1
        conn.sendall(b"HTTP/1.1 %d %s\r\nContent-Type: application/x-fcs\r\nContent-Length: %d\r\n\r\n"
                     % (answer.status, answer.reason.encode(), len(data)) + data)
        return origin

    @staticmethod
    def _pump(conn, reader, upstream):
        with upstream:
            pending = reader.peek() if hasattr(reader, "peek") else b""
            if pending:
                upstream.sendall(reader.read(len(pending)))
            sockets = [conn, upstream]
            while True:
                ready, _, _ = select.select(sockets, [], [], 60)
                if not ready:
                    return
                for source in ready:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is conn else conn).sendall(data)
