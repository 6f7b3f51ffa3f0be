"""A fault-injecting TCP proxy on loopback, put between zarn.exe and a server to break the
network on purpose.

    client  --->  127.0.0.1:proxy.port  --->  127.0.0.1:target_port
            <---  (bytes counted, cut,  <---
                   reset or held here)

Every accepted connection gets the next Fault of the plan (then plain forwarding once the plan
is used up). A fault counts the bytes going from the server to the client:

    Fault(cut_after_bytes=N)      forward N bytes, then close both sides (FIN)
    Fault(cut_after_seconds=S)    forward for S seconds, then close both sides
    Fault(..., reset=True)        end with a TCP reset (RST) instead of a close
    Fault(..., down_seconds=S)    and then refuse new connections for S seconds (a server that
                                  went down with the connection and comes back)
    Fault(stall_after_bytes=N)    forward N bytes, then hold everything (both ways) without
                                  closing, until the client gives up

The server being down is the proxy's port being closed: refuse_for(S) closes the listener, so
the kernel refuses every connection (RST), and opens it again on the same port after S seconds.

    proxy = FaultProxy(target_port, [Fault(cut_after_bytes=200000), None, Fault(reset=True, ...)])
    proxy.url("vod/clip.flv")     rtmp://127.0.0.1:PORT/vod/clip.flv
    proxy.refuse_for(3.0)         the server is "down" for 3 s from now
    proxy.connections             how many connections were accepted so far
    proxy.sent                    bytes forwarded to the client, per accepted connection
    proxy.cut_times               time.monotonic() of every connection the proxy ended itself
    proxy.close()
"""

import select
import socket
import struct
import threading
import time


class Fault:
    def __init__(self, cut_after_bytes=None, cut_after_seconds=None, stall_after_bytes=None, reset=False,
                 down_seconds=None):
        self.cut_after_bytes = cut_after_bytes
        self.cut_after_seconds = cut_after_seconds
        self.stall_after_bytes = stall_after_bytes
        self.reset = reset
        self.down_seconds = down_seconds

    def __repr__(self):
        parts = ["%s=%r" % kv for kv in vars(self).items() if kv[1] not in (None, False)]
        return "Fault(%s)" % ", ".join(parts)


def _close(sock, reset=False):
    try:
        if reset:
            # SO_LINGER with a zero timeout makes close() send RST.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


def _close_listener(sock):
    if sock is None:
        return
    try:
        sock.shutdown(socket.SHUT_RDWR)  # stops listening at once, even under a pending accept()
    except OSError:
        pass
    sock.close()


class FaultProxy:
    def __init__(self, target_port, plan=(), port=0):
        self.target_port = target_port
        self.plan = list(plan)
        self.connections = 0
        self.sent = []
        self.cut_times = []
        self._lock = threading.Lock()
        self._closed = False
        self._down_until = 0.0
        self._listener = self._listen(port)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    def url(self, path):
        return "rtmp://127.0.0.1:%d/%s" % (self.port, path)

    @staticmethod
    def _listen(port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", port))
        sock.listen(16)
        sock.settimeout(0.1)
        return sock

    def refuse_for(self, seconds):
        """Closes the listening port for `seconds`: connection attempts get a refusal (RST)."""
        with self._lock:
            self._down_until = time.monotonic() + seconds
            listener, self._listener = self._listener, None
        _close_listener(listener)

    def close(self):
        with self._lock:
            self._closed = True
            listener, self._listener = self._listener, None
        _close_listener(listener)
        self._thread.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _accept_loop(self):
        while True:
            with self._lock:
                if self._closed:
                    return
                listener = self._listener
                reopen = listener is None and time.monotonic() >= self._down_until
            if reopen:
                listener = self._listen(self.port)
                with self._lock:
                    if self._closed:
                        listener.close()
                        return
                    self._listener = listener
            if listener is None:
                time.sleep(0.02)
                continue
            try:
                client, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                continue  # closed under us by refuse_for or close
            with self._lock:
                index = self.connections
                self.connections += 1
                self.sent.append(0)
                fault = self.plan[index] if index < len(self.plan) else None
            threading.Thread(target=self._serve, args=(client, index, fault), daemon=True).start()

    def _serve(self, client, index, fault):
        try:
            server = socket.create_connection(("127.0.0.1", self.target_port), timeout=10)
        except OSError:
            _close(client, reset=True)
            return
        fault = fault or Fault()
        started = time.monotonic()
        sockets = (client, server)
        for sock in sockets:
            sock.setblocking(False)
        stalled = False
        cut = False
        try:
            while True:
                if fault.cut_after_seconds is not None and time.monotonic() - started >= fault.cut_after_seconds:
                    cut = True
                    break
                readable, _, _ = select.select(sockets, [], [], 0.05)
                if stalled:
                    # Hold everything; only notice the client giving up.
                    if client in readable and not self._drain(client):
                        return
                    continue
                done = False
                for sock in readable:
                    data = self._recv(sock)
                    if data is None:
                        continue
                    if not data:
                        done = True
                        break
                    if sock is client:
                        server.setblocking(True)
                        server.sendall(data)
                        server.setblocking(False)
                        continue
                    allowed = len(data)
                    for limit in (fault.cut_after_bytes, fault.stall_after_bytes):
                        if limit is not None:
                            allowed = min(allowed, max(0, limit - self.sent[index]))
                    if allowed:
                        client.setblocking(True)
                        client.sendall(data[:allowed])
                        client.setblocking(False)
                        self.sent[index] += allowed
                    if allowed < len(data) or (fault.cut_after_bytes is not None and
                                               self.sent[index] >= fault.cut_after_bytes):
                        if fault.stall_after_bytes is not None:
                            stalled = True
                        else:
                            done = cut = True
                        break
                if done:
                    break
        except OSError:
            pass
        finally:
            if cut:
                with self._lock:
                    self.cut_times.append(time.monotonic())
                if fault.down_seconds:
                    self.refuse_for(fault.down_seconds)
            _close(client, reset=fault.reset and cut)
            _close(server)

    @staticmethod
    def _recv(sock):
        try:
            return sock.recv(1 << 16)
        except BlockingIOError:
            return None
        except OSError:
            return b""

    @staticmethod
    def _drain(sock):
        """Reads and drops what the client sends while held; False once it has closed."""
        try:
            return bool(sock.recv(1 << 16))
        except BlockingIOError:
            return True
        except OSError:
            return False
