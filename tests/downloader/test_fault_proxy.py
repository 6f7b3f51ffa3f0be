"""fault_proxy.py against a plain TCP source: each fault does what the downloader tests rely on."""

import socket
import threading
import time
import unittest

from fault_proxy import Fault, FaultProxy

PAYLOAD = bytes(range(256)) * 4096  # 1 MiB, then echoes what the client sends


class Source:
    """Sends PAYLOAD to every connection, then echoes whatever the client sends."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _serve(conn):
        try:
            conn.sendall(PAYLOAD)
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                conn.sendall(data)
        except OSError:
            pass
        conn.close()


def receive(port, want=None, timeout=3.0, send=b""):
    """(bytes received, how it ended: "eof", "reset" or "timeout")."""
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except ConnectionResetError:
        # The proxy's reset can come before a slow client has seen its connect succeed.
        return b"", "reset"
    if send:
        sock.sendall(send)
    got = bytearray()
    try:
        while want is None or len(got) < want:
            data = sock.recv(65536)
            if not data:
                return bytes(got), "eof"
            got += data
        return bytes(got), "complete"
    except ConnectionResetError:
        return bytes(got), "reset"
    except socket.timeout:
        return bytes(got), "timeout"
    finally:
        sock.close()


class FaultProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = Source()

    def test_faults_per_connection(self):
        cases = [
            # name, fault, bytes expected, how the client sees the end
            ("cut_after_bytes", Fault(cut_after_bytes=100000), 100000, "eof"),
            ("reset_after_bytes", Fault(cut_after_bytes=5000, reset=True), 5000, "reset"),
            ("stall_after_bytes", Fault(stall_after_bytes=70000), 70000, "timeout"),
            ("plan_used_up", None, len(PAYLOAD), "eof"),
        ]
        plan = [fault for _, fault, _, _ in cases]
        with FaultProxy(self.source.port, plan) as proxy:
            for index, (name, fault, size, end) in enumerate(cases):
                with self.subTest(case=name):
                    # The last one passes everything; it ends at our own want.
                    got, how = receive(proxy.port, want=None if fault else len(PAYLOAD), timeout=1.5)
                    if end == "reset":
                        # A reset drops what the client has not read yet: at most the bytes
                        # before the cut arrive, unchanged.
                        self.assertLessEqual(len(got), size)
                    else:
                        self.assertEqual(len(got), size)
                    self.assertEqual(got, PAYLOAD[:len(got)], "bytes changed on the way")
                    self.assertEqual(how, "complete" if fault is None else end)
            self.assertEqual(proxy.connections, len(cases))
            self.assertEqual(len(proxy.cut_times), 2, "the proxy's own cuts")

    def test_client_bytes_reach_the_server(self):
        with FaultProxy(self.source.port) as proxy:
            got, _ = receive(proxy.port, want=len(PAYLOAD) + 5, send=b"hello")
            self.assertEqual(got[len(PAYLOAD):], b"hello")

    def test_cut_after_seconds(self):
        # The source keeps the connection open after its payload: only the proxy ends it.
        with FaultProxy(self.source.port, [Fault(cut_after_seconds=0.5)]) as proxy:
            started = time.monotonic()
            got, how = receive(proxy.port, timeout=3)
            self.assertEqual((len(got), how), (len(PAYLOAD), "eof"))
            self.assertGreaterEqual(time.monotonic() - started, 0.45)

    def test_down_for_a_while(self):
        with FaultProxy(self.source.port, [Fault(cut_after_bytes=1000, down_seconds=1.0)]) as proxy:
            self.assertEqual(len(receive(proxy.port)[0]), 1000)
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", proxy.port), timeout=1).close()
            time.sleep(1.2)
            got, _ = receive(proxy.port, want=len(PAYLOAD))
            self.assertEqual(len(got), len(PAYLOAD))
            self.assertEqual(proxy.connections, 2, "refused attempts are not connections")

            proxy.refuse_for(0.5)
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", proxy.port), timeout=1).close()
            time.sleep(0.7)
            self.assertGreater(len(receive(proxy.port, want=10)[0]), 0, "open again")


if __name__ == "__main__":
    unittest.main(verbosity=2)
